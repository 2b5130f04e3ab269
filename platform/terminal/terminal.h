// The console on a terminal that takes cursor-addressing sequences (the Linux
// host's terminals, a Windows console with virtual-terminal processing): the
// 80 x 25 screen model drawn into the terminal's bytes, and the progress
// indicator. Every platform with such a terminal compiles this one rendering
// and fills a `TerminalPort`, so that they draw alike. Not part of the core:
// it uses the C library.
#pragma once
#include "platform/console.h"

// What the rendering needs of its platform.
struct TerminalPort {
  // Bytes for the terminal, buffered; they keep their order with standard
  // output's.
  void (*write)(const char* bytes, size_t length);
  // Everything written so far, on both streams, out now.
  void (*flush)();
  // Standard output's bytes as the platform writes them, byte for byte.
  void (*standardOutput)(const char* bytes, size_t length);
  // The terminal's size in cells; false when it cannot tell.
  bool (*size)(int* columns, int* rows);
  // Asked when the drawing starts: whether the terminal shows UTF-8 (else
  // the frame is drawn in ASCII), and whether it addresses the cursor (else
  // the text is only streamed and no progress is shown).
  bool (*showsUtf8)();
  bool (*addressesCursor)();
};

// The platform's port; each platform defines it, pointing at its own.
extern const TerminalPort* terminalPort;

// The screen drawn on the terminal (streamed until the program places
// anything), standard output as the port writes it or, when it reaches the
// same terminal, onto the screen.
extern const ConsoleDevice terminalConsoleDevice;
// Long work shown on the terminal, timed by `progressClock` (monotonic
// seconds; tests set their own).
extern const ProgressDisplay terminalProgressDisplay;
extern double (*progressClock)();

// Forgets the last run's terminal: its size, progress and streamed column.
void ResetTerminal();
// Makes the terminal the console device, with the progress display where it
// addresses the cursor, after asking the port for its size: false, and
// nothing installed, when it is smaller than the screen. `standardOnScreen`:
// standard output reaches the same terminal.
bool InstallTerminal(bool standardOnScreen);
// At the end of the run: any progress indicator gone and the cursor below
// what was drawn; the bytes are left to the port's flush.
void FinishTerminal();
