// The terminal rendering against a port of the tests' own: what it asks of
// the port (size, UTF-8, cursor addressing) decides what it draws, and every
// byte it draws goes through the port's write, flushed at each change.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/terminal/terminal.h"

namespace {

struct Port {
  std::string written;
  size_t flushedUpTo = 0;  // bytes of `written` flushed
  std::string standard;
  bool sizeKnown = true;
  int columns = 80, rows = 25;
  bool utf8 = true, addresses = true;
};
Port port;

const TerminalPort testPort = {
    .write = [](const char* bytes, size_t length) { port.written.append(bytes, length); },
    .flush = [] { port.flushedUpTo = port.written.size(); },
    .standardOutput = [](const char* bytes, size_t length) { port.standard.append(bytes, length); },
    .size = [](int* columns, int* rows) {
      *columns = port.columns;
      *rows = port.rows;
      return port.sizeKnown;
    },
    .showsUtf8 = [] { return port.utf8; },
    .addressesCursor = [] { return port.addresses; },
};

class TerminalPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = Port{};
    terminalPort = &testPort;
  }
  void TearDown() override {
    FinishTerminal();
    ResetTerminal();
    ResetScreen();
    terminalPort = savedPort_;
    consoleDevice = savedDevice_;
    progressDisplay = savedProgress_;
    consolePadsByDisplayWidth = savedPads_;
  }
  // Installs the terminal of `columns` x `rows` and starts from a blank screen.
  void Open(int columns, int rows) {
    port.columns = columns;
    port.rows = rows;
    ASSERT_TRUE(InstallTerminal(false));
    ResetScreen();
    port.written.clear();
    port.flushedUpTo = 0;
  }
  // A window of rows 3 to 10 over the whole width, filled and then scrolled
  // by one more line.
  void ScrollAFullWidthWindow() {
    SetTextWindow(1, 3, 80, 10);
    ClearWindow();
    ConsoleWrite("entry 1 of the list");
    for (int line = 2; line <= 9; ++line) ConsoleFormat("\n\rentry %d of the list", line);
  }

 private:
  const TerminalPort* savedPort_ = terminalPort;
  const ConsoleDevice* savedDevice_ = consoleDevice;
  const ProgressDisplay* savedProgress_ = progressDisplay;
  bool savedPads_ = consolePadsByDisplayWidth;
};

TEST_F(TerminalPortTest, TheSizeAndAddressingDecideWhatIsInstalled) {
  struct Case {
    bool known;
    int columns, rows;
    bool addresses;
    bool installed;
  };
  const Case cases[] = {
      {true, 80, 25, true, true},    {true, 200, 60, true, true}, {true, 79, 25, true, false},
      {true, 80, 24, true, false},   {true, 30, 10, true, false}, {false, 10, 10, true, true},
      {true, 0, 0, true, true},  // a terminal that tells no size is taken as large enough
      {true, 80, 25, false, true},
  };
  for (const Case& c : cases) {
    std::string label = std::to_string(c.known) + " " + std::to_string(c.columns) + "x" +
                        std::to_string(c.rows) + " " + std::to_string(c.addresses);
    port.sizeKnown = c.known;
    port.columns = c.columns;
    port.rows = c.rows;
    port.addresses = c.addresses;
    const ConsoleDevice before = {};
    consoleDevice = &before;
    progressDisplay = nullptr;
    consolePadsByDisplayWidth = true;
    EXPECT_EQ(InstallTerminal(false), c.installed) << label;
    if (c.installed) {
      EXPECT_EQ(consoleDevice, &terminalConsoleDevice) << label;
      EXPECT_FALSE(consolePadsByDisplayWidth) << label;
      EXPECT_EQ(progressDisplay, c.addresses ? &terminalProgressDisplay : nullptr) << label;
    } else {
      EXPECT_EQ(consoleDevice, &before) << label;
      EXPECT_TRUE(consolePadsByDisplayWidth) << label;
      EXPECT_EQ(progressDisplay, nullptr) << label;
    }
  }
}

