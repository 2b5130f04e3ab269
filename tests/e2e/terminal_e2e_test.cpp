// The console on real terminals of several sizes: the program runs in a tmux
// pane and the pane's screen is read back. Window mode must show exactly the
// screen that DOS would show, computed here by the same program run
// in-process on a screen model that takes standard output as DOS does; the
// cells the program never writes keep what the terminal showed before.
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "e2e/e2e_util.h"
#include "fake/fake_platform.h"
#include "fake/fake_run.h"
#include "gtest/gtest.h"
#include "platform/console.h"
#include "platform/host/host.h"

namespace e2e {
namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

bool HaveTmux() { return system("command -v tmux >/dev/null 2>&1") == 0; }

std::vector<char32_t> DecodeUtf8(const std::string& text) {
  std::vector<char32_t> codes;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = (unsigned char)text[i];
    int length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    codes.push_back(code);
    i += length;
  }
  return codes;
}

// A terminal's screen: one code point a cell, and the cursor (0-based).
struct Screen {
  std::vector<std::vector<char32_t>> cells;
  int cursorColumn = -1, cursorRow = -1;

  std::string Row(int row) const {  // for messages
    std::string text;
    for (char32_t c : cells[row]) text += c < 0x80 ? (char)c : '#';
    return text;
  }
};

// A tmux pane of `columns` x `rows` whose terminal first shows "." in every
// cell, the cursor at the top left; then `command` runs there and the screen
// it leaves is read back.
Screen RunInTerminal(int columns, int rows, const std::string& command, bool blank = false) {
  TempDir dir;
  std::string socket = dir / "tmux";
  std::string dots(columns, blank ? ' ' : '.');
  std::string script = "printf '\\033[H\\033[2J'; i=1; while [ $i -le " + std::to_string(rows) +
                       " ]; do printf '\\033['$i';1H%s' " + dots +
                       "; i=$((i+1)); done; printf '\\033[H'; " + command +
                       "; tmux -S " + Quote(socket) + " wait-for -S done; exec sleep 600";
  WriteFile(dir / "run.sh", script);
  std::string tmux = "env LANG=C.UTF-8 LC_ALL= tmux -S " + Quote(socket) + " -f /dev/null ";
  Shell(tmux + "new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
        " sh " + Quote(dir / "run.sh") + " 2>&1");
  Shell("timeout 60 " + tmux + "wait-for done");
  // The signal may overtake output that tmux has yet to read from the pane:
  // the screen is taken once two looks a moment apart agree.
  std::string text, cursor, lastText, lastCursor;
  for (int look = 0; look < 100; ++look) {
    text = Shell(tmux + "capture-pane -p -N");
    cursor = Shell(tmux + "display-message -p '#{cursor_x} #{cursor_y}'");
    if (look > 0 && text == lastText && cursor == lastCursor) break;
    lastText = text;
    lastCursor = cursor;
    usleep(50000);
  }
  Shell(tmux + "kill-server 2>/dev/null");
  Screen screen;
  size_t start = 0;
  while (start < text.size() && (int)screen.cells.size() < rows) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<char32_t> row = DecodeUtf8(text.substr(start, end - start));
    row.resize((size_t)columns, U' ');
    screen.cells.push_back(row);
    start = end + 1;
  }
  screen.cells.resize((size_t)rows, std::vector<char32_t>((size_t)columns, U' '));
  sscanf(cursor.c_str(), "%d %d", &screen.cursorColumn, &screen.cursorRow);
  return screen;
}

char32_t Glyph(unsigned char cell) {
  switch (cell) {
    case 0xDA: return U'┌';
    case 0xBF: return U'┐';
    case 0xC0: return U'└';
    case 0xD9: return U'┘';
    case 0xC4: return U'─';
    case 0xB3: return U'│';
    default: return cell;
  }
}

