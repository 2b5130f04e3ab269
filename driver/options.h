// The words of one command: its switches and its three path slots.
#pragma once
#include <stdint.h>

struct SyncOptions {
  int16_t bidirectional;   // /E
  int16_t listOnly;        // /L
  int16_t verbose;         // /V
  int16_t quiet;           // /Q
  int16_t deleteExtra;     // /D
  int16_t reversePass;     // set by the directory pass
  int16_t recurse;         // /S
  int16_t createDirs;      // /C
  int16_t neverOverwrite;  // /X
  int16_t updateOnly;      // /U
  int16_t windowMode;      // /W
  int16_t preserve;        // 0 not chosen, 1 /P, 2 /N, 3 /O
  int16_t windowLines;     // /Wx
};

enum : int16_t { kPreserveNone = 0, kPreserveAll = 1, kPreserveNewest = 2, kPreserveOldest = 3 };

// References into the argument texts; null when empty.
struct CommandSlots {
  const char* commandFile;
  const char* source;
  const char* destination;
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

// Set by the host: on its command line "--help" shows the usage text and
// "--version" the banner line (both end the program with 0), a word beginning
// with "-" that names nothing is refused as an unknown option, and an unknown
// switch that looks like a host path gets a word on the Z: drive. DOS reads
// every word as its own program did.
extern bool hostCommandLine;

// "\n\rSynmir v1.3. " with the maker's notice and "\n\r".
extern const char kBannerText[];
