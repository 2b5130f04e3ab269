#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/options.h"
#include "fake/fake_platform.h"

namespace {

struct Parsed {
  std::shared_ptr<std::vector<std::string>> words;  // the slots point into these
  SyncOptions options;
  CommandSlots slots;
  int exitCode = -1;  // -1: the parse returned
};

Parsed Parse(std::vector<std::string> words, const SyncOptions* start = nullptr,
             bool commandLine = false) {
  fake::Install();
  Parsed parsed;
  parsed.words = std::make_shared<std::vector<std::string>>(std::move(words));
  parsed.words->insert(parsed.words->begin(), "synmir");
  std::vector<char*> argv;
  for (auto& w : *parsed.words) argv.push_back(w.data());
  argv.push_back(nullptr);
  if (start)
    parsed.options = *start;
  else
    InitOptions(&parsed.options);
  parsed.slots = {};
  try {
    ParseOptions((int)parsed.words->size(), argv.data(), &parsed.options, &parsed.slots,
                 commandLine);
  } catch (const fake::ProgramExit& exit) {
    parsed.exitCode = exit.code;
  }
  return parsed;
}

std::string Slot(const char* slot) { return slot ? slot : "<none>"; }

TEST(Options, SwitchLettersAndWindowLines) {
  struct Case {
    std::vector<std::string> words;
    bool SyncOptions::*flag;
  } flags[] = {
      {{"/s"}, &SyncOptions::recurse},     {{"/c"}, &SyncOptions::createDirs},
      {{"/d"}, &SyncOptions::deleteExtra}, {{"/E"}, &SyncOptions::bidirectional},
      {{"/l", "/q"}, &SyncOptions::quiet}, {{"/L", "/V"}, &SyncOptions::verbose},
      {{"/L"}, &SyncOptions::listOnly},    {{"/x"}, &SyncOptions::neverOverwrite},
      {{"/u"}, &SyncOptions::updateOnly},  {{"/W"}, &SyncOptions::windowMode},
  };
  for (const auto& c : flags) {
    Parsed p = Parse(c.words);
    EXPECT_EQ(p.exitCode, -1) << c.words[0];
    EXPECT_TRUE(p.options.*c.flag) << c.words[0];
    // Each letter sets its own flag alone.
    SyncOptions untouched = p.options;
    untouched.*c.flag = false;
    if (c.words.size() == 1) {
      for (const auto& other : flags) EXPECT_FALSE(untouched.*other.flag) << c.words[0];
    }
  }
  struct Lines {
    std::string word;
    int16_t value;
  } lines[] = {
      {"/W", 10}, {"/W5", 5}, {"/W0", 0}, {"/W-3", -3}, {"/W70000", 4464}, {"/W  +12", 12},
  };
  for (const auto& c : lines) {
    Parsed p = Parse({c.word});
    EXPECT_EQ(p.exitCode, -1) << c.word;
    EXPECT_EQ(p.options.windowLines, c.value) << c.word;
  }
}

TEST(Options, WindowLinesInheritedByALineWithBareW) {
  SyncOptions start;
  InitOptions(&start);
  start.windowLines = 7;
  EXPECT_EQ(Parse({"/W"}, &start).options.windowLines, 7);
}

TEST(Options, PreserveDefaults) {
  struct Case {
    std::vector<std::string> words;
    Preserve preserve;
  } cases[] = {
      {{"a", "b"}, Preserve::kAll},
      {{"a", "b", "/E"}, Preserve::kNewest},
      {{"a", "b", "/E", "/P", "/N"}, Preserve::kNewest},  // only the final values count
      {{"a", "b", "/O", "/P"}, Preserve::kAll},
      {{"a", "b", "/P", "/O"}, Preserve::kOldest},
      {{"@cmds", "/E"}, Preserve::kNone},  // each line of the file chooses
      {{"@cmds"}, Preserve::kNone},
      {{"@cmds", "/N"}, Preserve::kNewest},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.words).options.preserve, c.preserve) << c.words.size();
}

