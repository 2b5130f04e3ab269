// A read-only directory that the walk makes: when the walk descends into it,
// it is made without its read-only bit and gets that bit only after its
// contents are done, so that a host which refuses changes in a read-only
// directory still takes them; without a descent it gets its bits at once.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_platform.h"
#include "fake/fake_run.h"
#include "platform/files.h"

namespace {

// Where `effect` stands in the effects of the run; -1 when it is not there.
int IndexOf(const std::string& effect) {
  const std::vector<std::string>& effects = fake::Effects();
  for (size_t i = 0; i < effects.size(); ++i)
    if (effects[i] == effect) return (int)i;
  return -1;
}

// Where the copy to `target` took its place: the rename of its temporary file.
int IndexOfCopy(const std::string& target) {
  const std::vector<std::string>& effects = fake::Effects();
  const std::string tail = " " + target;
  for (size_t i = 0; i < effects.size(); ++i)
    if (effects[i].rfind("renamed ", 0) == 0 && effects[i].size() > tail.size() &&
        effects[i].compare(effects[i].size() - tail.size(), tail.size(), tail) == 0)
      return (int)i;
  return -1;
}

std::string Effects() {
  std::string text;
  for (const std::string& effect : fake::Effects()) text += effect + "\n";
  return text;
}

struct MadeDirectoryCase {
  const char* name;
  std::vector<std::string> options;
  const char* sourceDir;    // the read-only directory that exists on one side only
  const char* madeDir;      // its namesake that the run makes
  const char* fileInside;   // a file copied into it in this run, or null
  uint16_t attrib;          // the found directory's bits
};

void PrintTo(const MadeDirectoryCase& c, std::ostream* out) { *out << c.name; }

class MadeDirectory : public ::testing::TestWithParam<MadeDirectoryCase> {
 protected:
  void SetUp() override { fake::Install(); }
};

TEST_P(MadeDirectory, GetsItsReadOnlyBitAfterItsContents) {
  const MadeDirectoryCase& c = GetParam();
  fake::AddDirectory("C:\\SRC");
  fake::AddDirectory("D:\\DST");
  fake::AddDirectory(c.sourceDir, c.attrib);
  fake::AddFile(std::string(c.sourceDir) + "\\A.TXT", "alpha");
  std::vector<std::string> words = {"C:\\SRC", "D:\\DST"};
  words.insert(words.end(), c.options.begin(), c.options.end());

  EXPECT_EQ(fake::RunWords(words).exitCode, 0) << fake::ConsoleText();
  ASSERT_TRUE(fake::IsDirectory(c.madeDir));
  // The bits end the same, whenever they were set.
  EXPECT_EQ(fake::Attributes(c.madeDir), c.attrib);

  char finalBits[8];
  snprintf(finalBits, sizeof finalBits, "%x", c.attrib);
  const int made = IndexOf(std::string("made ") + c.madeDir);
  const int last = IndexOf(std::string("attrib ") + c.madeDir + " " + finalBits);
  ASSERT_GE(made, 0) << Effects();
  ASSERT_GT(last, made) << Effects();
  if (c.fileInside == nullptr) {
    // No descent: the bits are set at once, in one call.
    EXPECT_EQ(last, made + 1) << Effects();
  } else {
    const int copied = IndexOfCopy(c.fileInside);
    ASSERT_GE(copied, 0) << Effects();
    EXPECT_LT(copied, last) << Effects();
    EXPECT_EQ(fake::Contents(c.fileInside), "alpha");
    // Nothing before the copy made the directory read-only.
    const std::string own = std::string("attrib ") + c.madeDir + " ";
    for (int i = made; i < copied; ++i) {
      const std::string& effect = fake::Effects()[i];
      if (effect.rfind(own, 0) != 0) continue;
      const unsigned long bits = strtoul(effect.c_str() + own.size(), nullptr, 16);
      EXPECT_EQ(bits & kAttrReadOnly, 0u) << Effects();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadeDirectory,
    ::testing::Values(
        MadeDirectoryCase{"Recurse", {"/S"}, "C:\\SRC\\RO", "D:\\DST\\RO", "D:\\DST\\RO\\A.TXT",
                          kAttrDirectory | kAttrReadOnly},
        MadeDirectoryCase{"RecurseHidden", {"/S"}, "C:\\SRC\\RO", "D:\\DST\\RO",
                          "D:\\DST\\RO\\A.TXT", kAttrDirectory | kAttrReadOnly | kAttrHidden},
        MadeDirectoryCase{"BothWays", {"/E", "/S"}, "C:\\SRC\\RO", "D:\\DST\\RO",
                          "D:\\DST\\RO\\A.TXT", kAttrDirectory | kAttrReadOnly},
        MadeDirectoryCase{"CreateWithoutDescent", {"/C"}, "C:\\SRC\\RO", "D:\\DST\\RO", nullptr,
                          kAttrDirectory | kAttrReadOnly},
        MadeDirectoryCase{"ReversePassNoDescent", {"/E", "/S"}, "D:\\DST\\RO", "C:\\SRC\\RO",
                          nullptr, kAttrDirectory | kAttrReadOnly},
        MadeDirectoryCase{"HiddenOnlyAtOnce", {"/S"}, "C:\\SRC\\RO", "D:\\DST\\RO", nullptr,
                          kAttrDirectory | kAttrHidden}),
    [](const ::testing::TestParamInfo<MadeDirectoryCase>& info) { return info.param.name; });

// A nested pair of read-only directories: each gets its bit after its own
// contents, the inner one first.
TEST(MadeDirectoryNested, EachLevelIsFinishedAfterItsContents) {
  fake::Install();
  const uint16_t readOnlyDir = kAttrDirectory | kAttrReadOnly;
  fake::AddDirectory("C:\\SRC\\OUT", readOnlyDir);
  fake::AddDirectory("C:\\SRC\\OUT\\IN", readOnlyDir);
  fake::AddFile("C:\\SRC\\OUT\\IN\\B.TXT", "bravo");
  fake::AddFile("C:\\SRC\\OUT\\Z.TXT", "zulu");
  fake::AddDirectory("D:\\DST");

  EXPECT_EQ(fake::RunWords({"C:\\SRC", "D:\\DST", "/S"}).exitCode, 0) << fake::ConsoleText();
  const int inner = IndexOf("attrib D:\\DST\\OUT\\IN 11");
  const int outer = IndexOf("attrib D:\\DST\\OUT 11");
  const int innerCopy = IndexOfCopy("D:\\DST\\OUT\\IN\\B.TXT");
  ASSERT_GE(innerCopy, 0) << Effects();
  EXPECT_GT(inner, innerCopy) << Effects();
  EXPECT_GT(outer, inner) << Effects();
  EXPECT_EQ(fake::Attributes("D:\\DST\\OUT"), readOnlyDir);
  EXPECT_EQ(fake::Attributes("D:\\DST\\OUT\\IN"), readOnlyDir);
}

// Setting the held-back bits can fail too: reported once, as any other
// failure to set a made directory's attributes.
TEST(MadeDirectoryFinish, AFailureToSetTheBitsIsReported) {
  fake::Install();
  fake::AddDirectory("C:\\SRC\\RO", kAttrDirectory | kAttrReadOnly);
  fake::AddFile("C:\\SRC\\RO\\A.TXT", "alpha");
  fake::AddDirectory("D:\\DST");
  fake::FailPath(fake::Op::SetAttributes, "D:\\DST\\RO");

  const fake::RunOutcome run = fake::RunWords({"C:\\SRC", "D:\\DST", "/S"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(run.fatal);
  const std::string console = fake::ConsoleText();
  const std::string message = "Setting attributes for directory D:\\DST\\RO";
  const size_t first = console.find(message);
  ASSERT_NE(first, std::string::npos) << console;
  EXPECT_EQ(console.find(message, first + 1), std::string::npos) << console;
  EXPECT_EQ(fake::Contents("D:\\DST\\RO\\A.TXT"), "alpha");
}

}  // namespace
