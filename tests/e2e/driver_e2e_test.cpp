// The command line as a user meets it: usage text, refused switches, fatal
// path errors, the summary lines and the exit code.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {

const std::vector<std::string> kUsageLines = {
    "Purpose: Copies files and directories depending on differences",
    "         between source and destination.",
    "Syntax:  synmir source destination [options]",
    "         synmir @commandfile [options]",
    "Options: /E  Makes the two directories equal (bidirectional).",
    "         /N  Preserves the newest file versions (default for /E)",
    "         /O  Preserves the oldest file versions",
    "         /P  Preserves all files from source (default when not /E)",
    "         /X  Never overwrite existing files",
    "         /U  Update (never create). Cannot be used with /X",
    "         /D  Delete files and dirs from destination which are not in source",
    "         /S  Run through subdirectories",
    "         /C  Create/delete subdirs (though /S not specified)",
    "         /Wx Window mode. Scrolls output within a window of x lines.",
    "         /L  List only. Combine with /V",
    "         /V  Verbose mode. Reports every action",
    "         /Q  Quiet mode. Don't display anything",
    "If source is a directory or a file specification using wildcards",
    "all files specified will be processed.",
    "Destination must be a directory. If it doesn't exist it will be created.",
    "Files will have the same names as in the source directory.",
    "Use @commandfile to specify a file containing a series of commands.",
};

// Standard output keeps the "\r" that the console rendering drops.
std::string UsageText() {
  std::string text;
  for (char c : std::string(kBanner)) text += c == '\n' ? std::string("\n\r") : std::string(1, c);
  for (size_t i = 0; i < kUsageLines.size(); ++i) text += kUsageLines[i] + "\n";
  return text;
}

// A source with one file and a destination with one other file.
struct SmallTrees {
  TempDir dir;
  SmallTrees() {
    WriteFile(dir / "src/a.txt", "A");
    WriteFile(dir / "dst/b.txt", "B");
  }
};

struct RefusedCase {
  const char* command;
  const char* console;  // "" for the usage text
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << "\"" << c.command << "\""; }

class Refused : public testing::TestWithParam<RefusedCase> {};

// Usage text, "Unknown option" and "Invalid options" bypass the error
// reporter: shown even under /Q, not counted, exit 1, nothing touched.
TEST_P(Refused, EndsAtOnceAndTouchesNothing) {
  SmallTrees trees;
  const std::string before = Listing(trees.dir.path());
  RunResult r = RunSynmir(Words(GetParam().command), trees.dir.path());
  EXPECT_EQ(r.exitCode, 1);
  if (*GetParam().console == '\0') {
    EXPECT_EQ(r.out, UsageText());
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().console);
  }
  EXPECT_EQ(Listing(trees.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        // Usage: paths missing or conflicting, or /? and /H anywhere.
        RefusedCase{"", ""}, RefusedCase{"src", ""}, RefusedCase{"src @cmds", ""},
        RefusedCase{"@cmds dst", ""}, RefusedCase{"src dst @cmds", ""}, RefusedCase{"/S /D", ""},
        RefusedCase{"/?", ""}, RefusedCase{"src dst /S /h", ""},
        RefusedCase{"src dst /Q /H", ""}, RefusedCase{"src dst /? /Z", ""},
        RefusedCase{"src dst /E /P /?", ""},
        // An unlisted letter stops the reading, even before /?.
        RefusedCase{"src dst /", "\nUnknown option /\n"}, RefusedCase{"src dst /Z", "\nUnknown option /Z\n"},
        RefusedCase{"/Z /?", "\nUnknown option /Z\n"}, RefusedCase{"src dst /S /1", "\nUnknown option /1\n"},
        RefusedCase{"src dst /Q /#", "\nUnknown option /#\n"}, RefusedCase{"src /K", "\nUnknown option /K\n"},
        // A switch is one letter: read by its first, these would delete.
        RefusedCase{"src dst /sd", "\nUnknown option /sd\nWrite each switch on its own, as in /S /D\n"},
        RefusedCase{"/S/D src dst", "\nUnknown option /S/D\nWrite each switch on its own, as in /S /D\n"},
        RefusedCase{"src dst /E /DCOPY:T", "\nUnknown option /DCOPY:T\n"},
        // A third path: a pattern that the shell expanded.
        RefusedCase{"src unused dst", "\nMore than two paths: dst is a third\nA shell expands patterns such as "
                                      "*.txt into names: quote them, as in \"src/*.txt\"\n"},
        // The combinations, tested on the final values only.
        RefusedCase{"src dst /E /P", "\nInvalid options\n"},
        RefusedCase{"/P src /E dst", "\nInvalid options\n"},
        RefusedCase{"src dst /E /N /P", "\nInvalid options\n"},
        RefusedCase{"src dst /V /Q", "\nInvalid options\n"},
        RefusedCase{"src dst /X /U", "\nInvalid options\n"},
        RefusedCase{"src dst /q /x /u", "\nInvalid options\n"}));

