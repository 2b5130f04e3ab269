// The driver and the engine on the fake platform: what real disks cannot show
// on demand (a full disk, a vanishing file, a directory that stays).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake_fixture.h"

namespace {

class DriverTest : public FakeProgramTest {
 protected:
  void SetUp() override {
    FakeProgramTest::SetUp();
    fake::AddDirectory("C:\\SRC");
  }
};

TEST(CopyBufferSize, FollowsTheFreeHeap) {
  struct Case {
    unsigned freeBytes, size;
  } cases[] = {{0xFFFF, 16384}, {32768, 16384}, {32767, 12288}, {28672, 12288}, {28671, 8192},
               {24576, 8192},   {24575, 4096},  {20480, 4096},  {20479, 0},     {0, 0}};
  for (auto c : cases) EXPECT_EQ(CopyBufferSizeFor((uint16_t)c.freeBytes), c.size) << c.freeBytes;
}

TEST_F(DriverTest, TooLittleHeapIsFatalEvenWhenQuiet) {
  fake::SetFreeHeap(20479);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/Q"});
  EXPECT_TRUE(run.fatal);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.console, "Error 1 : Allocating buffer");
}

TEST_F(DriverTest, ExitCodeIsTheErrorCountCappedAt255) {
  for (int i = 0; i < 300; ++i) fake::AddFile("C:\\SRC\\F" + std::to_string(i) + ".TXT", "x");
  fake::FailCall(fake::Op::CreateTempFile, 1, true);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
  EXPECT_FALSE(run.fatal);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(Has(run.console, "Error 300 : Opening destination file D:\\DST\\F99.TXT"));
  EXPECT_TRUE(Has(run.console, "\n\r# Files copied  : 0\n\r# Dirs created  : 1\n\r# Errors        : 300"));
  ExpectNothingLeaked();
}

TEST_F(DriverTest, QuietRunStillCountsItsErrors) {
  fake::AddFile("C:\\SRC\\A.TXT", "a");
  fake::FailCall(fake::Op::OpenFile, 1);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/Q"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(run.fatal);
  EXPECT_EQ(run.console, "\n\r");
}

TEST_F(DriverTest, FullDiskLeavesTheOldTargetAndNoTemporaryFile) {
  fake::AddFile("C:\\SRC\\BIG.DAT", std::string(50000, 'n'), fake::MakeStamp(2024, 5, 1, 12));
  fake::AddFile("D:\\DST\\BIG.DAT", "old", fake::MakeStamp(2020, 1, 1));
  fake::SetDiskCapacity('D', 20000);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.console, "Error 1 : Copying C:\\SRC\\BIG.DAT to D:\\DST\\BIG.DAT"));
  EXPECT_TRUE(Has(run.console, "# Files copied  : 0"));
  EXPECT_EQ(fake::Contents("D:\\DST\\BIG.DAT"), "old");
  EXPECT_EQ(fake::Stamp("D:\\DST\\BIG.DAT"), fake::MakeStamp(2020, 1, 1));
  EXPECT_EQ(fake::Listing("D:\\DST").find("TMP"), std::string::npos) << fake::Listing("D:\\DST");
  ExpectNothingLeaked();
}

TEST_F(DriverTest, EveryCopyFailureKeepsTheTarget) {
  struct Case {
    fake::Op op;
    std::string message;
  } cases[] = {
      {fake::Op::OpenFile, "Error 1 : Opening source file C:\\SRC\\A.TXT"},
      {fake::Op::CreateTempFile, "Error 1 : Opening destination file D:\\DST\\A.TXT"},
      {fake::Op::ReadFile, "Error 1 : Copying C:\\SRC\\A.TXT to D:\\DST\\A.TXT"},
      {fake::Op::WriteFile, "Error 1 : Copying C:\\SRC\\A.TXT to D:\\DST\\A.TXT"},
      {fake::Op::SetFileStamp, "Error 1 : Setting file time for file D:\\DST\\A.TXT"},
      {fake::Op::SetAttributes, "Error 1 : Setting attributes for file D:\\DST\\A.TXT"},
      {fake::Op::ReplaceFile, "Error 1 : Opening destination file D:\\DST\\A.TXT"},
  };
  for (const auto& c : cases) {
    SetUp();
    fake::AddFile("C:\\SRC\\A.TXT", "new contents", fake::MakeStamp(2024, 5, 1), kAttrReadOnly);
    fake::AddFile("D:\\DST\\A.TXT", "old", fake::MakeStamp(2020, 1, 1), kAttrHidden);
    fake::FailCall(c.op, 1);
    RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
    EXPECT_TRUE(Has(run.console, c.message)) << run.console;
    EXPECT_TRUE(Has(run.console, "# Files copied  : 0")) << c.message;
    EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "old") << c.message;
    EXPECT_EQ(fake::Attributes("D:\\DST\\A.TXT"), kAttrHidden) << c.message;
    EXPECT_EQ(fake::Listing("D:\\DST").find("TMP"), std::string::npos) << c.message;
    ExpectNothingLeaked();
  }
}

TEST_F(DriverTest, CopyReplacesAReadOnlyHiddenTargetWithTheSourceAttributes) {
  fake::AddFile("C:\\SRC\\A.TXT", "new", fake::MakeStamp(2024, 5, 1, 10, 0, 4), kAttrReadOnly | kAttrArchive);
  fake::AddFile("D:\\DST\\A.TXT", "old", fake::MakeStamp(2020, 1, 1), kAttrReadOnly | kAttrHidden | kAttrSystem);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "new");
  EXPECT_EQ(fake::Attributes("D:\\DST\\A.TXT"), kAttrReadOnly | kAttrArchive);
  EXPECT_EQ(fake::Stamp("D:\\DST\\A.TXT"), fake::MakeStamp(2024, 5, 1, 10, 0, 4));
}