// What DOS does with standard output on its screen.
void StandardOutputOnScreen(const char* text, size_t length) { TeletypeToScreen(text, length); }
const ConsoleDevice dosLikeDevice = {
    .standardOutput = StandardOutputOnScreen,
};


std::string Join(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += " " + Quote(w);
  return line;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
  void TearDown() override {
    fileServices = &walkCacheFileServices;
    progressDisplay = nullptr;
  }
  // A source with a file that is newer than its namesake in the destination
  // (which /E /O answers with a "<-O-" line on standard output), and more.
  void MakeTrees() {
    Shell("rm -rf " + Quote(dir / "S") + " " + Quote(dir / "D"));
    WriteFile(dir / "S/a.txt", "new", kBaseTime + 600);
    WriteFile(dir / "D/a.txt", "old", kBaseTime);
    for (int i = 0; i < 12; ++i) WriteFile(dir / ("S/f" + std::to_string(i)), "x");
  }
  std::string Command(const std::vector<std::string>& words) {
    return "cd " + Quote(dir.path()) + " && env LANG=C.UTF-8 LC_ALL= LC_CTYPE= " +
           Quote(SYNMIR_BINARY) + Join(words);
  }
  TempDir dir;
};

TEST_F(TerminalTest, WindowModeShowsTheDosScreenAndNothingElse) {
  struct Case {
    int columns, rows;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {80, 25, {"S", "D", "/W"}},
      {80, 25, {"S", "D", "/W21", "/V"}},  // the frame's last row is the screen's
      {80, 25, {"S", "D", "/W22", "/V"}},  // the frame's bottom edge falls off the screen
      {120, 40, {"S", "D", "/W20", "/V"}},
      {120, 40, {"S", "D", "/W22", "/V"}},
      {100, 30, {"S", "D", "/E", "/O", "/W4", "/V"}},
      {80, 25, {"S", "D", "/E", "/O", "/W4", "/V"}},
      {120, 40, {"NOPE", "D", "/W5"}},  // a fatal error ends the run at once
  };
  for (const Case& c : cases) {
    const std::vector<std::string>& words = c.words;
    std::string label = std::to_string(c.columns) + "x" + std::to_string(c.rows) + Join(words);
    // The screen DOS would show, from a blank screen with the cursor home.
    MakeTrees();
    fake::Install();
    fileServices = &walkCacheFileServices;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ResetScreen();
    consoleDevice = &dosLikeDevice;
    fake::RunWords(words);
    ASSERT_EQ(chdir(cwd), 0);
    ScreenModel dos = screenModel;
    int lowest = -1;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        if (CellWritten(column, row)) lowest = row - 1;
      }
    }
    ASSERT_GE(lowest, 0) << label;

    MakeTrees();
    Screen screen = RunInTerminal(c.columns, c.rows, Command(words) + " >/dev/tty");
    // Below everything drawn; where that is below the terminal, it scrolled.
    int cursorRow = std::max(dos.cursorRow - 1, lowest + 1);
    int shift = cursorRow >= c.rows ? cursorRow - c.rows + 1 : 0;
    EXPECT_EQ(screen.cursorRow, cursorRow - shift) << label;
    EXPECT_EQ(screen.cursorColumn, cursorRow == dos.cursorRow - 1 ? dos.cursorColumn - 1 : 0)
        << label;
    for (int row = 0; row + shift < c.rows; ++row) {
      int modelRow = row + shift;
      for (int column = 0; column < c.columns; ++column) {
        char32_t expected = U'.';
        if (modelRow < kScreenRows && column < kScreenColumns &&
            CellWritten(column + 1, modelRow + 1)) {
          expected = Glyph(dos.cells[modelRow][column]);
        } else if (row >= c.rows - shift) {
          expected = U' ';  // scrolled in
        }
        if (screen.cells[row][column] != expected) {
          std::string model;
          for (int k = 0; k < kScreenColumns && modelRow < kScreenRows; ++k) {
            model += CellWritten(k + 1, modelRow + 1) ? (char)dos.cells[modelRow][k] : '.';
          }
          ADD_FAILURE() << label << ": row " << row + 1 << " column " << column + 1 << "\n"
                        << screen.Row(row) << "\n"
                        << model;
          column = c.columns;
          row = c.rows;
        }
      }
    }
  }
}

