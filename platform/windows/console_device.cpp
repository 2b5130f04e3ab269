// The console of Windows, for now as plain text on standard error (every
// "\r" dropped, one error message a line), whether that is a console or
// redirected; standard output byte for byte. Both go through WriteFile so
// that the C library turns no "\n" into "\r\n".
#include <string.h>

#include "platform/windows/windows_platform.h"

namespace {

constexpr size_t kOutputBufferCapacity = 8192;

struct OutputBuffer {
  DWORD which;
  size_t length;
  char bytes[kOutputBufferCapacity];
};

OutputBuffer errorOutput = {STD_ERROR_HANDLE, 0, {}};
OutputBuffer standardOutput = {STD_OUTPUT_HANDLE, 0, {}};

void WriteAll(DWORD which, const char* data, size_t length) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    DWORD chunk = length > (1u << 20) ? (1u << 20) : (DWORD)length;
    // A console that cannot be written has nowhere to report it.
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    length -= written;
  }
}

void Flush(OutputBuffer& buffer) {
  WriteAll(buffer.which, buffer.bytes, buffer.length);
  buffer.length = 0;
}

void FlushBoth() {
  Flush(errorOutput);
  Flush(standardOutput);
}

// Whatever is pending on the other stream goes out first, so that both keep
// the order written when they reach the same console or file.
void Append(OutputBuffer& buffer, OutputBuffer& other, const char* data, size_t length) {
  if (length == 0) return;
  if (other.length > 0) Flush(other);
  if (buffer.length + length > kOutputBufferCapacity) Flush(buffer);
  if (length >= kOutputBufferCapacity) {
    WriteAll(buffer.which, data, length);
    return;
  }
  memcpy(buffer.bytes + buffer.length, data, length);
  buffer.length += length;
}

void AppendError(const char* data, size_t length) { Append(errorOutput, standardOutput, data, length); }

void StandardOutput(const char* text, size_t length) {
  Append(standardOutput, errorOutput, text, length);
}

bool lineHoldsText = false;

void PlainText(const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      AppendError(text + start, i - start);
      start = i + 1;
    } else {
      lineHoldsText = text[i] != '\n';
    }
  }
  AppendError(text + start, length - start);
}

void PlainMessageStart() {
  if (!lineHoldsText) return;
  AppendError("\n", 1);
  lineHoldsText = false;
}

}  // namespace

const ConsoleDevice windowsPlainConsole = {
    PlainText,
    nullptr,
    StandardOutput,
    FlushBoth,
};

void InstallWindowsConsole() {
  // A console shows the UTF-8 text as it is.
  SetConsoleOutputCP(CP_UTF8);
  progressDisplay = nullptr;
  consolePadsByDisplayWidth = true;
  consoleMessageStart = PlainMessageStart;
  consoleDevice = &windowsPlainConsole;
  lineHoldsText = false;
}

void FlushWindowsConsole() { FlushBoth(); }