struct AcceptedCase {
  const char* command;
  const char* tree;  // the whole listing afterwards
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << "\"" << c.command << "\""; }

class Accepted : public testing::TestWithParam<AcceptedCase> {};

// How the words of a command land in switches and path slots.
TEST_P(Accepted, ReadsWordsAsSwitchesAndPaths) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/sub/x.txt", "X");
  WriteFile(dir / "dst/extra.txt", "E");
  RunResult r = RunSynmir(Words(GetParam().command), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir.path()), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Cases, Accepted,
                         testing::Values(
                             AcceptedCase{"src dst /S /D",
                                          "d dst/\nd dst/sub/\nd src/\nd src/sub/\n"
                                          "f dst/a.txt 1 1700000000 A\nf dst/sub/x.txt 1 1700000000 X\n"
                                          "f src/a.txt 1 1700000000 A\nf src/sub/x.txt 1 1700000000 X\n"},
                             // /P before /N on a two-way command: the final value counts.
                             AcceptedCase{"src dst /E /P /N",
                                          "d dst/\nd src/\nd src/sub/\n"
                                          "f dst/a.txt 1 1700000000 A\nf dst/extra.txt 1 1700000000 E\n"
                                          "f src/a.txt 1 1700000000 A\nf src/extra.txt 1 1700000000 E\n"
                                          "f src/sub/x.txt 1 1700000000 X\n"},
                             AcceptedCase{"src dst /L /Q",
                                          "d dst/\nd src/\nd src/sub/\nf dst/extra.txt 1 1700000000 E\n"
                                          "f src/a.txt 1 1700000000 A\nf src/sub/x.txt 1 1700000000 X\n"},
                             AcceptedCase{"src dst /L /V",
                                          "d dst/\nd src/\nd src/sub/\nf dst/extra.txt 1 1700000000 E\n"
                                          "f src/a.txt 1 1700000000 A\nf src/sub/x.txt 1 1700000000 X\n"}));

struct SummaryCase {
  const char* command;
  const char* console;  // after the banner; null for a quiet run
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << "\"" << c.command << "\""; }

class Summary : public testing::TestWithParam<SummaryCase> {};

