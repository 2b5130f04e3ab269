// The console of Windows: standard error. On a console of at least 80 x 25
// the screen is drawn by the rendering the Linux host's terminals get
// (platform/terminal/), in virtual-terminal sequences; where the console
// cannot take those, the few sequences that rendering uses are carried out
// by the console API instead. A smaller console, or standard error
// redirected, gets plain text lines (every "\r" dropped, one error message a
// line). Standard output goes byte for byte through WriteFile, so that the
// C library turns no "\n" into "\r\n".
#include <string.h>

#include "platform/shared/console_streams.h"
#include "platform/terminal/terminal.h"
#include "platform/windows/windows_platform.h"

namespace {

// The most bytes converted to UTF-16 at a time.
constexpr size_t kOutputBufferCapacity = 8192;

// Standard error when it is a console, else null; and how it was found.
HANDLE errorConsole = nullptr;
DWORD savedMode = 0;
UINT savedCodePage = 0;
// Virtual-terminal processing could not be turned on.
bool drawnByApi = false;

// ---- UTF-8 onto the console ----

// A console takes UTF-16: WriteFile of UTF-8 depends on the code page and,
// on older systems, breaks a character split between two writes. The bytes
// of a character not yet complete wait for the next write.
char pendingUtf8[4];
size_t pendingLength = 0;

// How many of the last bytes begin a character that has not all arrived.
size_t IncompleteTail(const char* data, size_t length) {
  for (size_t back = 1; back <= 3 && back <= length; ++back) {
    unsigned char c = (unsigned char)data[length - back];
    if ((c & 0xC0) == 0x80) continue;
    size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return needed > back ? back : 0;
  }
  return 0;
}

void WriteWide(const wchar_t* text, size_t length) {
  while (length > 0) {
    DWORD written = 0;
    DWORD chunk = length > 4096 ? 4096 : (DWORD)length;
    if (!WriteConsoleW(errorConsole, text, chunk, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

// The UTF-8 bytes in UTF-16 (invalid ones as U+FFFD), with what waited.
size_t ToWide(const char* data, size_t length, wchar_t* wide, size_t capacity) {
  char joined[kOutputBufferCapacity + 4];
  if (pendingLength + length > sizeof joined) return 0;
  memcpy(joined, pendingUtf8, pendingLength);
  memcpy(joined + pendingLength, data, length);
  size_t total = pendingLength + length;
  size_t tail = IncompleteTail(joined, total);
  memcpy(pendingUtf8, joined + total - tail, tail);
  pendingLength = tail;
  if (total == tail) return 0;
  int count = MultiByteToWideChar(CP_UTF8, 0, joined, (int)(total - tail), wide, (int)capacity);
  return count > 0 ? (size_t)count : 0;
}

void WriteUtf8(const char* data, size_t length) {
  wchar_t wide[kOutputBufferCapacity + 4];
  while (length > 0) {
    size_t chunk = length > kOutputBufferCapacity ? kOutputBufferCapacity : length;
    WriteWide(wide, ToWide(data, chunk, wide, sizeof wide / sizeof wide[0]));
    data += chunk;
    length -= chunk;
  }
}

// ---- The sequences carried out by the console API ----

// The rendering uses only these: CSI row;col H, CSI top;bottom r and CSI r
// (a scrolling region, which "\n" at its bottom scrolls), CSI K, CSI A,
// CSI B, CSI col G, ESC 7 and ESC 8. Its cells arrive as text; other
// control characters are the console's own.
struct ApiState {
  char sequence[32];  // an escape sequence not yet complete
  size_t sequenceLength;
  int regionTop, regionBottom;  // 0-based rows of the window; -1: none
  COORD saved;
  // Text ended in the last column: the next text starts a line, as a
  // terminal's held wrap does; anything that moves the cursor drops it.
  bool wrapHeld;
};

ApiState api = {{}, 0, -1, -1, {0, 0}, false};

bool ScreenInfo(CONSOLE_SCREEN_BUFFER_INFO* info) {
  return GetConsoleScreenBufferInfo(errorConsole, info) != 0;
}

void CursorTo(SHORT column, SHORT row) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(&info)) return;
  if (column > info.srWindow.Right) column = info.srWindow.Right;
  if (column < 0) column = 0;
  if (row > info.srWindow.Bottom) row = info.srWindow.Bottom;
  if (row < info.srWindow.Top) row = info.srWindow.Top;
  SetConsoleCursorPosition(errorConsole, COORD{column, row});
}

void EraseToEnd() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(&info)) return;
  DWORD count = (DWORD)(info.srWindow.Right - info.dwCursorPosition.X + 1), done = 0;
  FillConsoleOutputCharacterW(errorConsole, L' ', count, info.dwCursorPosition, &done);
}

void LineFeed() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (api.regionTop < 0 || !ScreenInfo(&info)) {
    WriteWide(L"\n", 1);
    return;
  }
  SHORT bottom = (SHORT)(info.srWindow.Top + api.regionBottom);
  if (info.dwCursorPosition.Y < bottom) {
    SetConsoleCursorPosition(errorConsole, COORD{0, (SHORT)(info.dwCursorPosition.Y + 1)});
    return;
  }
  SMALL_RECT moved = {info.srWindow.Left, (SHORT)(info.srWindow.Top + api.regionTop + 1),
                      info.srWindow.Right, bottom};
  SMALL_RECT clip = {info.srWindow.Left, (SHORT)(info.srWindow.Top + api.regionTop),
                     info.srWindow.Right, bottom};
  CHAR_INFO blank = {};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = info.wAttributes;
  ScrollConsoleScreenBufferW(errorConsole, &moved, &clip,
                             COORD{info.srWindow.Left, (SHORT)(moved.Top - 1)}, &blank);
  SetConsoleCursorPosition(errorConsole, COORD{0, bottom});
}