TEST_F(TerminalPortTest, EveryChangeReachesThePortFlushed) {
  Open(80, 25);
  // Streamed until the program places anything.
  ConsoleWrite("streamed\n\r");
  EXPECT_EQ(port.written, "streamed\n\r");
  EXPECT_EQ(port.flushedUpTo, port.written.size());
  MoveCursor(5, 2);
  ConsoleWrite("placed");
  EXPECT_NE(port.written.find("\x1b[2;5Hplaced"), std::string::npos) << port.written;
  EXPECT_EQ(port.flushedUpTo, port.written.size());
  PutScreenChar(1, 1, 0xDA);
  EXPECT_NE(port.written.find("\x1b[1;1H\xE2\x94\x8C"), std::string::npos) << port.written;
  EXPECT_EQ(port.flushedUpTo, port.written.size());
  EXPECT_EQ(port.standard, "");
}

TEST_F(TerminalPortTest, StandardOutputGoesThroughThePortUnlessItIsOnTheScreen) {
  for (bool onScreen : {false, true}) {
    port = Port{};
    ASSERT_TRUE(InstallTerminal(onScreen));
    ResetScreen();
    MoveCursor(1, 1);
    port.written.clear();
    StdoutWrite("out\r\n");
    FlushConsole();
    if (onScreen) {
      // Drawn from the screen, where DOS would put it.
      EXPECT_EQ(port.standard, "");
      EXPECT_EQ(std::string((const char*)screenModel.cells[0], 3), "out");
      EXPECT_NE(port.written.find("out"), std::string::npos) << port.written;
    } else {
      EXPECT_EQ(port.standard, "out\r\n");
      EXPECT_EQ(port.written.find("out"), std::string::npos) << port.written;
    }
  }
}

TEST_F(TerminalPortTest, TheFrameIsDrawnInUtf8OnlyWhereThePortShowsIt) {
  for (bool utf8 : {true, false}) {
    port.utf8 = utf8;
    Open(80, 25);
    PutScreenChar(1, 1, 0xDA);
    PutScreenChar(2, 1, 0xC4);
    for (const char* glyph : {utf8 ? "\xE2\x94\x8C" : "+", utf8 ? "\xE2\x94\x80" : "-"}) {
      EXPECT_NE(port.written.find(glyph), std::string::npos) << utf8 << ": " << port.written;
    }
    if (!utf8) {
      for (char c : port.written) EXPECT_LT((unsigned char)c, 0x80) << port.written;
    }
    FinishTerminal();
    ResetTerminal();
  }
}

// A terminal of the screen's width scrolls its rows like the window; a wider
// one would move what lies beside the screen, so the rows are drawn again.
TEST_F(TerminalPortTest, OnlyATerminalOfTheScreensWidthScrollsTheWindow) {
  for (int columns : {80, 100}) {
    Open(columns, 30);
    ScrollAFullWidthWindow();
    bool scrolled = port.written.find("\x1b[3;10r") != std::string::npos;
    EXPECT_EQ(scrolled, columns == 80) << columns << ": " << port.written;
    FinishTerminal();
    ResetTerminal();
  }
}

// At the end the cursor goes below all that was drawn: on a terminal with
// rows to spare it is placed there, on one whose last row was drawn the
// terminal scrolls one line.
TEST_F(TerminalPortTest, TheEndLeavesTheCursorBelowTheDrawingWithinTheTerminalsRows) {
  struct Case {
    int rows;
    std::string end;
  };
  for (const Case& c : {Case{25, "\x1b[25;1H\n"}, Case{40, "\x1b[26;1H"}}) {
    Open(80, c.rows);
    PutScreenChar(1, 25, 0xC0);
    MoveCursor(1, 1);
    port.written.clear();
    FinishTerminal();
    EXPECT_EQ(port.written, c.end) << c.rows;
    ResetTerminal();
  }
}

}  // namespace
