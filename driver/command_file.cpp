// Command files: each line read, expanded when it holds a "%", split into
// words and run as a command of its own.
#include "driver/command_file.h"

#include "driver/driver.h"
#include "expand/expand.h"
#include "platform/format.h"
#include "platform/system.h"
#include "platform/text.h"

CommandFileState commandFileState;
bool quotedCommandFileWords = false;

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr int kNoByte = -1;

char noProgramName[] = "";

// What one open command file holds on the heap.
struct CommandFileBuffers {
  CommandFileReader reader;
  char line[kCommandLineCapacity];
  char raw[kCommandLineCapacity];  // the line before its expansion
};

// The next byte of the file without taking it, or kNoByte at its end.
int PeekRawByte(CommandFileReader* reader) {
  if (reader->position == reader->count) {
    if (reader->drained) return kNoByte;
    size_t moved = 0;
    if (ReadFile(reader->handle, reader->bytes, sizeof reader->bytes, &moved) != 0) {
      reader->failed = true;
      moved = 0;
    }
    reader->count = moved;
    reader->position = 0;
    if (moved == 0) {
      reader->drained = true;
      return kNoByte;
    }
  }
  return reader->bytes[reader->position];
}

int NextTextChar(CommandFileReader* reader) {
  if (reader->ended) return kNoByte;
  int c = PeekRawByte(reader);
  if (c == kNoByte || c == kCtrlZ) {
    reader->ended = true;
    return kNoByte;
  }
  ++reader->position;
  if (c == '\r' && PeekRawByte(reader) == '\n') {
    ++reader->position;
    return '\n';
  }
  return c;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ';'; }

// Moves `scan` past one word, writing the word at `out` (never ahead of
// `scan`, so the split works in place): quotes dropped, separators between
// them kept. Returns the end of what was read, or null when a quote is left
// open.
char* TakeQuotedWord(char* scan, char* out, char** wordEnd) {
  bool quoted = false;
  while (*scan != '\0' && (quoted || !IsSeparator(*scan))) {
    if (*scan == '"')
      quoted = !quoted;
    else
      *out++ = *scan;
    ++scan;
  }
  *wordEnd = out;
  return quoted ? nullptr : scan;
}

bool IsSkipped(const char* line) {
  return line[0] == '\0' || line[0] == '\n' || line[0] == '#' || line[0] == ';';
}

// `failed`: a file-service call on the file failed just now.
[[noreturn]] void RefuseCommandFile(const SyncOptions* options, const char* name, bool failed) {
  if (failed) ReportFatalFailure(options, ErrorMessage::kUnreadableCommandFile, name);
  ReportFatal(options, ErrorMessage::kUnreadableCommandFile, name);
}

// The words of a split line that name paths (neither a switch nor a command
// file) and the others.
void CountWords(char* const* arguments, int* paths, int* others) {
  *paths = 0;
  *others = 0;
  for (int i = 1; arguments[i] != nullptr; ++i) {
    if (arguments[i][0] == '/' || arguments[i][0] == '@')
      ++*others;
    else
      ++*paths;
  }
}

// Whether the expansion left fewer than the two paths that the line had
// before it, every other word still there: a reference that gives nothing (an
// unset variable) took a path away, and what is left must not run as another
// command, nor count as a line with a path missing. `raw` is a copy of the
// line as read (the expander marks the line itself).
bool ExpansionLostPath(char* raw, char* const* arguments) {
  char* rawArguments[kCommandArgumentSlots];
  if (SplitCommandLine(raw, rawArguments, quotedCommandFileWords) == kLineNotSplit) return false;
  int rawPaths, rawOthers, paths, others;
  CountWords(rawArguments, &rawPaths, &rawOthers);
  CountWords(arguments, &paths, &others);
  return rawPaths >= 2 && paths < 2 && others == rawOthers;
}

void ReportLine(const SyncOptions* options, const char* name, Counter lineNumber) {
  char number[kLineNumberCapacity];
  FormatText(number, sizeof number, "%d", lineNumber);
  ReportError(options, ErrorMessage::kCommandFileLine, name, number);
}

}  // namespace

void ResetCommandFileState() { commandFileState.openFiles = 0; }

void StartCommandFileReader(CommandFileReader* reader, FileHandle handle) {
  reader->handle = handle;
  reader->count = 0;
  reader->position = 0;
  reader->drained = false;
  reader->ended = false;
  reader->failed = false;
}

