// The contract of ReadStatusAsListed on every implementation: the status
// ReadStatus gives for what is there, an absence for what is not, and inside
// a walk every name made through the services, listed or not.
#include <gtest/gtest.h>

#include <string>

#include "file_services_contract.h"

namespace {

using namespace contract;

class FileServicesListedStatus : public FileServicesContract {
 protected:
  static int Listed(const std::string& name, FileStatus* status) {
    return ReadStatusAsListed(P(name).c_str(), status);
  }
};

TEST_P(FileServicesListedStatus, AnswersAsReadStatusForWhatTheServicesKnow) {
  platform->AddFile("HERE.TXT", "12345");
  platform->AddDirectory("SUB");
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk ? "in a walk" : "outside a walk");
    if (walk) {
      BeginWalk();
      Search(P("*.*"), kMaskFilesAndDirs);
    }
    FileStatus listed = {}, fresh = {};
    ASSERT_EQ(Listed("HERE.TXT", &listed), 0);
    ASSERT_EQ(ReadStatus(P("HERE.TXT").c_str(), &fresh), 0);
    EXPECT_EQ(listed.size, 5u);
    EXPECT_EQ(listed.size, fresh.size);
    EXPECT_EQ(listed.seconds, fresh.seconds);
    EXPECT_EQ(listed.attrib, fresh.attrib);
    ASSERT_EQ(Listed("SUB", &listed), 0);
    EXPECT_NE(listed.attrib & kAttrDirectory, 0);
    EXPECT_TRUE(IsAbsence(Listed("NONE.TXT", &listed)));
    EXPECT_TRUE(IsAbsence(Listed("SUB\\NONE.TXT", &listed)));
    // Made and deleted through the services after the listing.
    FileHandle made = CreateFile(P("MADE.TXT").c_str());
    ASSERT_NE(made, kNoHandle);
    CloseFile(made);
    EXPECT_EQ(Listed("MADE.TXT", &listed), 0);
    ASSERT_EQ(DeleteFile(P("MADE.TXT").c_str()), 0);
    EXPECT_TRUE(IsAbsence(Listed("MADE.TXT", &listed)));
    ASSERT_EQ(DeleteFile(P("HERE.TXT").c_str()), 0);
    EXPECT_TRUE(IsAbsence(Listed("HERE.TXT", &listed)));
    if (walk) EndWalk();
    platform->AddFile("HERE.TXT", "12345");
  }
}

// A name made behind the services' back: ReadStatus looks it up whatever the
// listing says; after the walk both see it.
TEST_P(FileServicesListedStatus, ANameMadeBehindTheirBackIsFoundAfresh) {
  platform->AddFile("HERE.TXT", "h");
  BeginWalk();
  Search(P("*.*"), kMaskFilesAndDirs);
  platform->AddFile("LATE.TXT", "late");
  FileStatus status = {};
  EXPECT_EQ(ReadStatus(P("LATE.TXT").c_str(), &status), 0);
  EndWalk();
  EXPECT_EQ(Listed("LATE.TXT", &status), 0);
  EXPECT_EQ(status.size, 4u);
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileServicesListedStatus, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