// A terminal smaller than the screen gets the clean text lines of a pipe:
// no frame, nothing addressed, the cursor below the text.
TEST_F(TerminalTest, SmallTerminalsGetPlainText) {
  struct Case {
    int columns, rows;
  };
  for (Case c : {Case{30, 10}, Case{80, 24}, Case{79, 40}}) {
    std::string label = std::to_string(c.columns) + "x" + std::to_string(c.rows);
    MakeTrees();
    Screen screen = RunInTerminal(c.columns, c.rows, Command({"S", "D", "/W20"}));
    bool summary = false;
    int lastText = -1;
    for (int row = 0; row < c.rows; ++row) {
      for (char32_t cell : screen.cells[row]) {
        EXPECT_TRUE(cell < 0x80) << label << ": a frame on row " << row + 1;
      }
      std::string text = screen.Row(row);
      if (text.rfind("# Files copied  : 13", 0) == 0) summary = true;
      if (text.find_first_not_of(". ") != std::string::npos) lastText = row;
    }
    EXPECT_TRUE(summary) << label;
    EXPECT_EQ(screen.cursorColumn, 0) << label;
    EXPECT_GT(screen.cursorRow, lastText) << label;
  }
}

// ---- Progress ----

// The terminal side of a pseudo-terminal as the program's standard error, of
// `columns` x `rows`; whatever reaches it is collected.
class PseudoTerminal {
 public:
  PseudoTerminal(int columns, int rows) {
    winsize size = {};
    size.ws_col = (unsigned short)columns;
    size.ws_row = (unsigned short)rows;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    fflush(stderr);
    savedError_ = dup(STDERR_FILENO);
    dup2(slave_, STDERR_FILENO);
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(master_, buffer, sizeof buffer)) > 0) bytes_.append(buffer, (size_t)n);
    });
  }
  // Everything written, once standard error is back.
  std::string Finish() {
    if (savedError_ < 0) return "";
    dup2(savedError_, STDERR_FILENO);
    close(savedError_);
    savedError_ = -1;
    close(slave_);  // the reader sees the end once all is read
    reader_.join();
    close(master_);
    return bytes_;
  }
  ~PseudoTerminal() { Finish(); }
  bool open() const { return master_ >= 0; }

 private:
  int master_ = -1, slave_ = -1, savedError_ = -1;
  std::thread reader_;
  std::string bytes_;
};

double fakeNow = 0;
// Every look at the clock finds half a second gone: all work is long.
double SlowClock() { return fakeNow += 0.5; }
double StoppedClock() { return fakeNow; }

class ProgressTest : public TerminalTest {
 protected:
  void TearDown() override {
    TerminalTest::TearDown();
    progressClock = savedClock_;
    consoleDevice = &plainConsoleDevice;
  }
  // A big file and a subdirectory of small ones; or, for a removal, one file
  // and a destination directory of 40 entries that the source lacks.
  void MakeTree(bool removal) {
    Shell("rm -rf " + Quote(dir / "S") + " " + Quote(dir / "D"));
    if (removal) {
      WriteFile(dir / "S/one", "1");
      for (int i = 0; i < 40; ++i) WriteFile(dir / ("D/gone/g" + std::to_string(i)), "x");
      return;
    }
    WriteFile(dir / "S/big", std::string(4 << 20, 'b'));
    for (int i = 0; i < 40; ++i) WriteFile(dir / ("S/sub/f" + std::to_string(i)), "x");
  }
  // The program run in-process on an 80 x 25 pseudo-terminal; what reached
  // the terminal.
  std::string Run(std::vector<std::string> words, double (*clock)(), bool removal = false) {
    MakeTree(removal);
    fake::Install();
    fileServices = &walkCacheFileServices;
    PseudoTerminal terminal(80, 25);
    EXPECT_TRUE(terminal.open());
    InstallHostConsole();
    EXPECT_EQ(progressDisplay, &terminalProgressDisplay);
    progressClock = clock;
    fakeNow = 0;
    ResetScreen();
    words.insert(words.begin(), {"Z:" + dir.path() + "/S", "Z:" + dir.path() + "/D"});
    fake::RunWords(words);
    FinishConsole();
    return terminal.Finish();
  }
  // The screen that these bytes leave on a terminal.
  Screen Replay(const std::string& bytes) {
    TempDir replay;
    WriteFile(replay / "bytes", bytes);
    return RunInTerminal(80, 25, "cat " + Quote(replay / "bytes"), true);
  }
  double (*savedClock_)() = progressClock;
};

