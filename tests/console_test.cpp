#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host/host.h"

namespace {

// ---- Helpers ----

std::string Row(int row) {
  return std::string((const char*)screenModel.cells[row - 1], kScreenColumns);
}

// Columns `left` to `right` of a row, 1-based and inclusive.
std::string Cells(int row, int left, int right) { return Row(row).substr(left - 1, right - left + 1); }

std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

void FillScreen(unsigned char c) {
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) PutScreenChar(column, row, c);
  }
}

struct Window {
  int left, top, right, bottom;
};

Window CurrentWindow() {
  return {screenModel.windowLeft, screenModel.windowTop, screenModel.windowRight,
          screenModel.windowBottom};
}

bool operator==(const Window& a, const Window& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What a test device saw. The two streams are held back until a flush, as a
// buffering device would, so `delivered` shows the order the core ensures.
struct Capture {
  std::string text;
  std::string standard;
  int changes = 0;
  int textAtLastChange = 0;
  std::string pendingText, pendingStandard, delivered;
};
Capture capture;

const ConsoleDevice captureDevice = {
    .text = [](const char* text, size_t length) {
      capture.text.append(text, length);
      capture.pendingText.append(text, length);
    },
    .screenChanged = [] {
      ++capture.changes;
      capture.textAtLastChange = (int)capture.text.size();
    },
    .standardOutput = [](const char* text, size_t length) {
      capture.standard.append(text, length);
      capture.pendingStandard.append(text, length);
    },
    .flush = [] {
      capture.delivered += capture.pendingText + capture.pendingStandard;
      capture.pendingText.clear();
      capture.pendingStandard.clear();
    },
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDevice_ = consoleDevice;
    capture = Capture();
    consoleDevice = &captureDevice;
    ResetScreen();
  }
  void TearDown() override {
    FlushConsole();
    consoleDevice = savedDevice_;
    ResetScreen();
  }

 private:
  const ConsoleDevice* savedDevice_ = nullptr;
};

// The driver's window mode: the frame around `lines` rows, the banner, then
// the text window inside the frame, cleared.
void DrawFrameAndBanner(int lines) {
  PutScreenChar(1, 3, 0xDA);
  for (int column = 2; column <= 79; ++column) PutScreenChar(column, 3, 0xC4);
  PutScreenChar(80, 3, 0xBF);
  for (int i = 1; i <= lines; ++i) {
    PutScreenChar(1, i + 3, 0xB3);
    PutScreenChar(80, i + 3, 0xB3);
  }
  PutScreenChar(1, lines + 4, 0xC0);
  for (int column = 2; column <= 79; ++column) PutScreenChar(column, lines + 4, 0xC4);
  PutScreenChar(80, lines + 4, 0xD9);
  MoveCursor(1, 1);
  ConsoleWrite("\n\rSynmir v1.3. Test build\n\r");
  SetTextWindow(2, 4, 79, lines + 3);
  ClearWindow();
}

std::string ReportLine(const char* left, const char* right) {
  char line[200];
  FormatText(line, sizeof line, "    %-32s   -+->  %32s", left, right);
  return line;
}

void WriteReportLines(int first, int last) {
  for (int i = first; i <= last; ++i) {
    char name[16];
    FormatText(name, sizeof name, "file%02d.txt", i);
    ConsoleFormat("\n\r    %-32s   -+->  %32s", name, name);
  }
}

std::string NumberedReportLine(int i) {
  char name[16];
  FormatText(name, sizeof name, "file%02d.txt", i);
  return ReportLine(name, name);
}

// ---- The screen model ----

TEST_F(ConsoleTest, ResetGivesABlankFullScreen) {
  SetTextWindow(3, 2, 7, 4);
  ConsoleWrite("abc");
  ResetScreen();
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(Row(row), std::string(80, ' '));
  EXPECT_TRUE(CurrentWindow() == (Window{1, 1, 80, 25}));
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_FALSE(screenModel.positioned);
}

