// The Linux and Windows programs' two buffered console streams and their
// plain-text console (see console_streams.h).
#include "platform/shared/console_streams.h"

#include <string.h>

namespace {

constexpr size_t kOutputBufferCapacity = 8192;

struct OutputBuffer {
  ConsoleStream stream;
  size_t length;
  char bytes[kOutputBufferCapacity];
};

OutputBuffer errorOutput = {ConsoleStream::kError, 0, {}};
OutputBuffer standardOutput = {ConsoleStream::kStandard, 0, {}};

void Flush(OutputBuffer& buffer) {
  WriteConsoleStream(buffer.stream, buffer.bytes, buffer.length);
  buffer.length = 0;
}

void Append(OutputBuffer& buffer, OutputBuffer& other, const char* data, size_t length) {
  if (length == 0) return;
  if (other.length > 0) Flush(other);
  if (buffer.length + length > kOutputBufferCapacity) Flush(buffer);
  if (length >= kOutputBufferCapacity) {
    WriteConsoleStream(buffer.stream, data, length);
    return;
  }
  memcpy(buffer.bytes + buffer.length, data, length);
  buffer.length += length;
}

// The plain line written last holds text: an error message starts a line of
// its own instead of continuing it, and the program's end ends the line.
bool plainLineHoldsText = false;
// What ends a plain line: "\n", or "\r\n" where text files end their lines
// so.
const char* plainLineEnd = "\n";
size_t plainLineEndLength = 1;

}  // namespace

void AppendConsoleError(const char* data, size_t length) { Append(errorOutput, standardOutput, data, length); }

void AppendStandardOutput(const char* data, size_t length) { Append(standardOutput, errorOutput, data, length); }

void FlushConsoleStreams() {
  // At most one of them holds bytes: Append empties the other first.
  Flush(errorOutput);
  Flush(standardOutput);
}

void PlainConsoleText(const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      AppendConsoleError(text + start, i - start);
      start = i + 1;
    } else if (text[i] == '\n') {
      AppendConsoleError(text + start, i - start);
      AppendConsoleError(plainLineEnd, plainLineEndLength);
      start = i + 1;
      plainLineHoldsText = false;
    } else {
      plainLineHoldsText = true;
    }
  }
  AppendConsoleError(text + start, length - start);
}

void PlainConsoleMessageStart() { EndPlainConsole(); }

void EndPlainConsole() {
  if (!plainLineHoldsText) return;
  AppendConsoleError(plainLineEnd, plainLineEndLength);
  plainLineHoldsText = false;
}

void SetPlainLineEnd(const char* lineEnd) {
  plainLineEnd = lineEnd;
  plainLineEndLength = strlen(lineEnd);
}

void ResetPlainConsole() { plainLineHoldsText = false; }