TEST_F(ProgressTest, LongWorkShowsProgressOnTheTerminalAndTheScreenEndsAsWithout) {
  struct Case {
    std::vector<std::string> switches;
    bool copies;
    bool removal;
  };
  const Case cases[] = {
      {{"/S"}, true, false},
      {{"/S", "/V"}, true, false},  // the report lines leave no room on theirs
      {{"/S", "/W10", "/V"}, true, false},
      {{"/S", "/L"}, false, false},  // a walk only
      {{"/S", "/L", "/W5"}, false, false},
      {{"/S", "/D"}, false, true},  // the walk of a tree removal counts too
  };
  for (const Case& c : cases) {
    std::string label = Join(c.switches);
    std::string quick = Run(c.switches, StoppedClock, c.removal);
    std::string slow = Run(c.switches, SlowClock, c.removal);
    EXPECT_EQ(quick.find("looked at"), std::string::npos) << label;
    EXPECT_NE(slow.find(" entries looked at"), std::string::npos) << label;
    // The most entries the indicator told: the removal's alone are 40.
    long most = 0;
    for (size_t at = slow.find(" entries looked at"); at != std::string::npos;
         at = slow.find(" entries looked at", at + 1)) {
      size_t start = at;
      while (start > 0 && isdigit((unsigned char)slow[start - 1])) --start;
      most = std::max(most, atol(slow.substr(start, at - start).c_str()));
    }
    if (c.removal) {
      EXPECT_GT(most, 40) << label;
    }
    if (c.copies) {
      EXPECT_NE(slow.find(" of 4.0 MiB, "), std::string::npos) << label;
      EXPECT_NE(slow.find("MiB/s"), std::string::npos) << label;
    }
    Screen without = Replay(quick);
    Screen with = Replay(slow);
    for (int row = 0; row < 25; ++row) {
      EXPECT_EQ(with.Row(row), without.Row(row)) << label << ": row " << row + 1;
    }
    EXPECT_EQ(with.cursorColumn, without.cursorColumn) << label;
    EXPECT_EQ(with.cursorRow, without.cursorRow) << label;
  }
}

TEST_F(ProgressTest, NeverUnderQuietNorInPlainOutput) {
  std::string quiet = Run({"/S", "/Q"}, SlowClock);
  EXPECT_EQ(quiet.find("looked at"), std::string::npos);
  EXPECT_EQ(quiet.find(" MiB"), std::string::npos);

  // Standard error a file: no progress display at all.
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  int file = open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  InstallHostConsole();
  const ProgressDisplay* shown = progressDisplay;
  const ConsoleDevice* device = consoleDevice;
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  EXPECT_EQ(shown, nullptr);
  EXPECT_EQ(device, &plainConsoleDevice);

  // A terminal smaller than the screen: the plain rendering, no progress.
  PseudoTerminal small(79, 40);
  InstallHostConsole();
  shown = progressDisplay;
  device = consoleDevice;
  small.Finish();
  EXPECT_EQ(shown, nullptr);
  EXPECT_EQ(device, &plainConsoleDevice);
}

}  // namespace
}  // namespace e2e
