// Errors in a log: each message on a line of its own, and an error that a
// failing system call caused names the system's reason; other errors, even
// right after such a failure, carry none.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {

// Under /V the messages would continue the report lines on the screen; in
// the log each starts its own line. The bare message right after a failure
// shows that no earlier reason lingers.
TEST(ErrorLog, OneMessagePerLineEachWithItsReason) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/sub/x.txt", "X");
  MakeDir(dir / "dst/a.txt");
  WriteFile(dir / "dst/sub", "a file");
  RunResult r = RunSynmir(Words("src dst /S /V"), dir.path());
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err, std::string(kBanner) + ReportLine("src", "  = P+=> ", "dst") +
                       ReportLine("src\\a.txt", "   -P->  ", "dst\\a.txt") +
                       "\nError 1 : Opening destination file dst\\a.txt (Is a directory)" +
                       CountLine(0, "src", "   --->  ", "dst") +
                       "\nError 2 : Directory name dst\\sub is in use by a file" +
                       "\n\n# Files copied  : 0\n# Dirs created  : 0\n# Dirs removed  : 0" +
                       "\n# Errors        : 2\n")
      << r.err;
}

struct ReasonCase {
  const char* name;
  const char* command;
  // Laid out in the run's directory before it starts.
  void (*layout)(const TempDir& dir);
  const char* line;  // the whole error line
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class ErrorReason : public testing::TestWithParam<ReasonCase> {};

TEST_P(ErrorReason, FollowsTheMessage) {
  TempDir dir;
  GetParam().layout(dir);
  RunResult r = RunSynmir(Words(GetParam().command), dir.path());
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(("\n" + r.err + "\n").find(std::string("\n") + GetParam().line + "\n"), std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReason,
    testing::Values(
        ReasonCase{"MissingCommandFile", "@none.cmd", [](const TempDir&) {},
                   "Error 1 : Unable to read command file none.cmd (No such file or directory)"},
        ReasonCase{"CommandFileThatIsADirectory", "@cmds", [](const TempDir& d) { MakeDir(d / "cmds"); },
                   "Error 1 : Unable to read command file cmds (Is a directory)"},
        ReasonCase{"DestinationUnderAFile", "src file\\dst",
                   [](const TempDir& d) {
                     WriteFile(d / "src/a.txt", "A");
                     WriteFile(d / "file", "F");
                   },
                   "Error 1 : Creating directory file\\dst (Not a directory)"},
        ReasonCase{"MissingSourceDirectory", "gone\\*.* dst", [](const TempDir&) {},
                   "Error 1 : Source directory gone not found (No such file or directory)"},
        // A refusal of the program's own is no system failure.
        ReasonCase{"RemovalThatWouldTakeTheOtherTree", "dst\\keep\\src dst /S /D",
                   [](const TempDir& d) { WriteFile(d / "dst/keep/src/a.txt", "A"); },
                   "Error 1 : Directory dst\\keep holds the other tree: not removed"}));

// A write that the file size limit stops: the system's reason for the
// short write is named.
TEST(ErrorReason, AFailedWriteNamesWhy) {
  TempDir dir;
  WriteFile(dir / "src/big.bin", std::string(100000, 'b'));
  RunResult r = RunSynmirWithFileLimit(Words("src dst"), dir.path(), 8192);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\nError 1 : Copying src\\big.bin to dst\\big.bin (File too large)\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
