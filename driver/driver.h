// The program's frame: start, the command processor, the error reporter, the
// run counters and the summary.
#pragma once
#include "capacity.h"
#include "driver/options.h"

struct RunCounters {
  Counter filesCopied;
  Counter filesDeleted;
  Counter dirsCreated;
  Counter dirsRemoved;
  Counter errorCount;
  Counter passFilesCopied;
  Counter passFilesDeleted;
};

// Program-wide state of the run.
struct DriverState {
  int16_t firstCommand;
  int savedColumn;
  int savedRow;
  uint8_t* copyBuffer;
  uint16_t copyBufferSize;
  uint16_t requesterStatus;
};

extern RunCounters runCounters;
extern DriverState driverState;

// Restores the state of a program that has just started (for tests that run
// the driver more than once in one process).
void ResetProgramState();

// Counts the error, shows "Error %d : " and the message unless quiet, and ends
// the program with 1 when fatal. text1 and text2 may be null.
void ReportError(const SyncOptions* options, const char* format, int fatal, const char* text1,
                 const char* text2);
// As ReportError, for an error that a failed file-service call caused, made
// right after that call: where the platform names the call's reason, it
// follows the message in parentheses.
void ReportFailure(const SyncOptions* options, const char* format, int fatal, const char* text1,
                   const char* text2);

// One command, from the command line or a command-file line. Returns 0 (ran),
// 1 (paths missing or conflicting; nothing done) or -1 (command file abandoned).
int ProcessCommand(int count, char* const* arguments, SyncOptions* options);

// The whole run; returns the exit code.
int RunProgram(int count, char* const* arguments);

// The copy buffer size for a free heap of `freeBytes`, or 0 when the run
// cannot have one.
uint16_t CopyBufferSizeFor(uint16_t freeBytes);