TEST_F(DriverTest, FileThatVanishesBeforeTheDecision) {
  fake::AddFile("C:\\SRC\\A.TXT", "a");
  fake::AddFile("C:\\SRC\\B.TXT", "b");
  fake::BeforeCall(fake::Op::ReadStatus, 1, [] { fake::Remove("C:\\SRC\\A.TXT"); });
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.console, "Error 1 : Opening source file C:\\SRC\\A.TXT"));
  EXPECT_TRUE(Has(run.console, "# Files copied  : 1"));
  EXPECT_EQ(fake::Contents("D:\\DST\\B.TXT"), "b");
}

TEST_F(DriverTest, FailuresToDeleteOrRemoveAreNotCounted) {
  fake::AddFile("D:\\DST\\GONE.TXT", "g");
  fake::AddFile("D:\\DST\\OLD\\X.TXT", "x");
  fake::FailPath(fake::Op::DeleteFile, "D:\\DST\\GONE.TXT");
  fake::FailCall(fake::Op::RemoveDirectory, 1);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/S", "/D"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(Has(run.console, "Error 1 : Deleting file D:\\DST\\GONE.TXT"));
  EXPECT_TRUE(Has(run.console, "Error 2 : Removing directory D:\\DST\\OLD"));
  EXPECT_TRUE(Has(run.console, "# Files deleted : 1\n\r# Dirs created  : 0\n\r# Dirs removed  : 0"))
      << run.console;
  EXPECT_TRUE(fake::Exists("D:\\DST\\GONE.TXT"));
  ExpectNothingLeaked();
}

TEST_F(DriverTest, FailedDirectoryCreationIsNotCounted) {
  fake::AddFile("C:\\SRC\\SUB\\A.TXT", "a");
  fake::AddDirectory("D:\\DST");
  fake::FailCall(fake::Op::MakeDirectory, 1);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/S"});
  EXPECT_TRUE(Has(run.console, "Error 1 : Creating directory D:\\DST\\SUB")) << run.console;
  EXPECT_TRUE(Has(run.console, "# Dirs created  : 0"));
}

TEST_F(DriverTest, RemovedTreeLosesReadOnlyHiddenAndSystemFiles) {
  fake::AddFile("D:\\DST\\OLD\\R.TXT", "r", {}, kAttrReadOnly);
  fake::AddFile("D:\\DST\\OLD\\IN\\H.TXT", "h", {}, kAttrHidden | kAttrSystem);
  fake::AddDirectory("D:\\DST\\OLD\\RO", kAttrDirectory | kAttrReadOnly);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/S", "/D", "/V"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_FALSE(fake::Exists("D:\\DST\\OLD"));
  EXPECT_TRUE(Has(run.console, "# Files deleted : 2\n\r# Dirs created  : 0\n\r# Dirs removed  : 3"));
  // Count lines come innermost first, one for each directory that held files.
  size_t inner = run.console.find("\n\r1   D:\\DST\\OLD\\IN");
  size_t outer = run.console.find("\n\r1   D:\\DST\\OLD                      ");
  EXPECT_NE(inner, std::string::npos) << run.console;
  EXPECT_NE(outer, std::string::npos);
  EXPECT_LT(inner, outer);
  ExpectNothingLeaked();
}

TEST_F(DriverTest, LinksAndLoopsAreNotEntered) {
  fake::AddFile("C:\\SRC\\LOOP\\A.TXT", "a");
  fake::MarkProbe("C:\\SRC\\LOOP", kPathIsLoop);
  fake::AddFile("C:\\SRC\\SUB\\B.TXT", "b");
  fake::AddFile("D:\\DST\\SUB\\KEEP.TXT", "k");
  fake::MarkProbe("D:\\DST\\SUB", kPathIsLink);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/S", "/D"});
  // The link on the written side is reported; the loop on the read side ends
  // in silence.
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_TRUE(Has(run.console, "Error 1 : Directory D:\\DST\\SUB is a link: not entered"))
      << run.console;
  EXPECT_TRUE(fake::IsDirectory("D:\\DST\\LOOP"));
  EXPECT_FALSE(fake::Exists("D:\\DST\\LOOP\\A.TXT"));
  EXPECT_FALSE(fake::Exists("D:\\DST\\SUB\\B.TXT"));
  EXPECT_TRUE(fake::Exists("D:\\DST\\SUB\\KEEP.TXT"));
}

TEST_F(DriverTest, MirrorIntoItsOwnSubdirectoryEnds) {
  fake::AddFile("C:\\DOCS\\A.TXT", "a");
  fake::AddFile("C:\\DOCS\\SUB\\B.TXT", "b");
  RunOutcome run = RunWords({"C:\\DOCS", "C:\\DOCS\\OLD", "/S", "/D"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(fake::Contents("C:\\DOCS\\OLD\\A.TXT"), "a");
  EXPECT_EQ(fake::Contents("C:\\DOCS\\OLD\\SUB\\B.TXT"), "b");
  EXPECT_FALSE(fake::Exists("C:\\DOCS\\OLD\\OLD"));
  // And the other way round: the source inside the destination survives /D.
  RunOutcome back = RunWords({"C:\\DOCS\\OLD", "C:\\DOCS", "/S", "/D"});
  EXPECT_EQ(back.exitCode, 0) << back.console;
  EXPECT_TRUE(fake::Exists("C:\\DOCS\\OLD\\A.TXT"));
}

}  // namespace
