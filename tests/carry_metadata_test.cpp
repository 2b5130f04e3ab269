// What the host keeps beside the bits travels before them; when it cannot,
// the copy fails as one whose attributes cannot be set, and a made
// directory is reported the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_platform.h"
#include "fake/fake_run.h"
#include "platform/files.h"

namespace {

using fake::Op;

// One command during which carrying the metadata fails. `directory` chooses the tree the test
// builds, and `message` is the text that must directly follow "Error 1 : " on the console.
struct CarryCase {
  const char* what;
  bool directory;
  std::vector<std::string> words;
  std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the struct's raw bytes.
void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.what; }

class CarryFailure : public testing::TestWithParam<CarryCase> {};

TEST_P(CarryFailure, IsReportedAndLosesNothing) {
  const CarryCase& c = GetParam();
  fake::Install();
  if (c.directory) {
    fake::AddDirectory("C:\\SRC\\HID", kAttrDirectory | kAttrHidden);
  } else {
    // The two files differ in stamp, contents and attributes, so a target that the failed copy had
    // touched would show it below.
    fake::AddFile("C:\\SRC\\A.TXT", "new contents", fake::MakeStamp(2024, 5, 1), kAttrArchive);
    fake::AddFile("D:\\DST\\A.TXT", "old", fake::MakeStamp(2020, 1, 1), kAttrHidden);
  }
  fake::FailCall(Op::CarryMetadata, 1);
  const fake::RunOutcome run = fake::RunWords(c.words);
  const std::string& console = run.console;
  EXPECT_EQ(run.exitCode, 1) << console;
  EXPECT_FALSE(run.fatal) << console;
  EXPECT_NE(console.find("Error 1 : " + c.message), std::string::npos) << console;
  // SyncSubdirectory makes the directory before it carries the metadata, and reports the failure
  // without removing what it made.
  if (c.directory) {
    EXPECT_TRUE(fake::IsDirectory("D:\\DST\\HID"));
  } else {
    // A failed copy counts for nothing, and the old target keeps both its contents and its hidden
    // bit.
    EXPECT_NE(console.find("# Files copied  : 0"), std::string::npos) << console;
    EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "old");
    EXPECT_EQ(fake::Attributes("D:\\DST\\A.TXT"), kAttrHidden);
    EXPECT_EQ(fake::Listing("D:\\DST").find("TMP"), std::string::npos);
  }
  EXPECT_EQ(fake::OpenHandles(), 0);
  EXPECT_EQ(fake::OpenAllocations(), 0);
}

// The directory case needs /S: with neither /S nor /C, SyncSubdirectory returns before it makes a
// missing namesake, and the metadata call would not be reached for it.
const CarryCase kCarryCases[] = {
    {"a copied file", false, {"C:\\SRC", "D:\\DST"}, "Setting attributes for file D:\\DST\\A.TXT"},
    {"a made directory", true, {"C:\\SRC", "D:\\DST", "/S"},
     "Setting attributes for directory D:\\DST\\HID"},
};

INSTANTIATE_TEST_SUITE_P(Fake, CarryFailure, testing::ValuesIn(kCarryCases));

}  // namespace
