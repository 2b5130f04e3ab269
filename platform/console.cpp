// The console: the screen model with its text window and cursor, and the two
// output streams. The device behind `consoleDevice` shows the effects.
#include "platform/console.h"

#include "platform/text.h"

namespace {

constexpr ScreenModel InitialScreen() {
  ScreenModel model = {};
  for (auto& row : model.cells) {
    for (unsigned char& cell : row) cell = ' ';
  }
  model.windowLeft = 1;
  model.windowTop = 1;
  model.windowRight = kScreenColumns;
  model.windowBottom = kScreenRows;
  model.cursorColumn = 1;
  model.cursorRow = 1;
  model.positioned = false;
  return model;
}

enum class Stream : uint8_t { kNone, kConsole, kStandard };

// The stream written last: a write to the other one first has the device
// flush, so both appear in the order written when they share a file.
Stream lastStream = Stream::kNone;

void FlushDevice() {
  if (consoleDevice != nullptr && consoleDevice->flush != nullptr) consoleDevice->flush();
}

void BeginStream(Stream stream) {
  if (lastStream != stream && lastStream != Stream::kNone) FlushDevice();
  lastStream = stream;
}

// Where standard output written onto the screen goes on: the BIOS cursor,
// which only the next drawing of the screen sets to the console's cursor
// again. One text may come in pieces; those follow each other.
bool teletypeGoesOn = false;
int teletypeColumn = 1, teletypeRow = 1;

void NotifyDevice() {
  if (consoleDevice != nullptr && consoleDevice->screenChanged != nullptr) {
    consoleDevice->screenChanged();
  }
}

void NotifyScreenChanged() {
  teletypeGoesOn = false;
  if (consoleDevice != nullptr && consoleDevice->screenChanged != nullptr) {
    consoleDevice->screenChanged();
  }
}

void MarkPositioned() {
  screenModel.positioned = true;
  NotifyScreenChanged();
}

void MarkWritten(int column, int row) {
  screenModel.written[row - 1][(column - 1) / 8] |= (uint8_t)(1u << ((column - 1) % 8));
}

void BlankCells(int row, int left, int right) {
  FillBytes(&screenModel.cells[row - 1][left - 1], ' ', (size_t)(right - left + 1));
  for (int column = left; column <= right; ++column) MarkWritten(column, row);
}

void CopyWritten(int toRow, int fromRow, int left, int right) {
  for (int column = left; column <= right; ++column) {
    if (CellWritten(column, fromRow)) {
      MarkWritten(column, toRow);
    } else {
      screenModel.written[toRow - 1][(column - 1) / 8] &= (uint8_t)~(1u << ((column - 1) % 8));
    }
  }
}

void ScrollWindowUp() {
  ScreenModel& m = screenModel;
  size_t width = (size_t)(m.windowRight - m.windowLeft + 1);
  for (int row = m.windowTop; row < m.windowBottom; ++row) {
    CopyBytes(&m.cells[row - 1][m.windowLeft - 1], &m.cells[row][m.windowLeft - 1], width);
    CopyWritten(row, row + 1, m.windowLeft, m.windowRight);
  }
  BlankCells(m.windowBottom, m.windowLeft, m.windowRight);
}

void CursorDown() {
  if (screenModel.cursorRow < screenModel.windowBottom) {
    ++screenModel.cursorRow;
  } else {
    ScrollWindowUp();
  }
}

// The cursor always lies inside the window: every call that moves the
// window or the cursor keeps it there.
void PutAtCursor(unsigned char c) {
  ScreenModel& m = screenModel;
  if (c == '\n') {
    CursorDown();
  } else if (c == '\r') {
    m.cursorColumn = m.windowLeft;
  } else {
    m.cells[m.cursorRow - 1][m.cursorColumn - 1] = c;
    MarkWritten(m.cursorColumn, m.cursorRow);
    if (++m.cursorColumn > m.windowRight) {
      m.cursorColumn = m.windowLeft;
      CursorDown();
    }
  }
}

void WriteToScreen(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) PutAtCursor((unsigned char)text[i]);
}

void ConsoleText(const char* text, size_t length) {
  WriteToScreen(text, length);
  if (consoleDevice != nullptr && consoleDevice->text != nullptr) consoleDevice->text(text, length);
}

void ConsoleSink(void* context, const char* text, size_t length) {
  *(bool*)context = true;
  ConsoleText(text, length);
}

void StandardText(const char* text, size_t length) {
  if (consoleDevice != nullptr && consoleDevice->standardOutput != nullptr) {
    consoleDevice->standardOutput(text, length);
  }
}

void StandardSink(void*, const char* text, size_t length) { StandardText(text, length); }

}  // namespace

constinit ScreenModel screenModel = InitialScreen();

void ResetScreen() {
  screenModel = InitialScreen();
  teletypeGoesOn = false;
  NotifyScreenChanged();
}

void SetTextWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenColumns || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  screenModel.windowLeft = left;
  screenModel.windowTop = top;
  screenModel.windowRight = right;
  screenModel.windowBottom = bottom;
  // The cursor goes home, as with the DOS console library's window().
  screenModel.cursorColumn = left;
  screenModel.cursorRow = top;
  MarkPositioned();
}

