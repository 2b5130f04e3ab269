// The rendering of the console's 80 x 25 screen model on a terminal that
// takes cursor-addressing sequences, shared by every platform that has one,
// so that they draw the same bytes: until the program places anything on the
// screen, its text is streamed; from then on the screen is drawn from the
// model, at the terminal's top left, only the cells the program wrote, each
// change as few cells as it takes. A progress indicator shows long work.
#include "platform/terminal/terminal.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

namespace {

void Send(const char* data, size_t length) { terminalPort->write(data, length); }
void Send(const char* text) { Send(text, strlen(text)); }

// Unicode for the code page 437 characters that are not ASCII: the glyphs
// of the control codes, and the upper half.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr uint16_t kDeleteGlyph = 0x2302;
constexpr uint16_t kUpperGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// What the terminal shows, as model cells, and where each came from: a cell
// written by text output may hold part of a UTF-8 name, a cell placed by
// the program (the frame) is code page 437 for certain.
struct TerminalScreen {
  bool rendering;
  bool utf8;
  bool textSinceChange;  // text arrived since the last screenChanged
  // Standard output reaches this terminal too: it lands on the screen model.
  bool standardOnScreen;
  int columns, rows;     // the terminal's size; 0 when unknown
  int lowestDrawn;       // 0-based; -1 before anything is drawn
  unsigned char shown[kScreenRows][kScreenColumns];
  bool placed[kScreenRows][kScreenColumns];
  // Drawn by us: the other cells show whatever was there before the run.
  bool known[kScreenRows][kScreenColumns];
};

TerminalScreen terminal = {false, false, false, false, 0, 0, -1, {}, {}, {}};

void AppendCodePoint(uint32_t code) {
  char bytes[3];
  if (code < 0x80) {
    bytes[0] = (char)code;
    Send(bytes, 1);
  } else if (code < 0x800) {
    bytes[0] = (char)(0xC0 | (code >> 6));
    bytes[1] = (char)(0x80 | (code & 0x3F));
    Send(bytes, 2);
  } else {
    bytes[0] = (char)(0xE0 | (code >> 12));
    bytes[1] = (char)(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = (char)(0x80 | (code & 0x3F));
    Send(bytes, 3);
  }
}

// One code page 437 cell.
void AppendCell(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) {
    char ascii = (char)c;
    Send(&ascii, 1);
  } else if (terminal.utf8) {
    AppendCodePoint(c < 0x20 ? kControlGlyphs[c] : c == 0x7F ? kDeleteGlyph : kUpperGlyphs[c - 0x80]);
  } else if (c == 0xB3 || c == 0xBA) {
    Send("|");
  } else if (c == 0xC4) {
    Send("-");
  } else if (c == 0xCD) {
    Send("=");
  } else if (c > 0xB3 && c <= 0xDA) {
    Send("+");
  } else {
    Send(c == 0 ? " " : "?");
  }
}

// Cells taken by the UTF-8 character that starts at `cells`, or 1 when
// these are code page 437 characters.
int Utf8Length(const unsigned char* cells, const bool* placed, int available) {
  unsigned char lead = cells[0];
  unsigned char low = 0x80, high = 0xBF;
  int length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  if (length > available) return 1;
  for (int i = 0; i < length; ++i) {
    if (placed[i]) return 1;
  }
  for (int i = 1; i < length; ++i) {
    if (cells[i] < low || cells[i] > high) return 1;
    low = 0x80;
    high = 0xBF;
  }
  // C1 controls would act on the terminal.
  if (lead == 0xC2 && cells[1] < 0xA0) return 1;
  return length;
}

// Splits a row into the units it is drawn in: spans[c] is the number of
// cells of the unit that starts at column c, 0 inside one. A unit is one
// cell, except for a word of text (up to a blank or a placed cell) that holds
// UTF-8 characters: the terminal draws those narrower than their bytes, so
// the word is drawn whole, its spare cells blank at its end.
void SegmentRow(const unsigned char* cells, const bool* placed, unsigned char* spans) {
  for (int c = 0; c < kScreenColumns;) {
    int end = c;
    bool multibyte = false;
    while (terminal.utf8 && end < kScreenColumns && cells[end] != ' ' && !placed[end]) {
      int length = Utf8Length(cells + end, placed + end, kScreenColumns - end);
      multibyte = multibyte || length > 1;
      end += length;
    }
    if (!multibyte) end = c + 1;
    spans[c] = (unsigned char)(end - c);
    for (int k = c + 1; k < end; ++k) spans[k] = 0;
    c = end;
  }
}

int CharacterStart(const unsigned char* spans, int column) {
  while (column > 0 && spans[column] == 0) --column;
  return column;
}

int CharacterEnd(const unsigned char* spans, int column) {
  int start = CharacterStart(spans, column);
  return start + spans[start] - 1;
}

// 0-based column and row.
void AppendCursorAddress(int column, int row) {
  char sequence[16];
  int length = snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row + 1, column + 1);
  Send(sequence, (size_t)length);
}