int Parameter(const char* text, size_t length, int index, int otherwise) {
  int value = 0, current = 0;
  bool any = false;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == ';') {
      if (current == index) return any ? value : otherwise;
      ++current;
      value = 0;
      any = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      any = true;
    }
  }
  return current == index && any ? value : otherwise;
}

// A whole sequence: ESC and the bytes after it.
void CarryOutSequence(const char* sequence, size_t length) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(&info)) return;
  SHORT top = info.srWindow.Top, left = info.srWindow.Left;
  COORD at = info.dwCursorPosition;
  api.wrapHeld = false;
  if (length == 2 && sequence[1] == '7') {
    api.saved = at;
    return;
  }
  if (length == 2 && sequence[1] == '8') {
    SetConsoleCursorPosition(errorConsole, api.saved);
    return;
  }
  if (length < 3 || sequence[1] != '[') return;
  const char* parameters = sequence + 2;
  size_t count = length - 3;
  switch (sequence[length - 1]) {
    case 'H':
      CursorTo((SHORT)(left + Parameter(parameters, count, 1, 1) - 1),
               (SHORT)(top + Parameter(parameters, count, 0, 1) - 1));
      break;
    case 'r':
      if (count == 0) {
        api.regionTop = api.regionBottom = -1;
      } else {
        api.regionTop = Parameter(parameters, count, 0, 1) - 1;
        api.regionBottom = Parameter(parameters, count, 1, info.srWindow.Bottom - top + 1) - 1;
      }
      CursorTo(left, top);
      break;
    case 'K':
      EraseToEnd();
      break;
    case 'A':
      CursorTo(at.X, (SHORT)(at.Y - Parameter(parameters, count, 0, 1)));
      break;
    case 'B':
      CursorTo(at.X, (SHORT)(at.Y + Parameter(parameters, count, 0, 1)));
      break;
    case 'G':
      CursorTo((SHORT)(left + Parameter(parameters, count, 0, 1) - 1), at.Y);
      break;
    default:
      break;
  }
}

// Printable text at the cursor. Where it fits on the row it is put into the
// cells, the cursor after it (at the last column it stays there, as a
// terminal holds its wrap): the console's own writing would wrap or scroll
// at once. Elsewhere the console writes it as it writes any text.
void CarryOutText(const char* data, size_t length) {
  wchar_t wide[kOutputBufferCapacity + 4];
  size_t count = ToWide(data, length, wide, sizeof wide / sizeof wide[0]);
  if (count == 0) return;
  if (api.wrapHeld) {
    api.wrapHeld = false;
    LineFeed();
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ScreenInfo(&info)) return;
  COORD at = info.dwCursorPosition;
  if (at.X + (int)count - 1 > info.srWindow.Right) {
    WriteWide(wide, count);
    return;
  }
  DWORD written = 0;
  WriteConsoleOutputCharacterW(errorConsole, wide, (DWORD)count, at, &written);
  SHORT next = (SHORT)(at.X + (SHORT)count);
  api.wrapHeld = next > info.srWindow.Right;
  SetConsoleCursorPosition(errorConsole, COORD{api.wrapHeld ? info.srWindow.Right : next, at.Y});
}

