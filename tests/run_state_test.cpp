// The run's error reporter and its messages, and the NetWare client's state
// as the expander reads it.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "expand/expand.h"
#include "fake/fake_platform.h"
#include "fake/fake_reporter_fixture.h"
#include "netware/netware.h"
#include "platform/failure.h"
#include "platform/netware_emulator/requester_emulator.h"
#include "platform/system.h"
#include "sync/run.h"

namespace {

class RunReporter : public fake::ReporterFixture {};

// Each message as the user reads it, with both places filled where it has
// two.
TEST_F(RunReporter, EveryMessageShowsItsText) {
  // "A" and "B" are passed for every message, so a text with one place must leave out the second
  // and a text with none must leave out both.
  struct Case {
    ErrorMessage message;
    const char* shown;
  } cases[] = {
      {ErrorMessage::kAllocatingBuffer, "Allocating buffer"},
      {ErrorMessage::kUnreadableCommandFile, "Unable to read command file A"},
      {ErrorMessage::kEmptyPath, "Empty path not allowed"},
      {ErrorMessage::kCommandFileLine, "Error in command file A, line B"},
      {ErrorMessage::kSourceNotFound, "Source A not found"},
      {ErrorMessage::kSourceDirectoryNotFound, "Source directory A not found"},
      {ErrorMessage::kRootDirectory, "Refusing to work on the root directory A"},
      {ErrorMessage::kInvalidDestination, "Invalid destination specification A"},
      {ErrorMessage::kPathTooLong, "Path A is too long"},
      {ErrorMessage::kJoinedPathTooLong, "Path A\\B is too long"},
      {ErrorMessage::kReadingDirectory, "Reading directory A"},
      {ErrorMessage::kReading, "Reading A"},
      {ErrorMessage::kBackslashInName, "Name A in directory B holds a backslash: skipped"},
      {ErrorMessage::kNamesDifferInCase, "Names A and B differ only in case"},
      {ErrorMessage::kDirectoryIsLink, "Directory A is a link: not entered"},
      {ErrorMessage::kOpeningSource, "Opening source file A"},
      {ErrorMessage::kOpeningDestination, "Opening destination file A"},
      {ErrorMessage::kCopying, "Copying A to B"},
      {ErrorMessage::kSettingFileTime, "Setting file time for file A"},
      {ErrorMessage::kSettingFileAttributes, "Setting attributes for file A"},
      {ErrorMessage::kDeletingFile, "Deleting file A"},
      {ErrorMessage::kCreatingDirectory, "Creating directory A"},
      {ErrorMessage::kSettingDirectoryAttributes, "Setting attributes for directory A"},
      {ErrorMessage::kDirectoryNameInUse, "Directory name A is in use by a file"},
      {ErrorMessage::kHoldsOtherTree, "Directory A holds the other tree: not removed"},
      {ErrorMessage::kRemovingDirectory, "Removing directory A"},
  };
  // Runs on through the whole table, because clearing the console does not reset the run's error
  // count: the first case shows "Error 1 : Allocating buffer", the second "Error 2 : Unable to
  // read command file A".
  Counter count = 0;
  for (const Case& c : cases) {
    fake::ClearConsole();
    ReportError(&options, c.message, "A", "B");
    EXPECT_EQ(fake::ConsoleText(), "Error " + std::to_string(++count) + " : " + c.shown);
  }
  EXPECT_EQ(runCounters.errorCount, count);
}

// A fixed reason, so that the expected text does not depend on the host's own wording.
const char* NoSpace() { return "No space left on device"; }

// A fatal report counts and shows as any other, then ends the run with 1.
TEST_F(RunReporter, FatalReportsEndTheRunWithOne) {
  struct Case {
    bool failure;
    const char* shown;
  } cases[] = {
      {false, "Error 1 : Source directory C:\\X not found"},
      {true, "Error 1 : Source directory C:\\X not found (No space left on device)"},
  };
  // Set for both cases: the first shows that ReportFatal leaves the reason out even when there is
  // one, the second that ReportFatalFailure adds it in brackets. The resets in the loop must leave
  // it in place.
  failureReason = NoSpace;
  for (const Case& c : cases) {
    // Starts the error count again, so that both cases are numbered 1.
    ResetProgramState();
    fake::ClearConsole();
    // Stays -1 if the report returns instead of ending the run, and the check for 1 then fails.
    int code = -1;
    try {
      if (c.failure)
        ReportFatalFailure(&options, ErrorMessage::kSourceDirectoryNotFound, "C:\\X");
      else
        ReportFatal(&options, ErrorMessage::kSourceDirectoryNotFound, "C:\\X");
    } catch (const fake::ProgramExit& exit) {
      // The fake turns the end of the program into an exception, which lets the test go on and
      // look at the console and the counter.
      code = exit.code;
    }
    EXPECT_EQ(code, 1) << c.shown;
    EXPECT_EQ(fake::ConsoleText(), c.shown);
    EXPECT_EQ(runCounters.errorCount, 1);
  }
}

// The expander asks the client whether a requester answered, whoever
// started it.
class ClientState : public testing::Test {
 protected:
  // The requester's state outlives a single test, so it is cleared here as well as in TearDown.
  void SetUp() override {
    fake::Install();
    ResetProgramState();
    ResetRequesterState();
  }
  void TearDown() override {
    ResetRequesterState();
    // Leaves later tests without a requester, whatever this test installed.
    InstallRequesterFromText("requester none", nullptr);
  }
  // Takes the line by value because ExpandLine wants a writable buffer. The result is copied into
  // `text` before its memory is released, and a null result becomes "<null>", since a std::string
  // must not be built from a null pointer.
  static std::string Expand(std::string line) {
    char* expanded = ExpandLine(line.data(), 0);
    std::string text = expanded ? expanded : "<null>";
    ReleaseMemory(expanded);
    return text;
  }
};

// Follows the status through its steps: 0 after installing, kStatusNoRequester once InitRequester
// has run, and 0 again after the reset. Installing a requester alone does not start the client.
TEST_F(ClientState, FollowsTheClientsStart) {
  std::string error;
  ASSERT_TRUE(InstallRequesterFromText("requester none\n", &error)) << error;
  EXPECT_EQ(RequesterStatus(), 0);  // not started yet
  EXPECT_EQ(InitRequester(), kStatusNoRequester);
  EXPECT_EQ(RequesterStatus(), kStatusNoRequester);
  // Started without the driver: the expander still knows there is none.
  EXPECT_EQ(Expand("a%[!UN]b"), "ab");
  // Compares all of standard output, so the message must appear exactly once and with nothing
  // beside it; the reference itself expands to nothing.
  EXPECT_EQ(fake::StdoutText(), "Bindery reference found, but Netware not present.\n");
  ResetRequesterState();
  EXPECT_EQ(RequesterStatus(), 0);
}

}  // namespace