void ClearWindow() {
  ScreenModel& m = screenModel;
  for (int row = m.windowTop; row <= m.windowBottom; ++row) {
    BlankCells(row, m.windowLeft, m.windowRight);
  }
  m.cursorColumn = m.windowLeft;
  m.cursorRow = m.windowTop;
  MarkPositioned();
}

int CursorColumn() { return screenModel.cursorColumn - screenModel.windowLeft + 1; }

void EndConsoleLine() {
  if (CursorColumn() != 1) ConsoleWrite("\n\r");
}
int CursorRow() { return screenModel.cursorRow - screenModel.windowTop + 1; }

void MoveCursor(int column, int row) {
  ScreenModel& m = screenModel;
  if (column < 1 || row < 1 || column > m.windowRight - m.windowLeft + 1 ||
      row > m.windowBottom - m.windowTop + 1) {
    return;
  }
  m.cursorColumn = m.windowLeft + column - 1;
  m.cursorRow = m.windowTop + row - 1;
  MarkPositioned();
}

void PutScreenChar(int column, int row, unsigned char character) {
  if (column < 1 || row < 1 || column > kScreenColumns || row > kScreenRows) return;
  screenModel.cells[row - 1][column - 1] = character;
  MarkWritten(column, row);
  MarkPositioned();
}

bool CellWritten(int column, int row) {
  if (column < 1 || row < 1 || column > kScreenColumns || row > kScreenRows) return false;
  return (screenModel.written[row - 1][(column - 1) / 8] >> ((column - 1) % 8)) & 1u;
}

namespace {

// The teletype scrolls the whole screen, not the window.
void TeletypeLineFeed() {
  ScreenModel& m = screenModel;
  if (m.cursorRow < kScreenRows) {
    ++m.cursorRow;
    return;
  }
  for (int row = 1; row < kScreenRows; ++row) {
    CopyBytes(m.cells[row - 1], m.cells[row], kScreenColumns);
    CopyWritten(row, row + 1, 1, kScreenColumns);
  }
  BlankCells(kScreenRows, 1, kScreenColumns);
}

void TeletypePut(unsigned char c) {
  ScreenModel& m = screenModel;
  m.cells[m.cursorRow - 1][m.cursorColumn - 1] = c;
  MarkWritten(m.cursorColumn, m.cursorRow);
  if (++m.cursorColumn > kScreenColumns) {
    m.cursorColumn = 1;
    TeletypeLineFeed();
  }
}

}  // namespace

void TeletypeToScreen(const char* text, size_t length) {
  ScreenModel& m = screenModel;
  if (teletypeGoesOn) {
    m.cursorColumn = teletypeColumn;
    m.cursorRow = teletypeRow;
  }
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '\n') {
      TeletypeLineFeed();
    } else if (c == '\r') {
      m.cursorColumn = 1;
    } else if (c == '\b') {
      if (m.cursorColumn > 1) --m.cursorColumn;
    } else if (c == '\a') {
      // A beep moves nothing.
    } else if (c == '\t') {
      // DOS expands a tab to the next multiple of eight columns.
      do TeletypePut(' ');
      while ((m.cursorColumn - 1) % 8 != 0);
    } else {
      TeletypePut(c);
    }
  }
  teletypeGoesOn = true;
  teletypeColumn = m.cursorColumn;
  teletypeRow = m.cursorRow;
  // As DOS leaves it: the next console output goes on inside the window.
  if (m.cursorRow < m.windowTop) m.cursorRow = m.windowTop;
  if (m.cursorRow > m.windowBottom) m.cursorRow = m.windowBottom;
  if (m.cursorColumn < m.windowLeft) m.cursorColumn = m.windowLeft;
  if (m.cursorColumn > m.windowRight) m.cursorColumn = m.windowRight;
  NotifyDevice();
}

void ConsoleWrite(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  BeginStream(Stream::kConsole);
  ConsoleText(text, TextLength(text));
  NotifyScreenChanged();
}

void ConsoleWriteFormatted(const char* format, const FormatArg* args, int count) {
  BeginStream(Stream::kConsole);
  bool wrote = false;
  FormatPadded(ConsoleSink, &wrote, format, args, count, consolePadsByDisplayWidth);
  if (wrote) NotifyScreenChanged();
}

void StdoutWrite(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  BeginStream(Stream::kStandard);
  StandardText(text, TextLength(text));
}

void StdoutLine(const char* text) {
  StdoutWrite(text);
  BeginStream(Stream::kStandard);
  StandardText("\n", 1);
}

void StdoutWriteFormatted(const char* format, const FormatArg* args, int count) {
  BeginStream(Stream::kStandard);
  FormatTo(StandardSink, nullptr, format, args, count);
}

void FlushConsole() { FlushDevice(); }

void (*consoleMessageStart)() = nullptr;
bool consolePadsByDisplayWidth = false;

void ConsoleStartMessage() {
  if (consoleMessageStart == nullptr) return;
  BeginStream(Stream::kConsole);
  consoleMessageStart();
}
