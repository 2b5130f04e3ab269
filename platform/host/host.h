// The Linux platform: its service tables and its start-up.
#pragma once
#include <time.h>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/terminal/terminal.h"

// The host's file services are three layers, each a table over the one below:
// the plain POSIX services (plain_files.h), the walk's cache over them, and
// on top the reporting layer, which the program installs.
// The walk's cache (walk_cache.cpp) over the plain services.
extern const FileServices walkCacheFileServices;
// walkCacheFileServices, each call noting why it failed for HostFailureReason:
// the table the program installs.
extern const FileServices hostReportingFileServices;
// The system's text for the failure of the last call through
// hostReportingFileServices, or null when it did not fail for a reason.
const char* HostFailureReason();
extern const SystemServices hostSystemServices;
// Plain text on standard error, every "\r" dropped, no frame.
extern const ConsoleDevice plainConsoleDevice;
// For consoleMessageStart: a new line when the plain text's line holds any.
extern void (*const plainMessageStart)();
// On a terminal: the shared rendering (platform/terminal/terminal.h), its
// port filled by the host.

// Chooses the console device for standard error: plain text unless it is a
// terminal of at least 80 x 25; on a terminal also the progress display.
void InstallHostConsole();
// At the end of the run: any progress indicator gone, the cursor below what
// was drawn, all output written.
void FinishConsole();

// Ctrl-C, SIGTERM and SIGHUP ask the run to stop (StopRequested); a closed
// pipe fails its writes rather than killing the program. For the program
// alone: a process that only uses the services keeps its own handlers.
void InstallStopHandlers();
// The signal that asked the run to stop, 0 before one did; what the host's
// own copy loops ask, on any thread (StopRequested for the core).
int HostStopRequested();

// The environment that the system services give the program as its own: the
// process's `environment`, copied.
void SetHostEnvironment(char** environment);

// Reads SYNMIR_JOBS from the process's own `environment`: how many threads
// the file services copy with (1: the walk alone).
void ReadCopyJobs(char** environment);

// The local time at `when` in the 7-byte form of the NetWare clock: year
// within its century, month, day, hour, minute, second, weekday (0 Sunday).
void HostClockAt(time_t when, uint8_t clock[7]);

// Reads SYNMIR_NETWARE and installs the emulated requester for the file it
// names. Without the variable no requester is loaded. A file that cannot be
// read or parsed is reported in one line on standard error, and the run goes
// on without a requester.
void InstallHostRequester();

// Installs the host tables; the console renders to the terminal when standard
// error is one, else as plain text. `environment` is the process's own.
void InstallHostPlatform(char** environment);

// Test seam: maps a drive letter to a host directory ("Z" is always the root
// "/"), so that tests lay out their drives. Other letters hold nothing unless
// mapped here; the program maps none. Returns false when the text does not
// fit.
bool MapDrive(char letter, const char* hostDirectory);

// Translates a DOS-style path into a host path: drive letters mapped, "\" and
// "/" both separators. False (and `hostPath` empty) when the drive is not
// mapped or the result exceeds `capacity`.
bool TranslatePath(const char* dosPath, char* hostPath, size_t capacity);
