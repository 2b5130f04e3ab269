// Console services: an 80 x 25 text screen with a text window and a cursor,
// and standard output. Coordinates are 1-based. The screen model is kept
// here; a `ConsoleDevice` renders it (a terminal, plain text, a test capture).
#pragma once
#include "platform/capacity.h"
#include "platform/format.h"

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Where the console's effects go. `text` receives the characters written with
// ConsoleWrite/ConsoleFormat in order ("\n" and "\r" included), `screenChanged`
// is told after each change of the model (for the terminal rendering).
// `standardOutput` receives the standard-output bytes. Any may be null.
struct ConsoleDevice {
  void (*text)(const char* text, size_t length) = nullptr;
  void (*screenChanged)() = nullptr;
  void (*standardOutput)(const char* text, size_t length) = nullptr;
  void (*flush)() = nullptr;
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
  // One bit a cell: set once the program has written the cell (text, frame,
  // clearing, scrolling). A rendering that cannot read the screen leaves the
  // other cells as they were.
  uint8_t written[kScreenRows][kScreenColumns / 8];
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
// Ends the current console line when it holds text, so that what follows
// (a closing line, the prompt after the program) starts a line of its own.
void EndConsoleLine();
// Relative to the window; a position outside it is ignored.
void MoveCursor(int column, int row);
// Writes one character at an absolute screen position without moving the
// cursor (the window frame). Plain-text renderings show nothing of it.
void PutScreenChar(int column, int row, unsigned char character);

// 1-based screen coordinates; false outside the screen.
bool CellWritten(int column, int row);

// Standard output that lands on the screen, written as the BIOS teletype
// writes it: at the cursor, wrapping and scrolling across the whole screen
// whatever the window; the cursor is then kept inside the window.
void TeletypeToScreen(const char* text, size_t length);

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

// Long work, for an indicator that the platform may show while it lasts.
// Null where nothing is shown (plain output, the DOS build, the tests' own
// devices), so that the engine's calls cost one test.
struct ProgressDisplay {
  // One more directory entry looked at.
  void (*entry)();
  // A copy: `copied` bytes so far; the call at its start (0 copied) tells
  // the `total`.
  void (*copy)(FileSize copied, FileSize total);
  // The copy is over, whatever its end.
  void (*copyDone)();
};

extern const ProgressDisplay* progressDisplay;

inline bool ProgressShown() { return progressDisplay != nullptr; }
inline void ProgressEntry() {
  if (progressDisplay != nullptr) progressDisplay->entry();
}
inline void ProgressCopy(FileSize copied, FileSize total) {
  if (progressDisplay != nullptr) progressDisplay->copy(copied, total);
}
inline void ProgressCopyDone() {
  if (progressDisplay != nullptr) progressDisplay->copyDone();
}
