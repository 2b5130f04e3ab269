// Switches, path slots and the usage text of one command.
#include "driver/options.h"

#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "sync/paths.h"

bool hostCommandLine = false;
bool hostDriveZ = false;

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
  if (word[0] == '-' && !EntryExists(word, kMaskPresence))
    RefuseCommand("\n\rUnknown option\n\rSwitches begin with \"/\", as in /S /V; /? lists them.\n\r");
  return false;
}

// An unknown switch; where absolute paths take the drive Z:, a host path
// such as "/tmp/bk" gets a word on how they are written.
[[noreturn]] void RefuseSwitch(const char* word) {
  if (!hostDriveZ || TextLength(word) <= 2) RefuseCommand("\n\rUnknown option\n\r");
  ConsoleWrite("\n\rUnknown option\n\r");
  ConsoleFormat("Absolute paths are written with the drive Z:, as in Z:%s\n\r", word);
  ExitProgram(1);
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
    if (hostCommandLine && commandLine && TakeHostWord(argument)) continue;
    if (argument[0] == '@') {
      slots->commandFile = argument + 1;
      continue;
    }
    if (argument[0] != '/') {
      if (slots->source == nullptr)
        slots->source = argument;
      else
        slots->destination = argument;
      continue;
    }
    // Only the letter counts: /SD sets /S alone.
    switch (UpperCase(argument[1])) {
      case '?':
      case 'H': ShowUsage();
      case 'C': options->createDirs = 1; break;
      case 'D': options->deleteExtra = 1; break;
      case 'E': options->bidirectional = 1; break;
      case 'L': options->listOnly = 1; break;
      case 'N': options->preserve = kPreserveNewest; break;
      case 'O': options->preserve = kPreserveOldest; break;
      case 'P': options->preserve = kPreserveAll; break;
      case 'Q': options->quiet = 1; break;
      case 'S': options->recurse = 1; break;
      case 'U': options->updateOnly = 1; break;
      case 'V': options->verbose = 1; break;
      case 'W':
        options->windowMode = 1;
        if (argument[2] != '\0') options->windowLines = ReadWindowLines(argument + 2);
        break;
      case 'X': options->neverOverwrite = 1; break;
      default: RefuseSwitch(argument);
    }
  }
  if ((options->preserve == kPreserveAll && options->bidirectional) ||
      (options->verbose && options->quiet) || (options->neverOverwrite && options->updateOnly))
    RefuseCommand("\n\rInvalid options\n\r");
  // A command file leaves the choice to each of its lines.
  if (options->preserve == kPreserveNone && slots->commandFile == nullptr)
    options->preserve = options->bidirectional ? kPreserveNewest : kPreserveAll;
}