void AppendBlanks(int count) {
  static const char kBlanks[kScreenColumns + 1] =
      "                                                                                ";
  Send(kBlanks, (size_t)count);
}

void DrawCells(int row, int first, int last, const bool* placed, const unsigned char* spans) {
  const unsigned char* cells = screenModel.cells[row];
  if (row > terminal.lowestDrawn) terminal.lowestDrawn = row;
  AppendCursorAddress(first, row);
  for (int c = first; c <= last;) {
    int end = c + spans[c];
    if (end == c + 1) {
      AppendCell(cells[c]);
      ++c;
      continue;
    }
    // A word with UTF-8 characters: blanked, drawn from its start, and the
    // cell after it addressed, whatever width the terminal gave it.
    AppendBlanks(end - c);
    AppendCursorAddress(c, row);
    while (c < end) {
      int length = Utf8Length(cells + c, placed + c, end - c);
      if (length > 1) {
        Send((const char*)cells + c, (size_t)length);
      } else {
        AppendCell(cells[c]);
      }
      c += length;
    }
    if (c <= last) AppendCursorAddress(c, row);
  }
}

// Unchanged cells closer than this to a change are drawn again rather than
// skipped with a cursor address.
constexpr int kSkipDistance = 8;

// `byText`: the change came from text output, not from placing;
// `restoring`: the cells show the model again as it was (after an overlay).
void RedrawRow(int row, bool byText, bool restoring = false) {
  const unsigned char* now = screenModel.cells[row];
  unsigned char* shown = terminal.shown[row];
  bool changed[kScreenColumns];
  bool placedNow[kScreenColumns];
  bool any = false;
  bool drawable[kScreenColumns];
  for (int c = 0; c < kScreenColumns; ++c) {
    drawable[c] = CellWritten(c + 1, row + 1);
    changed[c] = drawable[c] && (!terminal.known[row][c] || now[c] != shown[c]);
    // Text output that scrolls the whole screen moves the frame too.
    bool scrolledFrame = row + 1 < kScreenRows && terminal.placed[row + 1][c] &&
                         terminal.shown[row + 1][c] == now[c];
    placedNow[c] = changed[c] && !restoring ? !byText || scrolledFrame : terminal.placed[row][c];
    any = any || changed[c];
  }
  if (!any) return;
  unsigned char spansBefore[kScreenColumns];
  unsigned char spansNow[kScreenColumns];
  SegmentRow(shown, terminal.placed[row], spansBefore);
  SegmentRow(now, placedNow, spansNow);
  for (int c = 0; c < kScreenColumns;) {
    if (!changed[c]) {
      ++c;
      continue;
    }
    int first = c, last = c;
    // Never across a cell the program left alone: the terminal keeps it.
    for (int k = c + 1; k < kScreenColumns && k - last <= kSkipDistance && drawable[k]; ++k) {
      if (changed[k]) last = k;
    }
    // A changed cell redraws the whole character it belongs to, before and now.
    for (;;) {
      int newFirst = CharacterStart(spansBefore, first);
      int startNow = CharacterStart(spansNow, first);
      if (startNow < newFirst) newFirst = startNow;
      int newLast = CharacterEnd(spansBefore, last);
      int endNow = CharacterEnd(spansNow, last);
      if (endNow > newLast) newLast = endNow;
      if (newFirst == first && newLast == last) break;
      first = newFirst;
      last = newLast;
    }
    DrawCells(row, first, last, placedNow, spansNow);
    for (int k = first; k <= last; ++k) terminal.known[row][k] = true;
    c = last + 1;
  }
  for (int c = 0; c < kScreenColumns; ++c) {
    if (!terminal.known[row][c]) continue;
    shown[c] = now[c];
    terminal.placed[row][c] = placedNow[c];
  }
}

