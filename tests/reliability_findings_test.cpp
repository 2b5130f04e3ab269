// Regression tests for what fuzzing and fault injection found: each fixture
// is the smallest run that showed the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_fixture.h"
#include "platform/files.h"
#include "platform/wildcard.h"

namespace {

using fake::Op;

class FindingsTest : public LeakCheckedProgramTest {
 protected:
  const fake::DosStamp older = fake::MakeStamp(1995, 1, 1);
  const fake::DosStamp newer = fake::MakeStamp(2000, 1, 1);
};

// Found by fuzzing: a pattern that begins with a dot split there, so a
// dot-file or dot-directory named without wildcards matched nothing.
TEST(FindingsWildcard, ALeadingDotNamesItself) {
  EXPECT_TRUE(MatchesPattern(".profile", ".profile"));
  EXPECT_TRUE(MatchesPattern(".PROFILE", ".profile"));
  EXPECT_TRUE(MatchesPattern(".config", ".config"));
  EXPECT_FALSE(MatchesPattern(".config", "config"));
  EXPECT_TRUE(MatchesPattern(".*", ".profile"));  // no further dot: no extension
  EXPECT_FALSE(MatchesPattern(".*", "a.txt"));
}

// Found by fault injection: a failing end-of-file test ended the copy loop
// as if the data were complete, so an empty file took the target's place;
// under /E the reverse pass then copied it back over the source.
TEST_F(FindingsTest, AFailingEndTestKeepsBothVersions) {
  fake::AddFile("C:\\SRC\\A.TXT", "new contents", newer);
  fake::AddFile("D:\\DST\\A.TXT", "old contents", older);
  fake::FailCall(Op::AtEndOfFile, 1);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/E"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.console, "Error 1 : Copying C:\\SRC\\A.TXT to D:\\DST\\A.TXT")) << run.console;
  EXPECT_TRUE(Has(run.console, "# Files copied  : 0")) << run.console;
  EXPECT_EQ(fake::Contents("C:\\SRC\\A.TXT"), "new contents");
  EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "old contents");
}

// Found by fault injection: a namesake whose status could not be read was
// taken for a missing one, so its pair was deleted (/E /D) or copied over it.
TEST_F(FindingsTest, AnUnreadableNamesakeIsNotAMissingOne) {
  struct Case {
    std::vector<std::string> switches;
    const char* unreadable;
  } cases[] = {
      {{"/E", "/D"}, "D:\\DST\\A.TXT"},  // would delete the source file
      {{"/E", "/D"}, "C:\\SRC\\A.TXT"},  // would delete the destination file
      {{"/E"}, "D:\\DST\\A.TXT"},        // would copy the older source over it
      {{"/D"}, "C:\\SRC\\A.TXT"},        // would delete the destination file
  };
  for (const Case& c : cases) {
    fake::Install();
    fake::AddFile("C:\\SRC\\A.TXT", "source, older", older);
    fake::AddFile("D:\\DST\\A.TXT", "destination, newer", newer);
    // Unreadable as a namesake and as a found file, which the decision takes
    // from its search: only the open reads it then.
    fake::FailPath(Op::ReadStatus, c.unreadable);
    fake::FailPath(Op::OpenFile, c.unreadable);
    std::vector<std::string> words = {"C:\\SRC", "D:\\DST"};
    words.insert(words.end(), c.switches.begin(), c.switches.end());
    RunOutcome run = RunWords(words);
    EXPECT_GE(run.exitCode, 1) << c.unreadable;
    EXPECT_TRUE(Has(run.console, std::string("Reading ") + c.unreadable)) << run.console;
    EXPECT_EQ(fake::Contents("C:\\SRC\\A.TXT"), "source, older") << c.unreadable;
    EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "destination, newer") << c.unreadable;
  }
}

TEST_F(FindingsTest, AnUnreadableNamesakeDirectoryKeepsTheFoundTree) {
  fake::AddFile("C:\\SRC\\SUB\\A.TXT", "a", older);
  fake::AddFile("D:\\DST\\SUB\\A.TXT", "a", older);
  fake::FailPath(Op::ReadStatus, "D:\\DST\\SUB");
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/E", "/D", "/S"});
  EXPECT_TRUE(Has(run.console, "Reading D:\\DST\\SUB")) << run.console;
  EXPECT_TRUE(Has(run.console, "# Dirs removed  : 0")) << run.console;
  EXPECT_EQ(fake::Contents("C:\\SRC\\SUB\\A.TXT"), "a");
}

// Found by fault injection: a search that failed, rather than finding no
// more entries, ended its pass without a word.
TEST_F(FindingsTest, AFailingSearchIsReported) {
  fake::AddFile("C:\\SRC\\A.TXT", "a", older);
  fake::AddFile("C:\\SRC\\B.TXT", "b", older);
  fake::FailCall(Op::FindNext, 1);
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.console, "Error 1 : Reading directory C:\\SRC")) << run.console;
  EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "a");
}

TEST_F(FindingsTest, ASearchThatFindsNothingIsNoError) {
  fake::AddDirectory("C:\\SRC");
  RunOutcome run = RunWords({"C:\\SRC", "D:\\NEW", "/U", "/D", "/S"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
}

// Found by fault injection: when a made directory's attributes could not be
// read, the found directory's attributes were silently not carried over.
TEST_F(FindingsTest, UnreadableDirectoryAttributesAreReported) {
  fake::AddDirectory("C:\\SRC\\HID", kAttrDirectory | kAttrHidden);
  fake::FailPath(Op::GetAttributes, "C:\\SRC\\HID");
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/S"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.console, "Error 1 : Setting attributes for directory D:\\DST\\HID"))
      << run.console;
  EXPECT_TRUE(fake::IsDirectory("D:\\DST\\HID"));
}

// Found by fuzzing: the fake platform took a search whose last component is
// empty ("C:\SRC\") for a search of the directory itself, where DOS and
// the host search the directory for a blank name and find nothing. A source
// ending in ".." (empty pattern) whose directory is the destination then
// found its own name at every level and descended for ever.
TEST_F(FindingsTest, ASearchForABlankNameFindsNothing) {
  fake::AddFile("C:\\SRC\\A.TXT", "a", older);
  for (const char* pattern : {"C:\\SRC\\", "C:\\", "C:\\SRC\\X\\..\\"}) {
    FindRecord record;
    EXPECT_TRUE(IsAbsence(FindFirst(pattern, kMaskEverything, &record))) << pattern;
    FileStatus status;
    EXPECT_TRUE(IsAbsence(ReadStatus(pattern, &status))) << pattern;
  }
  FindRecord record;
  EXPECT_EQ(FindFirst("C:\\NONE\\", kMaskEverything, &record), 3);

  const std::string before = fake::Listing();
  RunOutcome run = RunWords({"C:\\SRC\\*P\\..", "C:\\SRC", "/E", "/S"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_TRUE(Has(run.console, "# Dirs created  : 0")) << run.console;
  EXPECT_EQ(fake::Listing(), before);
}

}  // namespace