TEST_P(Summary, ShowsTheLinesItsSwitchesCallFor) {
  SmallTrees trees;
  RunResult r = RunSynmir(Words(GetParam().command), trees.dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  if (GetParam().console == nullptr)
    EXPECT_EQ(r.err, "\n");
  else
    EXPECT_EQ(r.err, std::string(kBanner) + GetParam().console);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Summary,
    testing::Values(
        SummaryCase{"src dst", "\n\n# Files copied  : 1\n"},
        // The plain console shows no window frame.
        SummaryCase{"src dst /W5", "\n\n# Files copied  : 1\n"},
        SummaryCase{"src dst /D", "\n\n# Files copied  : 1\n# Files deleted : 1\n"},
        SummaryCase{"src dst /S", "\n\n# Files copied  : 1\n# Dirs created  : 0\n# Dirs removed  : 0\n"},
        SummaryCase{"src dst /C", "\n\n# Files copied  : 1\n# Dirs created  : 0\n# Dirs removed  : 0\n"},
        // The destination had to be made: its count shows without /S or /C.
        SummaryCase{"src new", "\n\n# Files copied  : 1\n# Dirs created  : 1\n"},
        // /U without /C neither makes nor reports a missing destination.
        SummaryCase{"src new /U", "\n\n# Files copied  : 0\n"}, SummaryCase{"src dst /Q", nullptr},
        SummaryCase{"src dst /Q /D /S", nullptr}));

struct FatalCase {
  const char* command;
  const char* message;  // "" under /Q
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << "\"" << c.command << "\""; }

class FatalPath : public testing::TestWithParam<FatalCase> {};

// A missing source or an invalid destination ends the run at once: exit 1,
// no summary, nothing made; the error's line is ended all the same, so that
// a prompt or the next line of a log starts on a line of its own.
TEST_P(FatalPath, EndsWithoutSummary) {
  SmallTrees trees;
  const std::string before = Listing(trees.dir.path());
  RunResult r = RunSynmir(Words(GetParam().command), trees.dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  if (*GetParam().message == '\0')
    EXPECT_EQ(r.err, "");
  else
    EXPECT_EQ(r.err, std::string(kBanner) + GetParam().message + "\n");
  EXPECT_EQ(Listing(trees.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FatalPath,
    testing::Values(
        // A name without wildcards that names nothing: the text as typed.
        FatalCase{"nosuch new", "Error 1 : Source nosuch not found"},
        FatalCase{"nosuch\\ new", "Error 1 : Source directory nosuch not found (No such file or directory)"},
        FatalCase{"nosuch\\*.TXT new", "Error 1 : Source directory nosuch not found (No such file or directory)"},
        FatalCase{"src\\nosuch\\a.txt new", "Error 1 : Source src\\nosuch\\a.txt not found"},
        FatalCase{"src\\nosuch\\*.txt new", "Error 1 : Source directory src\\nosuch not found (No such file or directory)"},
        FatalCase{"no%sdir%d\\x new", "Error 1 : Source no%sdir%d\\x not found"},
        FatalCase{"src\\b.txt new", "Error 1 : Source src\\b.txt not found"},
        // The source is settled before the destination is looked at.
        FatalCase{"nosuch\\x new*", "Error 1 : Source nosuch\\x not found"},
        // A file where the destination should be a directory.
        FatalCase{"src src\\a.txt", "Error 1 : Destination src\\a.txt is not a directory"},
        // A drive root is tested for a matching file; other drives hold nothing.
        FatalCase{"Y:\\ new", "Error 1 : Source Y: not found"},
        FatalCase{"Y:*.* new", "Error 1 : Source Y: not found"},
        FatalCase{"Z:\\*.QZQZQZ new", "Error 1 : Source Z: not found"},
        FatalCase{"src new*", "Error 1 : Invalid destination specification new*"},
        FatalCase{"src ne?w", "Error 1 : Invalid destination specification ne?w"},
        FatalCase{"src dst\\*.TXT", "Error 1 : Invalid destination specification dst\\*.TXT"},
        FatalCase{"nosuch new /Q", ""}, FatalCase{"src new* /Q /S", ""}));

// Beyond the host's capacity a path is refused, never cut.
TEST(FatalPath, OverlongSourceOrDestinationIsRefused) {
  SmallTrees trees;
  const std::string before = Listing(trees.dir.path());
  const std::string longPath(5000, 'x');
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{longPath, "new"}, std::vector<std::string>{"src", longPath}}) {
    RunResult r = RunSynmir(command, trees.dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string(kBanner) + "Error 1 : Path " + longPath + " is too long\n");
  }
  EXPECT_EQ(Listing(trees.dir.path()), before);
}

// A destination whose parent is missing: the failed creation is the one
// error, counted, and no copy into it is tried; nothing changes on disk.
TEST(Errors, MissingParentOfDestinationChangesNothing) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/b.txt", "B");
  const std::string before = Listing(dir.path());
  RunResult r = RunSynmir(Words("src nope\\dst"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(kBanner) +
                       "Error 1 : Creating directory nope\\dst (No such file or directory)"
                       "\n\n# Files copied  : 0\n# Errors        : 1\n");
  EXPECT_EQ(Listing(dir.path()), before);

  // Quiet: nothing shown, the error still makes the exit code.
  r = RunSynmir(Words("src nope\\dst /Q"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n");
  EXPECT_EQ(Listing(dir.path()), before);
}

// The exit code is the error count, 255 above that, never 0 with errors:
// 256 failed copies (each target name is taken by a directory).
TEST(Errors, ExitCodeNeverWrapsToZero) {
  TempDir dir;
  for (int i = 0; i < 256; ++i) {
    WriteFile(dir / ("src/f" + std::to_string(1000 + i)), "x", kBaseTime + 100);
    MakeDir(dir / ("dst/f" + std::to_string(1000 + i)));
  }
  RunResult r = RunSynmir(Words("src dst /Q"), dir.path());
  EXPECT_EQ(r.exitCode, 255);
  r = RunSynmir(Words("src dst"), dir.path());
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.err.find("Error 256 : Opening destination file dst\\f1255"), std::string::npos);
  EXPECT_NE(r.err.find("\n# Errors        : 256\n"), std::string::npos);
}

// Counters hold more than 16 bits: list mode counts 32769 copies.
TEST(Errors, CountersDoNotWrap) {
  TempDir dir;
  MakeDir(dir / "src");
  for (int i = 0; i < 32769; ++i) {
    FILE* f = fopen((dir / ("src/" + std::to_string(i))).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  RunResult r = RunSynmir(Words("src dst /L /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find(CountLine(32769, "src", "   --->  ", "dst")), std::string::npos);
  EXPECT_NE(r.err.find("\n\n# Files copied  : 32769\n# Files deleted : 0\n# Dirs created  : 1\n"),
            std::string::npos)
      << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
  EXPECT_FALSE(Exists(dir / "dst"));
}

// "%" in names and paths is text, never a format.
TEST(Errors, PercentInNamesIsPlainText) {
  TempDir dir;
  WriteFile(dir / "src/50%d%s.txt", "P");
  WriteFile(dir / "src/100%/x%n.txt", "X");
  MakeDir(dir / "dst");
  RunResult r = RunSynmir(Words("src dst /S /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(ReportLine("src\\50%d%s.txt", "   -+->  ", "dst\\50%d%s.txt")), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(ReportLine("Dir", "    + >  ", "dst\\100%")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(ReportLine("src\\100%\\x%n.txt", "   -+->  ", "dst\\100%\\x%n.txt")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir / "dst/50%d%s.txt"), "P");
  EXPECT_EQ(ReadFile(dir / "dst/100%/x%n.txt"), "X");
}

}  // namespace