bool RowIsBlank(const unsigned char* cells) {
  for (int c = 0; c < kScreenColumns; ++c) {
    if (cells[c] != ' ') return false;
  }
  return true;
}

// When the window's rows now show what the terminal shows some rows lower,
// the window scrolled: the terminal scrolls those rows too (whole rows, so
// this needs the cells beside the window to match as well, as a frame's do),
// and only the new rows are drawn.
void ScrollLikeWindow() {
  int top = screenModel.windowTop - 1;
  int bottom = screenModel.windowBottom - 1;
  // A terminal scrolls whole rows: only where its rows are the screen's. The
  // cells the program never wrote move along, as they do on the screen.
  if (terminal.columns != 0 && terminal.columns != kScreenColumns) return;
  for (int lines = 1; lines <= bottom - top; ++lines) {
    bool same = true;
    bool content = false;
    for (int row = top; row + lines <= bottom && same; ++row) {
      same = memcmp(screenModel.cells[row], terminal.shown[row + lines], kScreenColumns) == 0;
      content = content || !RowIsBlank(screenModel.cells[row]);
    }
    if (!same || !content) continue;
    char sequence[32];
    int length = snprintf(sequence, sizeof sequence, "\x1b[%d;%dr\x1b[%d;1H", top + 1, bottom + 1,
                          bottom + 1);
    Send(sequence, (size_t)length);
    for (int i = 0; i < lines; ++i) Send("\n");
    Send("\x1b[r");
    for (int row = top; row <= bottom; ++row) {
      if (row + lines <= bottom) {
        memcpy(terminal.shown[row], terminal.shown[row + lines], kScreenColumns);
        memcpy(terminal.placed[row], terminal.placed[row + lines], kScreenColumns * sizeof(bool));
        memcpy(terminal.known[row], terminal.known[row + lines], kScreenColumns * sizeof(bool));
      } else {
        if (row > terminal.lowestDrawn) terminal.lowestDrawn = row;
        memset(terminal.known[row], 1, kScreenColumns * sizeof(bool));
        memset(terminal.shown[row], ' ', kScreenColumns);
        memset(terminal.placed[row], 0, kScreenColumns * sizeof(bool));
      }
    }
    return;
  }
}

void StartRendering() {
  terminal.rendering = true;
  terminal.utf8 = terminalPort->showsUtf8();
  memset(terminal.shown, ' ', sizeof terminal.shown);
  memset(terminal.placed, 0, sizeof terminal.placed);
  // Nothing is cleared: what the program leaves alone keeps what it showed.
  memset(terminal.known, 0, sizeof terminal.known);
  terminal.lowestDrawn = -1;
}

// ---- Progress ----

// Work that has lasted this long shows its progress, refreshed at most this
// often, so a quick run shows nothing and a long one costs little.
constexpr double kProgressDelay = 1.0;
constexpr double kProgressInterval = 0.25;
constexpr size_t kProgressCapacity = 64;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double (*progressClock)() = SteadySeconds;

