// The reason that follows an error message: taken from the platform only
// for an error that a failed call caused, never left over from an earlier
// call, absent where the platform gives none (the DOS build).
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "fake/fake_platform.h"
#include "fake/fake_reporter_fixture.h"
#include "platform/failure.h"
#include "platform/host/host.h"

namespace {

const char* givenReason = nullptr;
const char* GivenReason() { return givenReason; }

class Reporter : public fake::ReporterFixture {};

TEST_F(Reporter, AFailureNamesThePlatformsReasonAndOtherErrorsDoNot) {
  struct Case {
    const char* (*platform)();
    const char* reason;
    bool failure;
    const char* shown;
  } cases[] = {
      {GivenReason, "Permission denied", true, "Error 1 : Deleting file d\\a (Permission denied)"},
      {GivenReason, "Permission denied", false, "Error 1 : Deleting file d\\a"},
      {GivenReason, nullptr, true, "Error 1 : Deleting file d\\a"},
      {GivenReason, "", true, "Error 1 : Deleting file d\\a"},
      // A platform without reasons, as DOS.
      {nullptr, "Permission denied", true, "Error 1 : Deleting file d\\a"},
  };
  for (const Case& c : cases) {
    fake::ClearConsole();
    ResetProgramState();
    failureReason = c.platform;
    givenReason = c.reason;
    if (c.failure)
      ReportFailure(&options, ErrorMessage::kDeletingFile, "d\\a");
    else
      ReportError(&options, ErrorMessage::kDeletingFile, "d\\a");
    EXPECT_EQ(fake::ConsoleText(), c.shown) << c.shown;
    EXPECT_EQ(runCounters.errorCount, 1);
  }
}

TEST_F(Reporter, QuietShowsNoReasonEither) {
  failureReason = GivenReason;
  givenReason = "No space left on device";
  options.quiet = true;
  ReportFailure(&options, ErrorMessage::kCopying, "a", "b");
  EXPECT_EQ(fake::ConsoleText(), "");
  EXPECT_EQ(runCounters.errorCount, 1);
}

// The host's services note the reason of the call that failed, and every
// later call starts afresh.
class HostReasons : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/synmir-reasons-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    saved = fileServices;
    fileServices = &hostReportingFileServices;
  }
  void TearDown() override {
    fileServices = saved;
    std::filesystem::remove_all(root);
  }
  std::string Dos(const std::string& name) const {
    std::string text = "Z:" + root + "/" + name;
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }
  std::string root;
  const FileServices* saved = nullptr;
};

TEST_F(HostReasons, EachCallReplacesTheLastReason) {
  ASSERT_NE(DeleteFile(Dos("missing").c_str()), 0);
  ASSERT_NE(HostFailureReason(), nullptr);
  EXPECT_STREQ(HostFailureReason(), strerror(ENOENT));

  ASSERT_EQ(MakeDirectory(Dos("made").c_str()), 0);
  EXPECT_EQ(HostFailureReason(), nullptr);

  ASSERT_NE(MakeDirectory(Dos("made/under/deeper").c_str()), 0);
  EXPECT_STREQ(HostFailureReason(), strerror(ENOENT));
  FileStatus status;
  ASSERT_EQ(ReadStatus(Dos("made").c_str(), &status), 0);
  EXPECT_EQ(HostFailureReason(), nullptr);

  // Opening a directory fails for the program's own reason, which the host
  // names as the system would.
  EXPECT_EQ(OpenFile(Dos("made").c_str()), kNoHandle);
  EXPECT_STREQ(HostFailureReason(), strerror(EISDIR));
}

}  // namespace
