// Switches, path slots and the usage text of one command.
#include "driver/options.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "sync/paths.h"

bool linuxWindowsCommandLine = false;
bool absolutePathsOnDriveZ = false;
bool shellExpandsPatterns = false;

const char kBannerText[] = "\n\rSynmir v1.3. Copyright (c) the Synmir authors, MIT licence.\n\r";

namespace {

const char* const kUsageLines[] = {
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

// Only the low 16 bits of the 32-bit value are kept, with no range test.
int16_t ReadWindowLines(const char* text) { return (int16_t)(uint16_t)((uint32_t)ReadDecimal(text) & 0xFFFFu); }

[[noreturn]] void RefuseCommand(const char* message) {
  ConsoleWrite(message);
  ExitProgram(1);
}

void WriteUsage() {
  StdoutWrite(kBannerText);
  const int count = (int)(sizeof kUsageLines / sizeof kUsageLines[0]);
  for (int i = 0; i < count - 1; ++i) {
    StdoutWrite(kUsageLines[i]);
    StdoutWrite("\n");
  }
  StdoutLine(kUsageLines[count - 1]);
}

// The host's words of its own, on the command line only. False when the word
// is left to the DOS reading.
bool TakeHostWord(const char* word) {
  if (CompareText(word, "--help") == 0) {
    WriteUsage();
    ExitProgram(0);
  }
  if (CompareText(word, "--version") == 0) {
    // The banner line without the screen's line breaks around it.
    char line[sizeof kBannerText];
    size_t length = TextLength(kBannerText) - 4;
    CopyBytes(line, kBannerText + 2, length);
    line[length] = '\0';
    StdoutLine(line);
    ExitProgram(0);
  }
  // A word such as "-av" is a habit from other tools, not a path to make.
  if (word[0] == '-' && !EntryExists(word, kMaskPresence)) {
    ConsoleFormat("\n\rUnknown option %s\n\r", word);
    RefuseCommand("Switches begin with \"/\", as in /S /V; /? lists them.\n\r");
  }
  return false;
}

// The letters that are switches of their own; H and ? show the usage text
// and W takes a value, so none of them is offered in a list.
bool IsPlainSwitchLetter(char c) { return FindChar("CDELNOPQSUVX", UpperCase(c)) != nullptr; }

// Whether `word` is switch letters run together, with or without their
// slashes ("/SDV", "/S/D/V"): the user meant each of them.
bool IsRunOfSwitches(const char* word) {
  int letters = 0;
  for (const char* scan = word; *scan != '\0'; ++scan) {
    if (*scan == '/') {
      if (scan[1] == '/' || scan[1] == '\0') return false;
      continue;
    }
    if (!IsPlainSwitchLetter(*scan)) return false;
    ++letters;
  }
  return letters >= 2;
}

// What the value of /W may be: blanks, a sign and digits, or nothing.
bool IsWindowValue(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '\0') return true;
  if (*text == '+' || *text == '-') ++text;
  if (*text < '0' || *text > '9') return false;
  while (*text >= '0' && *text <= '9') ++text;
  return *text == '\0';
}

// A switch is its letter alone, or W with its value: a word with more in it
// is a habit from another tool (robocopy's /DCOPY:T, /XO) or a path, and
// reading its first letter alone would run a switch that nobody typed.
bool IsWholeSwitch(const char* word) {
  if (word[1] == '\0') return false;
  if (UpperCase(word[1]) == 'W') return IsWindowValue(word + 2);
  return word[2] == '\0';
}

// An unknown switch, named as typed. The Linux and Windows programs add a
// word on what was probably meant: switches written one by one, or (where
// absolute paths take the drive Z:) a host path such as "/tmp/bk".
[[noreturn]] void RefuseSwitch(const char* word) {
  ConsoleFormat("\n\rUnknown option %s\n\r", word);
  if (!linuxWindowsCommandLine) ExitProgram(1);
  bool hostPath = absolutePathsOnDriveZ && EntryExists(word, kMaskPresence);
  if (!hostPath && IsRunOfSwitches(word + 1)) {
    ConsoleWrite("Write each switch on its own, as in");
    for (const char* scan = word + 1; *scan != '\0'; ++scan)
      if (*scan != '/') ConsoleFormat(" /%c", UpperCase(*scan));
    ConsoleWrite("\n\r");
  } else if (absolutePathsOnDriveZ && (hostPath || FindChar(word + 1, '/') != nullptr)) {
    ConsoleFormat("Absolute paths are written with the drive Z:, as in Z:%s\n\r", word);
  }
  ExitProgram(1);
}

// A third path on the Linux command line is most often a pattern that the
// shell expanded into names before the program saw it; taking the last name
// as the destination would write into one of the source's files.
[[noreturn]] void RefuseThirdPath(const char* word) {
  ConsoleFormat("\n\rMore than two paths: %s is a third\n\r", word);
  RefuseCommand("A shell expands patterns such as *.txt into names: quote them, as in \"src/*.txt\"\n\r");
}

}  // namespace

void InitOptions(SyncOptions* options) {
  FillBytes(options, 0, sizeof *options);
  options->windowLines = 10;
}

void ShowUsage() {
  WriteUsage();
  ExitProgram(1);
}

void ParseOptions(int count, char* const* arguments, SyncOptions* options, CommandSlots* slots,
                  bool commandLine) {
  for (int i = 1; i < count; ++i) {
    const char* argument = arguments[i];
    if (linuxWindowsCommandLine && commandLine && TakeHostWord(argument)) continue;
    if (argument[0] == '@') {
      slots->commandFile = argument + 1;
      continue;
    }
    if (argument[0] != '/') {
      if (slots->source == nullptr)
        slots->source = argument;
      else if (slots->destination == nullptr || !(shellExpandsPatterns && commandLine))
        slots->destination = argument;
      else
        RefuseThirdPath(argument);
      continue;
    }
    if (!IsWholeSwitch(argument)) RefuseSwitch(argument);
    switch (UpperCase(argument[1])) {
      case '?':
      case 'H': ShowUsage();
      case 'C': options->createDirs = true; break;
      case 'D': options->deleteExtra = true; break;
      case 'E': options->bidirectional = true; break;
      case 'L': options->listOnly = true; break;
      case 'N': options->preserve = Preserve::kNewest; break;
      case 'O': options->preserve = Preserve::kOldest; break;
      case 'P': options->preserve = Preserve::kAll; break;
      case 'Q': options->quiet = true; break;
      case 'S': options->recurse = true; break;
      case 'U': options->updateOnly = true; break;
      case 'V': options->verbose = true; break;
      case 'W':
        options->windowMode = true;
        if (argument[2] != '\0') options->windowLines = ReadWindowLines(argument + 2);
        break;
      case 'X': options->neverOverwrite = true; break;
      default: RefuseSwitch(argument);
    }
  }
  if ((options->preserve == Preserve::kAll && options->bidirectional) ||
      (options->verbose && options->quiet) || (options->neverOverwrite && options->updateOnly))
    RefuseCommand("\n\rInvalid options\n\r");
  // A command file leaves the choice to each of its lines.
  if (options->preserve == Preserve::kNone && slots->commandFile == nullptr)
    options->preserve = options->bidirectional ? Preserve::kNewest : Preserve::kAll;
}