namespace {

struct ProgressState {
  bool walking;
  unsigned long long entries;
  double walkStart;
  bool copying;
  FileSize copied, total;
  double copyStart;
  double lastDrawn;
  // Where the indicator stands: in streaming, `below` tells whether it is on
  // the line under the cursor; rendering, the screen cells it covers.
  bool shown;
  bool below;
  int row, first, last;  // 0-based screen cells, when rendering
};

ProgressState progress;
// The column of the streamed text on the terminal's line, 0-based.
int streamColumn = 0;

void AppendSequence(const char* format, int value) {
  char sequence[16];
  int length = snprintf(sequence, sizeof sequence, format, value);
  Send(sequence, (size_t)length);
}

void RemoveProgress() {
  if (!progress.shown) return;
  progress.shown = false;
  if (terminal.rendering) {
    for (int c = progress.first; c <= progress.last; ++c) terminal.known[progress.row][c] = false;
    RedrawRow(progress.row, false, true);
    AppendCursorAddress(screenModel.cursorColumn - 1, screenModel.cursorRow - 1);
  } else if (progress.below) {
    Send("\x1b" "7\x1b[B\r\x1b[K\x1b" "8");
  } else {
    Send("\x1b" "7\x1b[K\x1b" "8");
  }
  terminalPort->flush();
}

// Binary units, one decimal.
void FormatBytes(char* text, size_t capacity, double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  if (unit == 0) {
    snprintf(text, capacity, "%.0f B", bytes);
  } else {
    snprintf(text, capacity, "%.1f %s", bytes, kUnits[unit]);
  }
}

void ShowProgress(const char* text, size_t length) {
  if (terminal.rendering) {
    // After the cursor inside the window, else on the row under it, over the
    // window's columns (the frame's edge when the window is full).
    int row = screenModel.cursorRow - 1;
    int first = screenModel.cursorColumn;  // one blank after the cursor
    int last = screenModel.windowRight - 1;
    if (first + (int)length - 1 > last) {
      row = screenModel.cursorRow;
      first = screenModel.windowLeft - 1;
      if (row >= kScreenRows || first + (int)length - 1 > last) return;
    }
    for (int c = first; c < first + (int)length; ++c) {
      if (!CellWritten(c + 1, row + 1)) return;
    }
    progress.row = row;
    progress.first = first;
    progress.last = first + (int)length - 1;
    AppendCursorAddress(first, row);
    Send(text, length);
    AppendCursorAddress(screenModel.cursorColumn - 1, screenModel.cursorRow - 1);
  } else {
    int width = terminal.columns != 0 ? terminal.columns : kScreenColumns;
    int column = streamColumn % width;
    // At the right margin the terminal holds a wrap in suspense, which any
    // cursor movement would lose.
    if (streamColumn > 0 && column == 0) return;
    progress.below = column + 2 + (int)length >= width;
    if (progress.below && (int)length >= width) return;
    if (progress.below) {
      // The next console line goes there anyway ("\n" first): the terminal
      // may scroll early, and the cursor comes back up.
      Send("\n");
      Send(text, length);
      Send("\x1b[K\x1b[A");
      AppendSequence("\x1b[%dG", column + 1);
    } else {
      Send("\x1b" "7  ");
      Send(text, length);
      Send("\x1b[K\x1b" "8");
    }
  }
  progress.shown = true;
  terminalPort->flush();
}

void UpdateProgress() {
  double now = progressClock();
  bool copyLong = progress.copying && now - progress.copyStart >= kProgressDelay;
  bool walkLong = progress.walking && now - progress.walkStart >= kProgressDelay;
  if (!copyLong && !walkLong) return;
  if (progress.shown && now - progress.lastDrawn < kProgressInterval) return;
  progress.lastDrawn = now;
  char text[kProgressCapacity];
  if (copyLong) {
    char done[16], total[16], rate[16];
    FormatBytes(done, sizeof done, (double)progress.copied);
    FormatBytes(total, sizeof total, (double)progress.total);
    double seconds = now - progress.copyStart;
    FormatBytes(rate, sizeof rate, seconds > 0 ? (double)progress.copied / seconds : 0);
    snprintf(text, sizeof text, "%s of %s, %s/s", done, total, rate);
  } else {
    snprintf(text, sizeof text, "%llu entries looked at", progress.entries);
  }
  RemoveProgress();
  ShowProgress(text, strlen(text));
}

void ProgressEntryLookedAt() {
  if (!progress.walking) {
    progress.walking = true;
    progress.walkStart = progressClock();
  }
  ++progress.entries;
  UpdateProgress();
}

void ProgressCopied(FileSize copied, FileSize total) {
  // The total comes with a copy's start; later steps tell only the bytes.
  // Steps of a copy that was not started so (under /Q) show nothing.
  if (!progress.copying && copied != 0) return;
  if (!progress.copying) {
    progress.copying = true;
    progress.copyStart = progressClock();
    progress.total = total;
  }
  progress.copied = copied;
  UpdateProgress();
}

void ProgressCopyOver() {
  progress.copying = false;
  RemoveProgress();
}

// Streamed text moves the terminal's column as it goes.
void TrackStreamColumn(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '\n' || c == '\r') {
      streamColumn = 0;
    } else if (c == '\b') {
      if (streamColumn > 0) --streamColumn;
    } else if (c == '\t') {
      streamColumn = (streamColumn / 8 + 1) * 8;
    } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
      ++streamColumn;
    }
  }
}