void CarryOut(const char* data, size_t length) {
  size_t start = 0;
  // In pieces that fit the conversion's buffer.
  auto textUpTo = [&](size_t end) {
    for (size_t from = start; from < end; from += kOutputBufferCapacity / 2) {
      size_t piece = end - from < kOutputBufferCapacity / 2 ? end - from : kOutputBufferCapacity / 2;
      CarryOutText(data + from, piece);
    }
  };
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)data[i];
    if (api.sequenceLength > 0) {
      if (api.sequenceLength < sizeof api.sequence) api.sequence[api.sequenceLength++] = (char)c;
      bool ends = (api.sequenceLength == 2 && c != '[') || (api.sequenceLength > 2 && c >= 0x40);
      if (ends) {
        CarryOutSequence(api.sequence, api.sequenceLength);
        api.sequenceLength = 0;
      }
      start = i + 1;
    } else if (c == 0x1B) {
      textUpTo(i);
      api.sequence[0] = (char)c;
      api.sequenceLength = 1;
      start = i + 1;
    } else if (c < 0x20) {
      textUpTo(i);
      api.wrapHeld = false;
      if (c == '\n') {
        LineFeed();
      } else {
        wchar_t control = (wchar_t)c;
        WriteWide(&control, 1);
      }
      start = i + 1;
    }
  }
  textUpTo(length);
}

// ---- The two streams ----

void WriteAll(DWORD which, const char* data, size_t length) {
  if (which == STD_ERROR_HANDLE && errorConsole != nullptr) {
    if (drawnByApi) {
      CarryOut(data, length);
    } else {
      WriteUtf8(data, length);
    }
    return;
  }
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

// ---- The console as the rendering's terminal ----

bool ConsoleSize(int* columns, int* rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (errorConsole == nullptr || !ScreenInfo(&info)) return false;
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  *rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return true;
}

// The text reaches the console in UTF-16 whatever its code page.
bool ShowsUtf8() { return true; }
// Both ways of drawing address the cursor.
bool AddressesCursor() { return true; }

const TerminalPort windowsTerminalPort = {
    .write = AppendConsoleError,
    .flush = FlushConsoleStreams,
    .standardOutput = AppendStandardOutput,
    .size = ConsoleSize,
    .showsUtf8 = ShowsUtf8,
    .addressesCursor = AddressesCursor,
};

// Wine's console takes the flag for virtual-terminal processing but passes
// the sequences to its terminal as they are while it counts their bytes as
// text, so that its own updates land elsewhere: there the API draws.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void WriteConsoleStream(ConsoleStream stream, const char* data, size_t length) {
  WriteAll(stream == ConsoleStream::kError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, data, length);
}

const TerminalPort* terminalPort = &windowsTerminalPort;

const ConsoleDevice windowsPlainConsole = {
    .text = PlainConsoleText,
    .standardOutput = AppendStandardOutput,
    .flush = FlushConsoleStreams,
};

void InstallWindowsConsole() {
  progressDisplay = nullptr;
  consolePadsByDisplayWidth = true;
  consoleMessageStart = PlainConsoleMessageStart;
  consoleDevice = &windowsPlainConsole;
  ResetPlainConsole();
  ResetTerminal();
  // A console shows standard output's UTF-8 as it is.
  savedCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  const bool onConsole = error != nullptr && error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode);
  // Redirected to a file or a pipe, the text is a Windows text file's.
  SetPlainLineEnd(onConsole ? "\n" : "\r\n");
  if (!onConsole) return;
  errorConsole = error;
  savedMode = mode;
  drawnByApi = UnderWine() || !SetConsoleMode(error, mode | ENABLE_PROCESSED_OUTPUT |
                                                           ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  // A process has one console: standard output that is a console is this one.
  DWORD standardMode = 0;
  HANDLE standard = GetStdHandle(STD_OUTPUT_HANDLE);
  bool standardOnScreen = standard != nullptr && standard != INVALID_HANDLE_VALUE &&
                          GetConsoleMode(standard, &standardMode) != 0;
  // A console smaller than the screen keeps the plain text.
  InstallTerminal(standardOnScreen);
}

void FlushWindowsConsole() {
  FinishTerminal();
  if (consoleDevice == &windowsPlainConsole) EndPlainConsole();
  FlushConsoleStreams();
  if (errorConsole != nullptr) SetConsoleMode(errorConsole, savedMode);
  if (savedCodePage != 0) SetConsoleOutputCP(savedCodePage);
}
