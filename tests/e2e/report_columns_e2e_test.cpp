// Report columns with names that are not ASCII.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {

// Report columns with names that are not ASCII: the console pads them by the
// columns a UTF-8 display gives them; standard output keeps byte padding.
TEST(ReportColumns, ConsolePadsByDisplayWidthStandardOutputByBytes) {
  TempDir dir;
  const std::string name = "M\xC3\xBCller-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // 15 columns, 18 bytes
  WriteFile(dir / ("src/" + name), "new", kBaseTime + 100);
  WriteFile(dir / ("dst/" + name), "old", kBaseTime);
  WriteFile(dir / "src/only.txt", "o");
  const std::string left = "src\\" + name, right = "dst\\" + name;  // 19 columns, 22 bytes
  const std::string gap(32 - 19, ' ');

  RunResult r = RunSynmir(Words("src dst /V /L"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\n    " + left + gap + "   -P->  " + gap + right + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(ReportLine("src\\only.txt", "   -+->  ", "dst\\only.txt")), std::string::npos)
      << r.err;

  // /E /O: the older destination goes back, its line to standard output.
  r = RunSynmir(Words("src dst /E /O /V /L"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string gapBytes(32 - 22, ' ');
  EXPECT_EQ(r.out, "\n\r    " + left + gapBytes + "  <-O-   " + gapBytes + right);
}

}  // namespace
