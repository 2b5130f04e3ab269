// Command files: a series of commands, one a line, read in DOS text mode.
#pragma once
#include "driver/options.h"
#include "platform/files.h"

// A line is read into kCommandLineCapacity bytes (platform/capacity.h): on
// DOS at most 99 characters, its "\n" included, and the terminator. A longer line
// is refused whole: run in pieces, its second half would be a command of its
// own and its first a cut path.
// Entry 0 (never read), at most 28 words, and the null after the last word.
constexpr int kCommandArgumentSlots = 30;
constexpr int kCommandWordLimit = kCommandArgumentSlots - 2;
// DOS gives a program 20 handles and takes 5 for the standard ones, so no
// more command files than this can be open at once.
constexpr int kOpenCommandFileLimit = 15;
// Bytes taken from the file at a time.
constexpr size_t kCommandFileChunk = 256;
// A line number (a Counter) in decimal, with its sign and terminator: each
// byte of the counter adds fewer than three digits.
constexpr size_t kLineNumberCapacity = sizeof(Counter) * 3 + 2;

// A command file read in text mode: "\r\n" reads as "\n", a Ctrl-Z byte ends
// the file, and so does a failing read, which also sets `failed`.
struct CommandFileReader {
  FileHandle handle;
  uint8_t bytes[kCommandFileChunk];
  size_t count;     // bytes held in `bytes`
  size_t position;  // the next of them
  bool drained;     // the file gives no more bytes
  bool ended;       // the end of the file was reached
  bool failed;      // a read failed: the rest of the file is unknown
};

// Program-wide, as DOS's handles are: one count for all nested files.
struct CommandFileState {
  int openFiles;  // command files open at this moment
};

extern CommandFileState commandFileState;

// Forgets the open command files (for tests that run the program more than
// once in one process).
void ResetCommandFileState();

void StartCommandFileReader(CommandFileReader* reader, FileHandle handle);
// Reads characters up to and including the next "\n", at most capacity - 1,
// and terminates them. At the end of the file nothing is read, the line is
// empty and `reader->ended` is set. False when the line does not fit: the
// rest of it, up to its "\n", is read and dropped, so the next call reads the
// next line.
bool ReadCommandLine(CommandFileReader* reader, char* line, size_t capacity);

// Splits `text` in place at blanks, tabs, line feeds, commas and semicolons
// into entries 1, 2, ... of `arguments` (kCommandArgumentSlots entries); entry
// 0 is an empty text and the entry after the last word is null. Returns the
// count of words plus 1, or kLineNotSplit when the line cannot be taken
// whole: more words than the vector holds, or (with `quotes`) a quote left
// open. With `quotes` a double quote starts and ends a stretch of a word in
// which separators are part of the word; the quotes themselves are dropped.
constexpr int kLineNotSplit = 0;
int SplitCommandLine(char* text, char** arguments, bool quotes = false);

// Set by the Linux and Windows programs, whose names may hold blanks: words
// of command-file lines may be quoted. DOS names hold neither blanks nor
// quotes, so a DOS command file reads as it always did.
extern bool quotedCommandFileWords;

// Runs the command file `name` with lines starting from `options`: kRan when
// the file ran to its end, kAbandoned when it was abandoned.
CommandResult RunCommandFile(const SyncOptions* options, const char* name);
