// The Windows platform: its service tables, its start-up and the helpers its
// files share. The seam's headers come before <windows.h>, whose macros
// (DeleteFile, CreateFile, ReplaceFile, ...) would otherwise rename the
// seam's own functions; those macros are dropped again below, and the
// platform calls the wide functions by their full names.
#pragma once
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"

#include <windows.h>

#undef CreateFile
#undef DeleteFile
#undef ReplaceFile
#undef RemoveDirectory
#undef CopyFile
#undef MoveFile
#undef FindFirstFile
#undef FindNextFile
#undef GetFileAttributes
#undef SetFileAttributes

extern const FileServices windowsFileServices;
extern const SystemServices windowsSystemServices;
// Plain text lines on standard error, every "\r" dropped; standard output
// byte for byte.
extern const ConsoleDevice windowsPlainConsole;
// Chooses the console device: the screen drawn on a console of standard
// error of at least 80 x 25, else the plain text.
void InstallWindowsConsole();
// Ctrl-C and Ctrl-Break on the console ask the run to stop
// (StopRequested). For the program alone.
void InstallWindowsStopHandler();
// At the end of the run: the cursor below what was drawn, everything written
// handed to the system, and the console's mode and code page as found.
void FlushWindowsConsole();

// The system's text for the failure of the last file-service call, or null
// when it did not fail.
const char* WindowsFailureReason();
// The system's text for `error` in the same form; empty when it has none.
// Valid until the next call of either.
const char* WindowsErrorText(DWORD error);
// Notes the outcome of a file-service call for WindowsFailureReason: 0 for
// success, else the system's error code.
void NoteSystemError(DWORD error);

// Reads SYNMIR_NETWARE and installs the emulated requester for the file it
// names, as the Linux build does; a fault is one line on standard error.
void InstallWindowsRequester();

// Whether the directory `path` (a DOS path; "" the current one) tells names
// apart, as a case-sensitive directory of NTFS does: 1 it does, 0 it folds,
// -1 nothing is there. Where the system cannot tell, it folds. Test seam:
// checks put their own in its place, for file systems that have no such
// directories; a run keeps the system's probe.
extern int (*directoryCaseSensitivity)(const char* path);
// The file service: 0 where `directory`, or the nearest directory above it
// that is there, tells names apart; else 1.
int WindowsFoldsCase(const char* directory);

// UTF-8 into UTF-16 and back, with the terminating zero: false (and the
// target empty) when the text is not valid or does not fit.
bool WideFromUtf8(const char* text, wchar_t* wide, size_t capacity);
bool Utf8FromWide(const wchar_t* wide, char* text, size_t capacity);

// Room for a path in UTF-16: the longest a UTF-8 path can give, and the
// "\\?\" or "\\?\UNC\" lead.
constexpr size_t kWidePathCapacity = kPathCapacity + 16;
// A path as the wide file calls take it: "/" turned into "\", and a long
// absolute path made full and led by "\\?\" so that it is never cut. False
// when it does not fit or is not valid UTF-8.
bool SystemPath(const char* path, wchar_t* wide, size_t capacity);
// A path given as "\\?\C:\..." or "\\?\UNC\server\share\..." in place as
// "C:\..." or "\\server\share\...": the program reads "?" as a wildcard,
// and SystemPath puts the lead back where a path needs it.
void DropLongPathLead(char* path);