TEST_F(ConsoleTest, TextWrapsAtTheWindowsRightEdge) {
  SetTextWindow(3, 2, 7, 4);
  ConsoleWrite("abcdefgh");
  EXPECT_EQ(Cells(2, 2, 8), " abcde ");
  EXPECT_EQ(Cells(3, 2, 8), " fgh   ");
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 2);
  // Filling the last column wraps at once.
  ConsoleWrite("ij");
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ConsoleTest, ScrollingMovesOnlyTheWindow) {
  FillScreen('.');
  SetTextWindow(3, 2, 7, 4);
  ConsoleWrite("\rA\n\rB\n\rC\n\rD");
  EXPECT_EQ(Row(1), std::string(80, '.'));
  EXPECT_EQ(Row(2), "..B...." + std::string(73, '.'));
  EXPECT_EQ(Row(3), "..C...." + std::string(73, '.'));
  EXPECT_EQ(Row(4), "..D    " + std::string(73, '.'));
  EXPECT_EQ(Row(5), std::string(80, '.'));
  EXPECT_EQ(CursorColumn(), 2);
  EXPECT_EQ(CursorRow(), 3);
  // Wrapping past the bottom-right cell scrolls as well.
  ConsoleWrite("1234");
  EXPECT_EQ(Cells(3, 3, 7), "D1234");
  EXPECT_EQ(Cells(4, 3, 7), "     ");
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ConsoleTest, NewlineKeepsTheColumnAndReturnGoesToTheLeftEdge) {
  SetTextWindow(11, 6, 30, 10);
  ConsoleWrite("ab\ncd");
  EXPECT_EQ(Cells(6, 11, 14), "ab  ");
  EXPECT_EQ(Cells(7, 11, 14), "  cd");
  EXPECT_EQ(CursorColumn(), 5);
  EXPECT_EQ(CursorRow(), 2);
  ConsoleWrite("\rX");
  EXPECT_EQ(Cells(7, 10, 14), " X cd");
  EXPECT_EQ(CursorColumn(), 2);
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(ConsoleTest, InvalidWindowCornersAreIgnored) {
  SetTextWindow(2, 4, 79, 13);
  MoveCursor(5, 3);
  const Window invalid[] = {
      {0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
      {10, 5, 9, 6},  {5, 10, 6, 9},  {-3, 2, 4, 5},  {81, 1, 82, 2},
  };
  for (const Window& w : invalid) {
    SetTextWindow(w.left, w.top, w.right, w.bottom);
    EXPECT_TRUE(CurrentWindow() == (Window{2, 4, 79, 13}))
        << w.left << "," << w.top << "," << w.right << "," << w.bottom;
    EXPECT_EQ(CursorColumn(), 5);
    EXPECT_EQ(CursorRow(), 3);
  }
  // One cell is a window; setting one puts the cursor in its corner.
  SetTextWindow(80, 25, 80, 25);
  EXPECT_TRUE(CurrentWindow() == (Window{80, 25, 80, 25}));
  EXPECT_EQ(screenModel.cursorColumn, 80);
  EXPECT_EQ(screenModel.cursorRow, 25);
}

TEST_F(ConsoleTest, MovesOutsideTheWindowAreIgnored) {
  SetTextWindow(2, 4, 79, 13);
  MoveCursor(78, 10);
  EXPECT_EQ(screenModel.cursorColumn, 79);
  EXPECT_EQ(screenModel.cursorRow, 13);
  const int outside[][2] = {{0, 1}, {1, 0}, {79, 1}, {1, 11}, {-1, 5}, {80, 25}};
  for (const auto& position : outside) {
    MoveCursor(position[0], position[1]);
    EXPECT_EQ(CursorColumn(), 78) << position[0] << "," << position[1];
    EXPECT_EQ(CursorRow(), 10) << position[0] << "," << position[1];
  }
}

TEST_F(ConsoleTest, ClearBlanksOnlyTheWindow) {
  FillScreen('x');
  SetTextWindow(3, 2, 7, 4);
  MoveCursor(4, 2);
  ClearWindow();
  EXPECT_EQ(Row(1), std::string(80, 'x'));
  for (int row = 2; row <= 4; ++row) EXPECT_EQ(Row(row), "xx     " + std::string(73, 'x'));
  EXPECT_EQ(Row(5), std::string(80, 'x'));
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
}

TEST_F(ConsoleTest, PutScreenCharIsAbsoluteAndLeavesTheCursor) {
  SetTextWindow(11, 6, 30, 10);
  MoveCursor(4, 2);
  PutScreenChar(1, 1, 0xDA);
  PutScreenChar(80, 25, 'z');
  PutScreenChar(0, 1, 'q');
  PutScreenChar(81, 1, 'q');
  PutScreenChar(1, 26, 'q');
  EXPECT_EQ(Row(1), "\xDA" + std::string(79, ' '));
  EXPECT_EQ(Row(25), std::string(79, ' ') + "z");
  EXPECT_EQ(CursorColumn(), 4);
  EXPECT_EQ(CursorRow(), 2);
}

TEST_F(ConsoleTest, OnlyPlacingMarksTheScreenPositioned) {
  ConsoleWrite("\n\rtext");
  ConsoleFormat("%d", 1);
  SetTextWindow(0, 0, 0, 0);
  MoveCursor(0, 1);
  EXPECT_FALSE(screenModel.positioned);
  PutScreenChar(1, 1, 'x');
  EXPECT_TRUE(screenModel.positioned);
}

TEST_F(ConsoleTest, FrameOfATenLineWindowAndTheEndOfTheRun) {
  DrawFrameAndBanner(10);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  WriteReportLines(1, 15);
  ConsoleFormat("\n\r\n\r# Files copied  : %d", 15);

  const std::string top = "\xDA" + std::string(78, '\xC4') + "\xBF";
  const std::string bottom = "\xC0" + std::string(78, '\xC4') + "\xD9";
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(Row(2), Padded("Synmir v1.3. Test build", 80));
  EXPECT_EQ(Row(3), top);
  EXPECT_EQ(Row(14), bottom);
  for (int row = 4; row <= 13; ++row) {
    EXPECT_EQ(Cells(row, 1, 1), "\xB3");
    EXPECT_EQ(Cells(row, 80, 80), "\xB3");
  }
  // Lines 8 to 15 are left, then an empty line and the summary.
  for (int row = 4; row <= 11; ++row) {
    EXPECT_EQ(Cells(row, 2, 79), Padded(NumberedReportLine(row + 4), 78)) << "row " << row;
  }
  EXPECT_EQ(Cells(12, 2, 79), std::string(78, ' '));
  EXPECT_EQ(Cells(13, 2, 79), Padded("# Files copied  : 15", 78));
  EXPECT_EQ(Row(15), std::string(80, ' '));

  // The end of the run: the whole screen again, the cursor below the frame.
  SetTextWindow(1, 1, 80, 25);
  MoveCursor(1, 14);
  ConsoleWrite("\n\r");
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 15);
  EXPECT_EQ(Row(14), bottom);
}

// ---- What the device receives ----

TEST_F(ConsoleTest, DeviceReceivesTheTextAsWrittenAndEachChange) {
  capture.changes = 0;
  ConsoleWrite("\n\rab");
  EXPECT_EQ(capture.changes, 1);
  ConsoleFormat("%d%s%c", 5, "\r\n", 'z');
  EXPECT_EQ(capture.text, "\n\rab5\r\nz");
  EXPECT_EQ(capture.changes, 2);
  EXPECT_EQ(capture.textAtLastChange, (int)capture.text.size());
  SetTextWindow(2, 2, 10, 10);
  MoveCursor(2, 2);
  ClearWindow();
  PutScreenChar(1, 1, 'x');
  EXPECT_EQ(capture.changes, 6);
  ConsoleWrite("");
  ConsoleFormat("");
  EXPECT_EQ(capture.changes, 6);
  EXPECT_EQ(capture.standard, "");
}

TEST_F(ConsoleTest, StandardOutputGetsTheBytesExactly) {
  StdoutWrite("a\r\n");
  StdoutLine("line");
  StdoutLine("");
  StdoutFormat("%c%02X%d%s", 'x', 0x89FF, -1, "\r");
  EXPECT_EQ(capture.standard, "a\r\nline\n\nx89FF-1\r");
  EXPECT_EQ(capture.text, "");
  EXPECT_EQ(Row(1), std::string(80, ' '));
}

TEST_F(ConsoleTest, AWriteToOneStreamFirstFlushesTheOther) {
  ConsoleWrite("a");
  ConsoleWrite("b");
  StdoutWrite("1");
  StdoutFormat("%d", 2);
  ConsoleFormat("%s", "c");
  StdoutLine("3");
  ConsoleWrite("d");
  FlushConsole();
  EXPECT_EQ(capture.delivered, "ab12c3\nd");
}

TEST_F(ConsoleTest, DeviceWithoutCallbacksIsSafe) {
  const ConsoleDevice empty = {};
  consoleDevice = &empty;
  ConsoleWrite("x");
  StdoutFormat("%d", 1);
  PutScreenChar(3, 1, 'y');
  FlushConsole();
  consoleDevice = nullptr;
  ConsoleWrite("z");
  StdoutLine("w");
  FlushConsole();
  EXPECT_EQ(Cells(1, 1, 3), "xzy");
}

// ---- The host devices ----

struct Output {
  std::string error;
  std::string standard;
};

std::string ReadAll(FILE* file) {
  std::string content;
  rewind(file);
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  return content;
}

// Runs `body` with fd 2 and fd 1 on temp files (one file for both when
// `shared`) and returns what reached them. No assertions inside `body`: its
// own output would land in the files.
Output CaptureFds(const std::function<void()>& body, bool shared = false) {
  fflush(stdout);
  fflush(stderr);
  FILE* errorFile = tmpfile();
  FILE* standardFile = shared ? errorFile : tmpfile();
  int savedError = dup(STDERR_FILENO);
  int savedStandard = dup(STDOUT_FILENO);
  dup2(fileno(errorFile), STDERR_FILENO);
  dup2(fileno(standardFile), STDOUT_FILENO);
  body();
  FlushConsole();
  dup2(savedError, STDERR_FILENO);
  dup2(savedStandard, STDOUT_FILENO);
  close(savedError);
  close(savedStandard);
  Output output;
  output.error = ReadAll(errorFile);
  if (!shared) output.standard = ReadAll(standardFile);
  fclose(errorFile);
  if (!shared) fclose(standardFile);
  return output;
}

TEST_F(ConsoleTest, PlainDeviceWritesCleanLinesAndNoFrame) {
  Output output = CaptureFds([] {
    consoleDevice = &plainConsoleDevice;
    ConsoleWrite("\n\rSynmir v1.3. Test build\n\r");
    DrawFrameAndBanner(10);
    ConsoleFormat("\n\r    %-3d%s\r", 7, "x");
    StdoutWrite("usage\r\n");
    StdoutLine("more");
  });
  EXPECT_EQ(output.error,
            "\nSynmir v1.3. Test build\n"
            "\nSynmir v1.3. Test build\n"
            "\n    7  x");
  EXPECT_EQ(output.standard, "usage\r\nmore\n");
}

TEST_F(ConsoleTest, PlainDeviceKeepsTheOrderOfBothStreamsInOneFile) {
  std::string expected;
  Output output = CaptureFds(
      [&expected] {
        consoleDevice = &plainConsoleDevice;
        // Enough to pass through the buffers many times over.
        std::string line = "\n\r" + std::string(97, 'c');
        for (int i = 0; i < 2000; ++i) {
          ConsoleWrite(line.c_str());
          expected += "\n" + std::string(97, 'c');
          if (i % 7 == 0) {
            StdoutFormat("s%d\r\n", i);
            expected += "s" + std::to_string(i) + "\r\n";
          }
        }
        std::string big(20000, 'b');
        StdoutWrite(big.c_str());
        ConsoleWrite("\n\rend");
        expected += big + "\nend";
      },
      true);
  EXPECT_EQ(output.error.size(), expected.size());
  EXPECT_TRUE(output.error == expected);
}

// Sets environment variables for one test and puts them back after.
class EnvironmentOverride {
 public:
  EnvironmentOverride(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name);
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~EnvironmentOverride() {
    for (const Saved& s : saved_) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        unsetenv(s.name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// A terminal just able enough for what the terminal device sends: cursor
// addressing, clearing, a scrolling region, line feeds and UTF-8 text (one
// column per character). Anything else fails the test.
struct TerminalEmulator {
  std::vector<std::vector<std::string>> cells =
      std::vector<std::vector<std::string>>(25, std::vector<std::string>(80, " "));
  int row = 0, column = 0, top = 0, bottom = 24;
  bool pendingWrap = false;
  int clears = 0;

  void LineFeed() {
    if (row == bottom) {
      for (int r = top; r < bottom; ++r) cells[r] = cells[r + 1];
      cells[bottom] = std::vector<std::string>(80, " ");
    } else if (row < 24) {
      ++row;
    }
  }

  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      unsigned char c = (unsigned char)bytes[i];
      if (c == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        size_t end = i + 2;
        while (end < bytes.size() && (isdigit((unsigned char)bytes[end]) || bytes[end] == ';')) ++end;
        ASSERT_LT(end, bytes.size());
        std::vector<int> params;
        std::string text = bytes.substr(i + 2, end - i - 2);
        size_t start = 0;
        while (!text.empty() && start <= text.size()) {
          size_t semicolon = text.find(';', start);
          if (semicolon == std::string::npos) semicolon = text.size();
          params.push_back(atoi(text.substr(start, semicolon - start).c_str()));
          start = semicolon + 1;
        }
        char final = bytes[end];
        pendingWrap = false;
        if (final == 'H') {
          row = params.size() > 0 && params[0] > 0 ? params[0] - 1 : 0;
          column = params.size() > 1 && params[1] > 0 ? params[1] - 1 : 0;
          row = std::min(row, 24);
          column = std::min(column, 79);
        } else if (final == 'J' && params == std::vector<int>{2}) {
          cells.assign(25, std::vector<std::string>(80, " "));
          ++clears;
        } else if (final == 'r') {
          top = params.size() == 2 ? params[0] - 1 : 0;
          bottom = params.size() == 2 ? params[1] - 1 : 24;
          row = column = 0;
        } else {
          FAIL() << "unexpected sequence " << text << final;
        }
        i = end + 1;
      } else if (c == '\n') {
        column = 0;  // as the terminal driver adds a carriage return
        pendingWrap = false;
        LineFeed();
        ++i;
      } else if (c == '\r') {
        column = 0;
        pendingWrap = false;
        ++i;
      } else {
        ASSERT_GE(c, 0x20) << "control code " << (int)c;
        size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        ASSERT_TRUE(c < 0x80 || c >= 0xC2) << "not UTF-8: " << (int)c;
        if (pendingWrap) {
          column = 0;
          LineFeed();
          pendingWrap = false;
        }
        cells[row][column] = bytes.substr(i, length);
        if (column == 79) {
          pendingWrap = true;
        } else {
          ++column;
        }
        i += length;
      }
    }
  }

  std::string Row(int r) const {
    std::string text;
    for (const std::string& cell : cells[r - 1]) text += cell;
    return text;
  }
};

std::string Repeat(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

TEST_F(ConsoleTest, TerminalStreamsTextUntilTheProgramPlacesSomething) {
  EnvironmentOverride environment = {{"TERM", "xterm"}, {"LC_ALL", nullptr}, {"LANG", "C.UTF-8"}};
  Output output = CaptureFds([] {
    consoleDevice = &terminalConsoleDevice;
    ResetScreen();
    ConsoleWrite("\n\rUnknown option\n\r");
    ConsoleWrite("bell\a esc\x1b[2J");
    StdoutWrite("out\r\n");
  });
  EXPECT_EQ(output.error, "\n\rUnknown option\n\rbell\a esc?[2J");
  EXPECT_EQ(output.standard, "out\r\n");
}

TEST_F(ConsoleTest, TerminalDrawsTheWindowModeScreen) {
  EnvironmentOverride environment = {
      {"TERM", "xterm"}, {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "en_US.UTF-8"}};
  TerminalEmulator terminal;
  Output output = CaptureFds([] {
    consoleDevice = &terminalConsoleDevice;
    ResetScreen();
    DrawFrameAndBanner(10);
    WriteReportLines(1, 12);
    ConsoleFormat("\n\r    %-32s   -+->  %32s", "M\xC3\xBCller.txt", "");
    ConsoleFormat("\n\r    %-32s   -+->  %32s", "\xE6\x97\xA5\xE6\x9C\xAC", "end");
  });
  terminal.Feed(output.error);
  // Only what the program writes is drawn: the terminal is never cleared.
  EXPECT_EQ(terminal.clears, 0);
  EXPECT_EQ(terminal.Row(2), Padded("Synmir v1.3. Test build", 80));
  EXPECT_EQ(terminal.Row(3), "┌" + Repeat("─", 78) + "┐");
  EXPECT_EQ(terminal.Row(14), "└" + Repeat("─", 78) + "┘");
  for (int row = 4; row <= 11; ++row) {
    EXPECT_EQ(terminal.Row(row), "│" + Padded(NumberedReportLine(row + 1), 78) + "│") << row;
  }
  // The spare cells of a UTF-8 word come at its end, so the columns keep.
  EXPECT_EQ(terminal.Row(12), "│" + Padded("    Müller.txt", 37) + "   -+->  " + std::string(33, ' ') + "│");
  EXPECT_EQ(terminal.Row(13), "│" + Padded("    日本", 40) + "   -+->  " + std::string(29, ' ') + "end │");
  EXPECT_EQ(terminal.row + 1, screenModel.cursorRow);
  EXPECT_EQ(terminal.column + 1, screenModel.cursorColumn);

  // One more character is one cell drawn, not the screen again.
  output = CaptureFds([] {
    MoveCursor(1, 1);
    ConsoleWrite("!");
  });
  EXPECT_LT(output.error.size(), 40u) << output.error;
  terminal.Feed(output.error);
  EXPECT_EQ(terminal.Row(4), "│" + Padded("!" + NumberedReportLine(5).substr(1), 78) + "│");

  // The end of the run.
  output = CaptureFds([] {
    SetTextWindow(1, 1, 80, 25);
    MoveCursor(1, 14);
    ConsoleWrite("\n\r");
  });
  terminal.Feed(output.error);
  EXPECT_EQ(terminal.row, 14);
  EXPECT_EQ(terminal.column, 0);
  EXPECT_EQ(terminal.Row(14), "└" + Repeat("─", 78) + "┘");
}

TEST_F(ConsoleTest, TerminalWithoutUtf8ShowsTheFrameInAscii) {
  EnvironmentOverride environment = {
      {"TERM", "vt100"}, {"LC_ALL", "C"}, {"LC_CTYPE", "en_US.UTF-8"}, {"LANG", "en_US.UTF-8"}};
  TerminalEmulator terminal;
  Output output = CaptureFds([] {
    consoleDevice = &terminalConsoleDevice;
    ResetScreen();
    DrawFrameAndBanner(3);
    ConsoleWrite("\n\rM\xC3\xBCller");
  });
  terminal.Feed(output.error);
  for (char c : output.error) EXPECT_LT((unsigned char)c, 0x80);
  EXPECT_EQ(terminal.Row(3), "+" + std::string(78, '-') + "+");
  EXPECT_EQ(terminal.Row(5), "|M++ller" + std::string(71, ' ') + "|");
  EXPECT_EQ(terminal.Row(7), "+" + std::string(78, '-') + "+");
}

}  // namespace
