// Standard error and standard output as the Linux and Windows programs write
// them: each buffered, and kept in the order written when both reach the same
// terminal or file; and the plain-text console on standard error. Not part of
// the core.
#pragma once
#include <stddef.h>

enum class ConsoleStream { kError, kStandard };

// How a stream's bytes reach the system, all of them; each platform defines
// it. A stream that cannot be written has nowhere to report it.
void WriteConsoleStream(ConsoleStream stream, const char* data, size_t length);

// Buffered; whatever the other stream holds goes out first.
void AppendConsoleError(const char* data, size_t length);
void AppendStandardOutput(const char* data, size_t length);
// Both streams' buffered bytes, out now.
void FlushConsoleStreams();

// The console as plain text lines: every "\r" dropped, so that a log of the
// run is clean text lines, and each error message on a line of its own.
void PlainConsoleText(const char* text, size_t length);
void PlainConsoleMessageStart();
// At the program's end, also a fatal one: the last line ended, when it holds
// text, so that what follows in a log or at a prompt starts a line.
void EndPlainConsole();
// What each "\n" of the plain text becomes ("\n" unless set): "\r\n" for
// Windows writing to a file or a pipe. The text must outlive its use.
void SetPlainLineEnd(const char* lineEnd);
// Forgets what the last plain line held.
void ResetPlainConsole();
