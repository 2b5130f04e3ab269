// The screen model's record of the cells the program wrote, and standard
// output written onto the screen as the BIOS teletype writes it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/console.h"

namespace {

std::string Cells(int row, int column, int count) {
  return std::string((const char*)&screenModel.cells[row - 1][column - 1], (size_t)count);
}

class ScreenModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedDevice_ = consoleDevice;
    consoleDevice = nullptr;
    ResetScreen();
  }
  void TearDown() override {
    ResetScreen();
    consoleDevice = savedDevice_;
  }
  const ConsoleDevice* savedDevice_ = nullptr;
};

TEST_F(ScreenModelTest, OnlyTheCellsTheProgramWroteAreWritten) {
  EXPECT_FALSE(CellWritten(1, 1));
  PutScreenChar(80, 25, 0xD9);
  ConsoleWrite("\n\rab");  // row 2, columns 1 and 2
  SetTextWindow(2, 4, 79, 6);
  ClearWindow();
  struct Cell {
    int column, row;
    bool written;
  };
  const Cell cells[] = {
      {80, 25, true}, {1, 2, true},  {2, 2, true},  {3, 2, false}, {1, 1, false},
      {2, 4, true},   {79, 6, true}, {1, 4, false}, {80, 6, false}, {2, 7, false},
      {0, 1, false},  {81, 1, false}, {1, 26, false},
  };
  for (const Cell& c : cells) {
    EXPECT_EQ(CellWritten(c.column, c.row), c.written) << c.column << "," << c.row;
  }
  // Scrolling moves the record with the cells: a window row that takes the
  // row below keeps it written, and nothing beside the window changes.
  ConsoleWrite("x\n\n\n");
  EXPECT_TRUE(CellWritten(2, 6));
  EXPECT_FALSE(CellWritten(1, 5));
  ResetScreen();
  EXPECT_FALSE(CellWritten(80, 25));
}

TEST_F(ScreenModelTest, StandardOutputLandsAsTheBiosTeletypeWritesIt) {
  struct Case {
    const char* name;
    int startColumn, startRow;  // the console's cursor, window-relative
    std::vector<std::string> pieces;
    int row, column;            // where the text is expected
    std::string text;
    int cursorColumn, cursorRow;  // screen coordinates afterwards
  };
  // The window of the frame: columns 2 to 79, rows 4 to 7.
  const Case cases[] = {
      {"a line feed goes down in the same column, a return to the screen's first",
       5, 2, {"\n\r    <-O-"}, 6, 1, "    <-O-", 9, 6},
      {"past the window's bottom onto the frame, the cursor then back inside",
       1, 4, {"\n\rabc"}, 8, 1, "abc", 4, 7},
      {"the pieces of one text follow each other, below the window too",
       1, 4, {"\n\r", "ab", "cd"}, 8, 1, "abcd", 5, 7},
      {"wrapping at the screen's edge, not the window's",
       78, 1, {"wxyz"}, 4, 79, "wx", 3, 5},
      {"a tab to the next multiple of eight, a backspace back, a bell nowhere",
       2, 1, {"a\tb\b\ac"}, 4, 3, "a     c", 10, 4},
  };
  for (const Case& c : cases) {
    ResetScreen();
    SetTextWindow(2, 4, 79, 7);
    ClearWindow();
    MoveCursor(c.startColumn, c.startRow);
    for (const std::string& piece : c.pieces) TeletypeToScreen(piece.data(), piece.size());
    EXPECT_EQ(Cells(c.row, c.column, (int)c.text.size()), c.text) << c.name;
    EXPECT_TRUE(CellWritten(c.column, c.row)) << c.name;
    EXPECT_EQ(screenModel.cursorColumn, c.cursorColumn) << c.name;
    EXPECT_EQ(screenModel.cursorRow, c.cursorRow) << c.name;
  }

  // At the screen's last row a line feed scrolls the whole screen, whatever
  // the window: the frame moves up with it.
  ResetScreen();
  PutScreenChar(1, 2, 0xDA);
  SetTextWindow(1, 1, 80, 25);
  MoveCursor(1, 25);
  TeletypeToScreen("z\n", 2);
  EXPECT_EQ(screenModel.cells[0][0], 0xDA);
  EXPECT_EQ(screenModel.cells[23][0], 'z');
  EXPECT_EQ(screenModel.cells[24][0], ' ');
  EXPECT_TRUE(CellWritten(1, 1));
  EXPECT_FALSE(CellWritten(1, 2));

  // Console output in between draws the screen, and the teletype goes on at
  // the console's cursor again.
  ResetScreen();
  SetTextWindow(2, 4, 79, 7);
  ClearWindow();
  MoveCursor(1, 4);
  TeletypeToScreen("\n\r", 2);
  ConsoleWrite("q");
  TeletypeToScreen("r", 1);
  EXPECT_EQ(Cells(7, 2, 2), "qr");
  EXPECT_EQ(screenModel.cells[7][0], ' ');  // nothing on the frame's row
}

}  // namespace