bool ReadCommandLine(CommandFileReader* reader, char* line, size_t capacity) {
  size_t length = 0;
  while (length + 1 < capacity) {
    int c = NextTextChar(reader);
    if (c == kNoByte) break;
    line[length++] = (char)c;
    if (c == '\n') break;
  }
  line[length] = '\0';
  if (length + 1 < capacity || line[length - 1] == '\n') return true;
  // The buffer is full: the line fits only when its "\n" (or the end of
  // the file) comes next.
  int c = NextTextChar(reader);
  if (c == kNoByte || c == '\n') return true;
  while (c != kNoByte && c != '\n') c = NextTextChar(reader);
  return false;
}

int SplitCommandLine(char* text, char** arguments, bool quotes) {
  arguments[0] = noProgramName;
  int words = 0;
  char* scan = text;
  for (;;) {
    while (*scan != '\0' && IsSeparator(*scan)) ++scan;
    if (*scan == '\0') break;
    // Dropping the words past the vector's room would run another command
    // than the one written.
    if (words == kCommandWordLimit) return kLineNotSplit;
    arguments[++words] = scan;
    char* end = nullptr;
    if (quotes) {
      char* after = TakeQuotedWord(scan, scan, &end);
      if (after == nullptr) return kLineNotSplit;
      scan = after;
    } else {
      while (*scan != '\0' && !IsSeparator(*scan)) ++scan;
      end = scan;
    }
    bool last = *scan == '\0';
    *end = '\0';
    if (!last) ++scan;
  }
  arguments[words + 1] = nullptr;
  return words + 1;
}

CommandResult RunCommandFile(const SyncOptions* options, const char* name) {
  // A counter, so that no file is long enough to make the number wrap.
  Counter lineNumber = 0;
  // One more than the handles allow fails as a file that cannot be opened;
  // this also ends a command file that names itself.
  if (commandFileState.openFiles >= kOpenCommandFileLimit) RefuseCommandFile(options, name, false);
  FileHandle handle = OpenFile(name);
  if (handle == kNoHandle) RefuseCommandFile(options, name, true);
  CommandFileBuffers* buffers =
      static_cast<CommandFileBuffers*>(AllocateMemory(sizeof(CommandFileBuffers)));
  if (buffers == nullptr) {
    CloseFile(handle);
    RefuseCommandFile(options, name, false);
  }
  ++commandFileState.openFiles;
  StartCommandFileReader(&buffers->reader, handle);

  CommandResult result = CommandResult::kRan;
  while (!buffers->reader.ended) {
    char* line = buffers->line;
    bool whole = ReadCommandLine(&buffers->reader, line, kCommandLineCapacity);
    if (buffers->reader.failed) {
      // A file that cannot be read (a directory, a failing disk) is no empty
      // one: its commands would be lost without a word.
      ReleaseMemory(buffers);
      CloseFile(handle);
      --commandFileState.openFiles;
      RefuseCommandFile(options, name, true);
    }
    ++lineNumber;
    if (whole && IsSkipped(line)) continue;

    char* text = line;
    char* expanded = nullptr;
    if (whole && FindChar(line, '%') != nullptr) {
      CopyText(buffers->raw, sizeof buffers->raw, line);
      expanded = ExpandLine(line, 0);
      // Without memory for the expanded copy there is no text to run: the
      // line is not run, and says so, as a line that does not fit.
      if (expanded != nullptr) text = expanded;
      whole = expanded != nullptr && !expandState.cut;
    }
    SyncOptions lineOptions = *options;
    char* arguments[kCommandArgumentSlots];
    int count = whole ? SplitCommandLine(text, arguments, quotedCommandFileWords) : kLineNotSplit;
    if (count != kLineNotSplit && expanded != nullptr && ExpansionLostPath(buffers->raw, arguments)) {
      ReleaseMemory(expanded);
      ReleaseMemory(buffers);
      CloseFile(handle);
      --commandFileState.openFiles;
      ReportFatal(options, ErrorMessage::kEmptyPath);
    }
    // A line that cannot be taken whole is not run at all, and the file
    // stops there, as after a line with its paths missing.
    const CommandResult commandResult =
        count == kLineNotSplit ? CommandResult::kNotACommand : ProcessCommand(count, arguments, &lineOptions);
    if (expanded != nullptr) ReleaseMemory(expanded);

    if (commandResult == CommandResult::kNotACommand) ReportLine(options, name, lineNumber);
    // A nested file that was abandoned abandons this one too, silently.
    if (commandResult != CommandResult::kRan) {
      result = CommandResult::kAbandoned;
      break;
    }
  }

  ReleaseMemory(buffers);
  CloseFile(handle);
  --commandFileState.openFiles;
  return result;
}
