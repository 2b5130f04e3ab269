// The engine's guards on the fake platform: refused paths, the other tree
// kept whole, and one error for each thing that went wrong, named by the
// path that it concerns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_fixture.h"

namespace {

class SafetyTest : public FakeProgramTest {
 protected:
  void SetUp() override {
    FakeProgramTest::SetUp();
    fake::AddFile("C:\\SRC\\A.TXT", "a");
  }
};

// ---- Refused before anything changes ------------------------------------------------

struct RefusalCase {
  const char* what;
  std::vector<std::string> words;
  std::string message;  // empty: the command runs
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusal : public SafetyTest, public testing::WithParamInterface<RefusalCase> {};

// D:\ plays the host's root here.
TEST_P(Refusal, ComesBeforeAnyChange) {
  const RefusalCase& c = GetParam();
  fake::AddFile("D:\\OLD.TXT", "o");
  fake::MarkRoot("D:\\");
  const std::string before = fake::Listing();
  RunOutcome run = RunWords(c.words);
  if (c.message.empty()) {
    EXPECT_FALSE(run.fatal) << run.console;
    EXPECT_FALSE(Has(run.console, "Refusing")) << run.console;
    return;
  }
  EXPECT_TRUE(run.fatal) << run.console;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.console, "Error 1 : " + c.message)) << run.console;
  EXPECT_EQ(fake::Listing(), before);
  EXPECT_TRUE(fake::Effects().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Refusal,
    testing::Values(
        RefusalCase{"empty destination", {"C:\\SRC", "", "/S", "/D"}, "Empty path not allowed"},
        RefusalCase{"empty source", {"", "D:\\NEW", "/S"}, "Empty path not allowed"},
        RefusalCase{"the root as a destination under /D",
                    {"C:\\SRC", "D:\\", "/S", "/D"},
                    "Refusing to work on the root directory D:\\"},
        RefusalCase{"the root spelt without a backslash",
                    {"C:\\SRC", "D:", "/D"},
                    "Refusing to work on the root directory D:"},
        RefusalCase{"the root as a destination under /E",
                    {"C:\\SRC", "D:\\", "/E"},
                    "Refusing to work on the root directory D:\\"},
        RefusalCase{"the root as a source under /E",
                    {"D:\\", "C:\\SRC", "/E"},
                    "Refusing to work on the root directory D:\\"},
        RefusalCase{"the root as a destination that only takes copies", {"C:\\SRC", "D:\\"}, ""},
        RefusalCase{"the root as a source of a one-way run", {"D:\\", "C:\\SRC", "/D"}, ""}));

// ---- The other tree and the directories around it -----------------------------------

TEST_F(SafetyTest, NestedSourceStaysWithEveryDirectoryAroundIt) {
  fake::AddFile("C:\\TOP\\X.TXT", "x");
  fake::AddFile("C:\\TOP\\A\\B\\SRC\\S.TXT", "s");
  fake::AddFile("C:\\TOP\\A\\B\\OTHER.TXT", "o");
  fake::AddFile("C:\\TOP\\GONE\\G.TXT", "g");
  RunOutcome run = RunWords({"C:\\TOP\\A\\B\\SRC", "C:\\TOP", "/S", "/D"});
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_EQ(CountOf(run.console, "holds the other tree"), 1u) << run.console;
  EXPECT_TRUE(Has(run.console, "Error 1 : Directory C:\\TOP\\A holds the other tree: not removed"));
  EXPECT_EQ(fake::Contents("C:\\TOP\\A\\B\\SRC\\S.TXT"), "s");
  EXPECT_EQ(fake::Contents("C:\\TOP\\A\\B\\OTHER.TXT"), "o");
  EXPECT_EQ(fake::Contents("C:\\TOP\\S.TXT"), "s");
  // What holds nothing of the source goes as before.
  EXPECT_FALSE(fake::Exists("C:\\TOP\\GONE"));
  EXPECT_FALSE(fake::Exists("C:\\TOP\\X.TXT"));
}

TEST_F(SafetyTest, NestedDestinationStaysUnderTwoWay) {
  fake::AddFile("C:\\TOP\\A\\DST\\D.TXT", "d");
  RunOutcome run = RunWords({"C:\\TOP", "C:\\TOP\\A\\DST", "/S", "/E", "/D"});
  EXPECT_EQ(run.exitCode, 1) << run.console;
  EXPECT_TRUE(Has(run.console, "Error 1 : Directory C:\\TOP\\A holds the other tree: not removed"))
      << run.console;
  EXPECT_TRUE(fake::IsDirectory("C:\\TOP\\A\\DST"));
}

// Under /E both sides are written: a link on either is reported, once.
TEST_F(SafetyTest, LinkOnAWrittenSideIsReported) {
  struct Case {
    std::vector<std::string> words;
    std::string link;  // empty: followed in silence
  } cases[] = {
      {{"C:\\SRC", "D:\\DST", "/S"}, "D:\\DST\\SUB"},
      {{"C:\\SRC", "D:\\DST", "/S", "/E"}, "C:\\SRC\\SUB"},
      {{"C:\\SRC", "D:\\DST", "/S"}, ""},
  };
  for (const Case& c : cases) {
    fake::Install();
    fake::AddFile("C:\\SRC\\SUB\\B.TXT", "b");
    fake::AddDirectory("D:\\DST\\SUB");
    const bool sourceLink = c.link.rfind("C:", 0) == 0 || c.link.empty();
    fake::MarkProbe(sourceLink ? "C:\\SRC\\SUB" : "D:\\DST\\SUB", kPathIsLink);
    RunOutcome run = RunWords(c.words);
    if (c.link.empty()) {
      EXPECT_EQ(run.exitCode, 0) << run.console;
      EXPECT_EQ(fake::Contents("D:\\DST\\SUB\\B.TXT"), "b");
      continue;
    }
    EXPECT_EQ(run.exitCode, 1) << run.console;
    EXPECT_EQ(CountOf(run.console, "is a link"), 1u) << run.console;
    EXPECT_TRUE(Has(run.console, "Error 1 : Directory " + c.link + " is a link: not entered"))
        << run.console;
    EXPECT_FALSE(fake::Exists("D:\\DST\\SUB\\B.TXT"));
  }
}

// ---- One error for one fault ------------------------------------------------

TEST_F(SafetyTest, UnreadableDirectoryIsOneError) {
  struct Case {
    std::vector<std::string> words;
    std::string failing;  // the search that fails
    std::string named;
  } cases[] = {
      {{"C:\\SRC", "D:\\DST", "/S"}, "C:\\SRC\\*.*", "C:\\SRC"},
      {{"C:\\SRC", "D:\\DST", "/S", "/D"}, "D:\\DST\\*.*", "D:\\DST"},
      {{"C:\\SRC", "D:\\DST", "/S", "/E"}, "C:\\SRC\\SUB\\*.*", "C:\\SRC\\SUB"},
  };
  for (const Case& c : cases) {
    fake::Install();
    fake::AddFile("C:\\SRC\\A.TXT", "a");
    fake::AddFile("C:\\SRC\\SUB\\B.TXT", "b");
    fake::AddFile("D:\\DST\\C.TXT", "c");
    fake::FailPath(fake::Op::FindFirst, c.failing);
    RunOutcome run = RunWords(c.words);
    EXPECT_EQ(run.exitCode, 1) << run.console;
    EXPECT_EQ(CountOf(run.console, "Reading directory"), 1u) << run.console;
    EXPECT_TRUE(Has(run.console, "Error 1 : Reading directory " + c.named)) << run.console;
    EXPECT_TRUE(Has(run.console, "\n\r# Errors        : 1")) << run.console;
  }
}

// A path that outgrows the capacity is named as it overflowed, on whichever
// side, and once: the files pass and the subdirectory pass both meet a file.
TEST_F(SafetyTest, OverlongPathIsNamedByTheSideThatOverflowed) {
  std::string deep;
  for (int i = 0; i < 16; ++i) deep += "\\" + std::string(250, (char)('a' + i));
  const std::string name(100, 'n');
  struct Case {
    std::string source, dest;
    bool directory;
    std::string overflowed;
  } cases[] = {
      {"C:\\SRC", "D:" + deep, false, "D:" + deep},
      {"C:\\SRC", "D:" + deep, true, "D:" + deep},
      {"C:" + deep, "D:\\DST", false, "C:" + deep},
      {"C:" + deep, "D:\\DST", true, "C:" + deep},
  };
  for (const Case& c : cases) {
    fake::Install();
    fake::AddFile(c.source + "\\A.TXT", "a");
    if (c.directory)
      fake::AddDirectory(c.source + "\\" + name);
    else
      fake::AddFile(c.source + "\\" + name, "n");
    fake::AddDirectory(c.dest);
    RunOutcome run = RunWords({c.source, c.dest, "/S"});
    EXPECT_EQ(run.exitCode, 1) << c.overflowed.size() << run.console.substr(0, 300);
    EXPECT_EQ(CountOf(run.console, "is too long"), 1u) << run.console.substr(0, 300);
    EXPECT_TRUE(Has(run.console, "Error 1 : Path " + c.overflowed + "\\" + name + " is too long"))
        << run.console.substr(0, 300);
    EXPECT_TRUE(fake::Exists(c.dest + "\\A.TXT"));
  }
}

}  // namespace
