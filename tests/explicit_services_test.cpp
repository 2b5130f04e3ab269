// The file services' explicit operations: the walk's bracket, the copy from
// handle to handle, the temporary file made like a given handle, and the
// decision that takes what its search found.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_fixture.h"
#include "host_fixture.h"

namespace {

using fake::Op;

// ---- On the fake platform.

class FakeSeamTest : public LeakCheckedProgramTest {};

TEST_F(FakeSeamTest, EveryCommandWalksInsideOneBracket) {
  fake::AddFile("C:\\SRC\\A.TXT", "a");
  fake::AddFile("C:\\SRC\\SUB\\B.TXT", "b");
  std::vector<int> openDuringSearches;
  for (int n = 1; n <= 6; ++n)
    fake::BeforeCall(Op::FindFirst, n, [&] { openDuringSearches.push_back(fake::OpenWalks()); });
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/S"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(fake::WalksBegun(), 1);
  EXPECT_EQ(fake::OpenWalks(), 0);
  // The searches that resolve the command come before the walk; the walk's
  // own come inside it.
  ASSERT_FALSE(openDuringSearches.empty());
  EXPECT_EQ(openDuringSearches.back(), 1);
  EXPECT_EQ(fake::Contents("D:\\DST\\SUB\\B.TXT"), "b");
}

TEST_F(FakeSeamTest, TheDecisionTakesTheFoundFilesStatusFromItsSearch) {
  // No status read of the found file: one that fails changes nothing, the
  // namesake's is the decision's only status read.
  fake::AddFile("C:\\SRC\\A.TXT", "newer", fake::MakeStamp(2024, 5, 1));
  fake::AddFile("D:\\DST\\A.TXT", "older", fake::MakeStamp(2020, 1, 1));
  fake::FailPath(Op::ReadStatus, "C:\\SRC\\A.TXT");
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST"});
  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "newer");
  EXPECT_EQ(fake::InjectedFailures(), 0);
}