TEST(Options, PathSlots) {
  struct Case {
    std::vector<std::string> words;
    std::string commandFile, source, destination;
  } cases[] = {
      {{"a", "b", "c"}, "<none>", "a", "c"},
      {{"@x", "@y"}, "y", "<none>", "<none>"},
      {{"@"}, "", "<none>", "<none>"},
      {{"-S", "/S", "dst"}, "<none>", "-S", "dst"},
      {{"/V", "src", "/S", "@f", "dst"}, "f", "src", "dst"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.words);
    EXPECT_EQ(Slot(p.slots.commandFile), c.commandFile);
    EXPECT_EQ(Slot(p.slots.source), c.source);
    EXPECT_EQ(Slot(p.slots.destination), c.destination);
  }
}

TEST(Options, RefusalsEndTheProgramWithoutUsage) {
  struct Case {
    std::vector<std::string> words;
    std::string console;
  } cases[] = {
      {{"/"}, "\n\rUnknown option /\n\r"},
      {{"/Z"}, "\n\rUnknown option /Z\n\r"},
      {{"/Z", "/?"}, "\n\rUnknown option /Z\n\r"},  // stops at the offending switch
      // A switch is its letter alone: read by its first letter, robocopy's
      // words would delete (/DCOPY:T as /D) or skip updates (/XO as /X).
      {{"src", "dst", "/E", "/DCOPY:T"}, "\n\rUnknown option /DCOPY:T\n\r"},
      {{"/XO"}, "\n\rUnknown option /XO\n\r"},
      {{"/LOG:C:\\sync.log"}, "\n\rUnknown option /LOG:C:\\sync.log\n\r"},
      {{"/S/D"}, "\n\rUnknown option /S/D\n\r"},
      {{"/?x", "/S"}, "\n\rUnknown option /?x\n\r"},
      {{"/wabc"}, "\n\rUnknown option /wabc\n\r"},
      {{"/W12x"}, "\n\rUnknown option /W12x\n\r"},
      {{"/W+"}, "\n\rUnknown option /W+\n\r"},
      {{"/V", "/Q"}, "\n\rInvalid options\n\r"},
      {{"/X", "/U"}, "\n\rInvalid options\n\r"},
      {{"/E", "/P"}, "\n\rInvalid options\n\r"},
      {{"/P", "/E"}, "\n\rInvalid options\n\r"},
      {{"/P", "/E", "/Z"}, "\n\rUnknown option /Z\n\r"},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.words);
    EXPECT_EQ(p.exitCode, 1) << c.words[0];
    EXPECT_EQ(fake::ConsoleText(), c.console) << c.words[0];
    EXPECT_EQ(fake::StdoutText(), "") << c.words[0];
  }
}

