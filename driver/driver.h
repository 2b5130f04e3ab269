// The program's frame: start, the command processor and the summary.
#pragma once
#include "platform/capacity.h"
#include "driver/options.h"

// The driver's own frame of the run.
// What the driver keeps from one command to the next, program-wide as the
// screen is: the first command draws the banner and the window.
struct DriverState {
  int16_t firstCommand;
  int savedColumn;
  int savedRow;
};

extern DriverState driverState;

// Restores the state of a program that has just started (for tests that run
// the driver more than once in one process).
void ResetProgramState();

// One command, from the command line or a command-file line.
CommandResult ProcessCommand(int count, char* const* arguments, SyncOptions* options);

// The whole run; returns the exit code.
int RunProgram(int count, char* const* arguments);

// The copy buffer size for a free heap of `freeBytes`, or 0 when the run
// cannot have one.
uint16_t CopyBufferSizeFor(uint16_t freeBytes);
