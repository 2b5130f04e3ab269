// Console services: an 80 x 25 text screen with a text window and a cursor,
// and standard output. Coordinates are 1-based. The screen model is kept
// here; a `ConsoleDevice` renders it (a terminal, plain text, a test capture).
#pragma once
#include "platform/format.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Where the console's effects go. `text` receives the characters written with
// ConsoleWrite/ConsoleFormat in order ("\n" and "\r" included), `screenChanged`
// is told after each change of the model (for the terminal rendering).
// `standardOutput` receives the standard-output bytes. Any may be null.
struct ConsoleDevice {
  void (*text)(const char* text, size_t length);
  void (*screenChanged)();
  void (*standardOutput)(const char* text, size_t length);
  void (*flush)();
};

extern const ConsoleDevice* consoleDevice;

// The screen model: characters of code page 437, window corners, cursor.
struct ScreenModel {
  unsigned char cells[kScreenRows][kScreenColumns];
  int windowLeft, windowTop, windowRight, windowBottom;  // screen coordinates
  int cursorColumn, cursorRow;                            // screen coordinates
  // Set by the first window, cursor move, clear or PutScreenChar (ResetScreen
  // clears it): a rendering that streams text until then draws the screen.
  bool positioned;
};

extern ScreenModel screenModel;

// Blank screen, full window, cursor at (1, 1).
void ResetScreen();

// Corners in screen coordinates, inclusive; invalid corners are ignored.
void SetTextWindow(int left, int top, int right, int bottom);
// Blanks the window, cursor to its top-left corner.
void ClearWindow();
// Cursor position relative to the window.
int CursorColumn();
int CursorRow();
// Relative to the window; a position outside it is ignored.
void MoveCursor(int column, int row);
// Writes one character at an absolute screen position without moving the
// cursor (the window frame). Plain-text renderings show nothing of it.
void PutScreenChar(int column, int row, unsigned char character);

// Console output at the cursor: "\n" one row down in the same column, "\r" to
// the window's left column, wrapping and scrolling inside the window.
void ConsoleWrite(const char* text);
void ConsoleWriteFormatted(const char* format, const FormatArg* args, int count);
template <typename... Args>
void ConsoleFormat(const char* format, Args... args) {
  const FormatArg list[] = {MakeFormatArg(args)..., {FormatArg::kNumber, 0, nullptr}};
  ConsoleWriteFormatted(format, list, (int)sizeof...(Args));
}

// Standard output: the bytes exactly as given.
void StdoutWrite(const char* text);
// The text followed by one newline.
void StdoutLine(const char* text);
void StdoutWriteFormatted(const char* format, const FormatArg* args, int count);
template <typename... Args>
void StdoutFormat(const char* format, Args... args) {
  const FormatArg list[] = {MakeFormatArg(args)..., {FormatArg::kNumber, 0, nullptr}};
  StdoutWriteFormatted(format, list, (int)sizeof...(Args));
}

// Hands everything written so far to the device.
void FlushConsole();

// Set where the console shows UTF-8 text as a stream of its own (the host's
// plain rendering): fields of console output are padded by display width so
// that report columns line up. Standard output always pads by bytes.
extern bool consolePadsByDisplayWidth;

// Called before each error message. The host's plain rendering starts a line
// there when the current one holds text, so that a log has one message per
// line; the screen model is unchanged. Null where nothing is to be done.
extern void (*consoleMessageStart)();
// Marks the start of an error message (see consoleMessageStart).
void ConsoleStartMessage();