// The words of other tools and the hints of a refusal, as each program sets
// them: Linux all, Windows all but the drive Z:, DOS none.
TEST(Options, HostWordsAndHintsByProgram) {
  struct Program {
    const char* name;
    bool words, driveZ;
  };
  const Program linux{"Linux", true, true}, windows{"Windows", true, false}, dos{"DOS", false, false};
  const std::string zHint = "Absolute paths are written with the drive Z:, as in Z:";
  const std::string apart = "Write each switch on its own, as in ";
  const std::string dashes = "Switches begin with \"/\", as in /S /V; /? lists them.\n\r";
  struct Case {
    Program program;
    std::vector<std::string> words;
    int exitCode;
    std::string console, out, source;
  } cases[] = {
      {linux, {"docs", "/tmp/bk"}, 1, "\n\rUnknown option /tmp/bk\n\r" + zHint + "/tmp/bk\n\r", "", "docs"},
      {linux, {"docs", "/srv"}, 1, "\n\rUnknown option /srv\n\r", "", "docs"},
      {linux, {"docs", "/SDV"}, 1, "\n\rUnknown option /SDV\n\r" + apart + "/S /D /V\n\r", "", "docs"},
      {linux, {"docs", "/s/d/v"}, 1, "\n\rUnknown option /s/d/v\n\r" + apart + "/S /D /V\n\r", "", "docs"},
      {linux, {"docs", "/help"}, 1, "\n\rUnknown option /help\n\r", "", "docs"},
      {windows, {"docs", "/tmp/bk"}, 1, "\n\rUnknown option /tmp/bk\n\r", "", "docs"},
      {windows, {"docs", "/XO"}, 1, "\n\rUnknown option /XO\n\r" + apart + "/X /O\n\r", "", "docs"},
      {windows, {"docs", "/Z"}, 1, "\n\rUnknown option /Z\n\r", "", "docs"},
      {dos, {"docs", "/tmp/bk"}, 1, "\n\rUnknown option /tmp/bk\n\r", "", "docs"},
      {dos, {"docs", "/SDV"}, 1, "\n\rUnknown option /SDV\n\r", "", "docs"},
      {windows, {"docs", "--version"}, 0, "",
       "Synmir v1.3. Copyright (c) the Synmir authors, MIT licence.\n", "docs"},
      {windows, {"docs", "backup", "-av"}, 1, "\n\rUnknown option -av\n\r" + dashes, "", "docs"},
      {dos, {"--version", "backup"}, -1, "", "", "--version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program.name) + ": " + c.words.back());
    linuxWindowsCommandLine = c.program.words;
    absolutePathsOnDriveZ = c.program.driveZ;
    Parsed p = Parse(c.words, nullptr, true);
    linuxWindowsCommandLine = false;
    absolutePathsOnDriveZ = false;
    EXPECT_EQ(p.exitCode, c.exitCode);
    EXPECT_EQ(fake::ConsoleText(), c.console);
    EXPECT_EQ(fake::StdoutText(), c.out);
    EXPECT_EQ(Slot(p.slots.source), c.source);
  }
}

// A shell that expands a pattern hands the program its names: a third path
// on such a command line is refused, where elsewhere (DOS, command files)
// the last path is the destination.
TEST(Options, AThirdPathIsRefusedWhereTheShellExpandsPatterns) {
  shellExpandsPatterns = true;
  Parsed line = Parse({"a.txt", "b.txt", "dst", "/S"}, nullptr, true);
  Parsed file = Parse({"a", "b", "c"});
  shellExpandsPatterns = false;
  EXPECT_EQ(line.exitCode, 1);
  EXPECT_EQ(Slot(file.slots.destination), "c");
  EXPECT_EQ(Parse({"a", "b"}, nullptr, true).exitCode, -1);
  Parsed dos = Parse({"a", "b", "c"}, nullptr, true);
  EXPECT_EQ(Slot(dos.slots.destination), "c");
}

TEST(Options, UsageTextOnStandardOutput) {
  const std::string expected =
      "\n\rSynmir v1.3. Copyright (c) the Synmir authors, MIT licence.\n\r"
      "Purpose: Copies files and directories depending on differences\n"
      "         between source and destination.\n"
      "Syntax:  synmir source destination [options]\n"
      "         synmir @commandfile [options]\n"
      "Options: /E  Makes the two directories equal (bidirectional).\n"
      "         /N  Preserves the newest file versions (default for /E)\n"
      "         /O  Preserves the oldest file versions\n"
      "         /P  Preserves all files from source (default when not /E)\n"
      "         /X  Never overwrite existing files\n"
      "         /U  Update (never create). Cannot be used with /X\n"
      "         /D  Delete files and dirs from destination which are not in source\n"
      "         /S  Run through subdirectories\n"
      "         /C  Create/delete subdirs (though /S not specified)\n"
      "         /Wx Window mode. Scrolls output within a window of x lines.\n"
      "         /L  List only. Combine with /V\n"
      "         /V  Verbose mode. Reports every action\n"
      "         /Q  Quiet mode. Don't display anything\n"
      "If source is a directory or a file specification using wildcards\n"
      "all files specified will be processed.\n"
      "Destination must be a directory. If it doesn't exist it will be created.\n"
      "Files will have the same names as in the source directory.\n"
      "Use @commandfile to specify a file containing a series of commands.\n";
  for (std::vector<std::string> words : {std::vector<std::string>{"/?"}, {"/h"}, {"a", "b", "/Q", "/H"},
                                         {"/V", "/Q", "/?"}}) {
    Parsed p = Parse(words);
    EXPECT_EQ(p.exitCode, 1);
    EXPECT_EQ(fake::StdoutText(), expected);
    EXPECT_EQ(fake::ConsoleText(), "");
  }
}

}  // namespace
