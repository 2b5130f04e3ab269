// The words of one command: its switches and its three path slots.
#pragma once
#include <stdint.h>

#include "sync/run.h"

// References into the argument texts; null when empty.
struct CommandSlots {
  const char* commandFile;
  const char* source;
  const char* destination;
};

// What became of one command.
enum class CommandResult : int8_t {
  kRan,          // done; a command file ran to its end
  kNotACommand,  // paths missing or conflicting: nothing done
  kAbandoned,    // a command file was abandoned
};

void InitOptions(SyncOptions* options);
// Reads arguments 1 to count-1 into `options` and `slots`. May end the program
// (usage text, "Unknown option", "Invalid options").
// `commandLine`: the words are the program's own arguments, not a command
// file's line.
void ParseOptions(int count, char* const* arguments, SyncOptions* options, CommandSlots* slots,
                  bool commandLine = false);
// Writes the usage text to standard output and ends the program with 1.
[[noreturn]] void ShowUsage();

// Set by the Linux and Windows programs: on their command line "--help"
// shows the usage text and "--version" the banner line (both end the program
// with 0), and a word beginning with "-" that names nothing is refused as an
// unknown option. DOS reads every word as its own program did.
extern bool linuxWindowsCommandLine;
// The same programs add a word to an unknown switch on what was probably
// meant (switch letters run together), on the command line and in command
// files.
// Set where absolute paths are written with the drive Z: (Linux): an unknown
// switch that looks like a host path then gets a word on how to write it.
extern bool absolutePathsOnDriveZ;
// Set where a shell expands patterns before the program sees them (Linux):
// a third path on the command line is refused, not taken as the destination.
extern bool shellExpandsPatterns;

// "\n\rSynmir v1.3. " with the maker's notice and "\n\r".
extern const char kBannerText[];