void FlushTerminalPort() { terminalPort->flush(); }

void TerminalText(const char* text, size_t length) {
  RemoveProgress();
  terminal.textSinceChange = true;
  if (terminal.rendering) return;  // drawn from the model instead
  TrackStreamColumn(text, length);
  // Streamed as written, "\r" included; other control codes that could
  // command the terminal show as "?".
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    bool harmless = c >= 0x20 || c == '\n' || c == '\r' || c == '\t' || c == '\a' || c == '\b';
    if (!harmless || c == 0x7F) {
      Send(text + start, i - start);
      Send("?");
      start = i + 1;
    }
  }
  Send(text + start, length - start);
}

void TerminalScreenChanged() {
  RemoveProgress();
  bool byText = terminal.textSinceChange;
  terminal.textSinceChange = false;
  if (!screenModel.positioned) {
    terminal.rendering = false;
  } else if (terminal.rendering || terminalPort->addressesCursor()) {
    if (!terminal.rendering) StartRendering();
    if (byText) ScrollLikeWindow();
    for (int row = 0; row < kScreenRows; ++row) RedrawRow(row, byText);
    AppendCursorAddress(screenModel.cursorColumn - 1, screenModel.cursorRow - 1);
  }
  // A terminal shows each change at once.
  terminalPort->flush();
}

// When standard output is this terminal, its bytes land on the screen as
// DOS writes them there: drawn from the model once the screen is rendered.
void TerminalStandardOutput(const char* text, size_t length) {
  RemoveProgress();
  if (!terminal.standardOnScreen) {
    terminalPort->standardOutput(text, length);
    return;
  }
  if (!terminal.rendering) {
    TrackStreamColumn(text, length);
    terminalPort->standardOutput(text, length);
  }
  terminal.textSinceChange = true;
  TeletypeToScreen(text, length);
}

}  // namespace

const ProgressDisplay terminalProgressDisplay = {
    .entry = ProgressEntryLookedAt,
    .copy = ProgressCopied,
    .copyDone = ProgressCopyOver,
};

const ConsoleDevice terminalConsoleDevice = {
    .text = TerminalText,
    .screenChanged = TerminalScreenChanged,
    .standardOutput = TerminalStandardOutput,
    .flush = FlushTerminalPort,
};

void ResetTerminal() {
  progress = ProgressState{};
  streamColumn = 0;
  terminal.standardOnScreen = false;
  terminal.columns = terminal.rows = 0;
}

bool InstallTerminal(bool standardOnScreen) {
  ResetTerminal();
  int columns = 0, rows = 0;
  if (terminalPort->size(&columns, &rows) && columns > 0 && rows > 0) {
    terminal.columns = columns;
    terminal.rows = rows;
  }
  if (terminal.columns != 0 && (terminal.columns < kScreenColumns || terminal.rows < kScreenRows)) {
    return false;
  }
  consoleDevice = &terminalConsoleDevice;
  consolePadsByDisplayWidth = false;
  // A terminal without cursor addressing is only streamed to.
  progressDisplay = terminalPort->addressesCursor() ? &terminalProgressDisplay : nullptr;
  terminal.standardOnScreen = standardOnScreen;
  return true;
}

void FinishTerminal() {
  RemoveProgress();
  if (consoleDevice == &terminalConsoleDevice && terminal.rendering && terminal.lowestDrawn >= 0) {
    // The cursor ends below all that was drawn, so that what follows the
    // run (the shell's prompt) leaves the screen whole.
    int row = screenModel.cursorRow - 1;
    if (row > terminal.lowestDrawn) {
      AppendCursorAddress(screenModel.cursorColumn - 1, row);
    } else if (terminal.lowestDrawn + 1 < (terminal.rows != 0 ? terminal.rows : kScreenRows)) {
      AppendCursorAddress(0, terminal.lowestDrawn + 1);
    } else {
      AppendCursorAddress(0, terminal.lowestDrawn);
      Send("\n");
    }
  }
}