TEST_F(FakeSeamTest, TheSharedCopyLoopMovesEveryByteOrFails) {
  struct Case {
    const char* name;
    size_t size;
    uint64_t capacity;  // of drive D:, 0 for none
    Op failing;         // Op::Any for none
    int result;
    size_t copied;
  } cases[] = {
      {"empty", 0, 0, Op::Any, 0, 0},
      {"one buffer", 16, 0, Op::Any, 0, 16},
      {"several buffers", 100, 0, Op::Any, 0, 100},
      {"a full disk", 100, 40, Op::Any, 1, 40},
      {"a failing read", 100, 0, Op::ReadFile, 1, 0},
      {"a failing write", 100, 0, Op::WriteFile, 1, 0},
      {"a failing end test", 100, 0, Op::AtEndOfFile, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    std::string data;
    for (size_t i = 0; i < c.size; ++i) data += (char)('a' + i % 26);
    fake::AddFile("C:\\A.TXT", data);
    fake::AddFile("D:\\B.TXT", "");
    if (c.capacity != 0) fake::SetDiskCapacity('D', c.capacity);
    FileHandle from = OpenFile("C:\\A.TXT");
    FileHandle to = CreateFile("D:\\B.TXT");
    ASSERT_NE(from, kNoHandle);
    ASSERT_NE(to, kNoHandle);
    if (c.failing != Op::Any) fake::FailCall(c.failing, 1);
    char buffer[32];
    EXPECT_EQ(CopyData(from, to, buffer, sizeof buffer, false, c.size), c.result);
    CloseFile(to);
    CloseFile(from);
    EXPECT_EQ(fake::Contents("D:\\B.TXT"), data.substr(0, c.copied));
    ExpectNothingLeaked();
  }
}

// ---- On the host.

class HostSeamTest : public HostDirectoryTest {
 protected:
  HostSeamTest() : HostDirectoryTest("seam") {}
  void TearDown() override {
    EndWalk();
    HostDirectoryTest::TearDown();
  }
  void Make(const std::string& name, const std::string& content, mode_t mode = 0644) {
    int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    fchmod(fd, mode);
    close(fd);
  }
  mode_t ModeOf(const char* path) const {
    struct stat info;
    return stat(path, &info) == 0 ? info.st_mode & 07777 : 0;
  }
};

TEST_F(HostSeamTest, ATemporaryFileTakesThePermissionsOfTheHandleItIsLike) {
  Make("group", "g", 0640);
  Make("open", "o", 0604);
  FileHandle group = OpenFile(Dos("group").c_str());
  FileHandle other = OpenFile(Dos("open").c_str());  // opened last: no say
  ASSERT_NE(group, kNoHandle);
  ASSERT_NE(other, kNoHandle);
  struct Case {
    FileHandle like;
    mode_t mode;
  } cases[] = {{group, 0640}, {other, 0604}, {kNoHandle, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    char temp[kTempPathCapacity];
    FileHandle handle = CreateTempFile(Dos("target").c_str(), c.like, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle);
    // Readable by the owner always, so that another run can test its lock.
    EXPECT_EQ(ModeOf(("/proc/self/fd/" + std::to_string(handle)).c_str()), c.mode | S_IRUSR);
    CloseFile(handle);
    EXPECT_EQ(DeleteFile(temp), 0);
  }
  CloseFile(other);
  CloseFile(group);
}

TEST_F(HostSeamTest, CopyDataMovesEveryByteThroughAnyBuffer) {
  for (size_t size : {0, 1, 16383, 16384, 16385, 3 * 16384, 100000}) {
    for (bool walk : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (walk ? " in a walk" : ""));
      std::string content(size, '\0');
      for (size_t i = 0; i < size; ++i) content[i] = (char)(i * 131 + i / 7);
      Make("source", content);
      if (walk) BeginWalk();
      FileHandle from = OpenFile(Dos("source").c_str());
      ASSERT_NE(from, kNoHandle);
      char temp[kTempPathCapacity];
      FileHandle to = CreateTempFile(Dos("target").c_str(), from, temp, sizeof temp);
      ASSERT_NE(to, kNoHandle);
      static char buffer[16384];
      EXPECT_EQ(CopyData(from, to, buffer, sizeof buffer, false, size), 0);
      EXPECT_EQ(AtEndOfFile(from), 1);
      // Writing goes on where the copy ended.
      size_t moved = 0;
      ASSERT_EQ(WriteFile(to, "!", 1, &moved), 0);
      CloseFile(to);
      CloseFile(from);
      ASSERT_EQ(ReplaceFile(temp, Dos("target").c_str()), 0);
      EXPECT_EQ(Content("target"), content + "!");
      EndWalk();
    }
  }
}

TEST_F(HostSeamTest, ACopyOfASourceChangedSinceItsOpenFailsWithoutASystemReason) {
  Make("source", std::string(65536, 's'));
  fileServices = &hostReportingFileServices;
  FileHandle from = OpenFile(Dos("source").c_str());
  ASSERT_NE(from, kNoHandle);
  char temp[kTempPathCapacity];
  FileHandle to = CreateTempFile(Dos("target").c_str(), from, temp, sizeof temp);
  ASSERT_NE(to, kNoHandle);
  ASSERT_EQ(truncate(Host("source").c_str(), 40000), 0);
  static char buffer[16384];
  EXPECT_NE(CopyData(from, to, buffer, sizeof buffer, false, 65536), 0);
  EXPECT_EQ(HostFailureReason(), nullptr);
  CloseFile(to);
  CloseFile(from);
  DeleteFile(temp);
  fileServices = &walkCacheFileServices;
}

TEST_F(HostSeamTest, WalkSearchesGiveTheStatusSecondsOfTheirEntries) {
  Make("f", "abc");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000001, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("f").c_str(), times, 0), 0);
  for (bool walk : {false, true}) {
    SCOPED_TRACE(walk);
    if (walk) BeginWalk();
    FindRecord record;
    ASSERT_EQ(FindFirst(Dos("f*").c_str(), kMaskAllFiles, &record), 0);
    FileStatus status;
    ASSERT_EQ(ReadStatus(Dos("f").c_str(), &status), 0);
    EXPECT_EQ(record.seconds, status.seconds);
    EXPECT_EQ(record.seconds, 1700000000);
    EXPECT_EQ(record.size, 3u);
    EndWalk();
  }
}

TEST(ErrorNames, AbsenceIsFileOrPathNotFoundOrNoMoreFiles) {
  for (int code : std::vector<int>{0, 1, kErrorFileNotFound, kErrorPathNotFound, kErrorAccessDenied, kErrorBadHandle,
                   kErrorNoMoreFiles, kErrorGeneralFailure})
    EXPECT_EQ(IsAbsence(code), code == 2 || code == 3 || code == 18) << code;
  for (char c : std::string("\\/:.a "))
    EXPECT_EQ(IsPathSeparator(c), c == '\\' || c == '/') << c;
}

}  // namespace
