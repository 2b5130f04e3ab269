// The console devices of the Linux host. Standard output goes to fd 1 byte for
// byte. The console goes to fd 2: as plain text when that is a pipe or a file,
// or, on a terminal, as a rendering of the 80 x 25 screen model once the
// program places anything on the screen itself. A terminal smaller than the
// screen gets the plain text; a larger one shows the screen at its top left
// and nothing beside it is touched. The rendering is the one every platform
// shares (platform/terminal/); the host fills its port.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/host/host.h"
#include "platform/shared/console_streams.h"

namespace {

// A stream whose reader has gone (a closed pipe) takes nothing more: the run
// goes on without it, and no write is tried again.
bool readerGone[3] = {};

void WriteAll(int fd, const char* data, size_t length) {
  if (fd < 3 && readerGone[fd]) return;
  while (length > 0) {
    ssize_t written = write(fd, data, length);
    if (written > 0) {
      data += written;
      length -= (size_t)written;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever started us: wait for room.
      pollfd ready = {fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
    } else {
      if (written < 0 && errno == EPIPE && fd < 3) readerGone[fd] = true;
      return;  // A console that cannot be written has nowhere to report it.
    }
  }
}

// Buffered bytes leave also when the program ends by returning from main.
struct FlushAtExit {
  ~FlushAtExit() { FlushConsoleStreams(); }
} flushAtExit;

// ---- Terminal ----

bool ContainsUtf8(const char* value) {
  for (const char* p = value; *p != '\0'; ++p) {
    char lowered[5] = {};
    for (int i = 0; i < 5 && p[i] != '\0'; ++i) {
      lowered[i] = (p[i] >= 'A' && p[i] <= 'Z') ? (char)(p[i] - 'A' + 'a') : p[i];
    }
    if (memcmp(lowered, "utf-8", 5) == 0 || memcmp(lowered, "utf8", 4) == 0) return true;
  }
  return false;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set decides, as for the C
// library's own character type.
bool LocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') return ContainsUtf8(value);
  }
  return false;
}

bool TerminalCanAddress() {
  const char* term = getenv("TERM");
  return term != nullptr && term[0] != '\0' && strcmp(term, "dumb") != 0;
}

bool TerminalSize(int* columns, int* rows) {
  winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return false;
  *columns = size.ws_col;
  *rows = size.ws_row;
  return true;
}

const TerminalPort hostTerminalPort = {
    .write = AppendConsoleError,
    .flush = FlushConsoleStreams,
    .standardOutput = AppendStandardOutput,
    .size = TerminalSize,
    .showsUtf8 = LocaleIsUtf8,
    .addressesCursor = TerminalCanAddress,
};

}  // namespace

// Standard output byte for byte to fd 1; the console to fd 2. When fd 1 is
// the terminal that shows the screen, its bytes land at the cursor and stay
// until the screen changes under them.
void WriteConsoleStream(ConsoleStream stream, const char* data, size_t length) {
  WriteAll(stream == ConsoleStream::kError ? STDERR_FILENO : STDOUT_FILENO, data, length);
}

const TerminalPort* terminalPort = &hostTerminalPort;

void (*const plainMessageStart)() = PlainConsoleMessageStart;

const ConsoleDevice plainConsoleDevice = {
    .text = PlainConsoleText,
    .standardOutput = AppendStandardOutput,
    .flush = FlushConsoleStreams,
};

void InstallHostConsole() {
  progressDisplay = nullptr;
  // The plain rendering, also on a small terminal, starts each error message
  // on a line of its own and pads by display width; the terminal rendering
  // keeps the model's byte columns itself.
  consolePadsByDisplayWidth = true;
  consoleMessageStart = plainMessageStart;
  ResetPlainConsole();
  ResetTerminal();
  consoleDevice = &plainConsoleDevice;
  if (!isatty(STDERR_FILENO)) return;
  struct stat error, standard;
  bool standardOnScreen = fstat(STDERR_FILENO, &error) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
                          S_ISCHR(standard.st_mode) && standard.st_rdev == error.st_rdev;
  InstallTerminal(standardOnScreen);
}

void FinishConsole() {
  FinishTerminal();
  if (consoleDevice == &plainConsoleDevice) EndPlainConsole();
  FlushConsoleStreams();
}
