// The host's file services where the disk is not what the listing said: names
// that are no regular files, sources that change while read, stamps outside
// what the DOS words hold, and files whose stored bits meet read-only.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/netware_emulator/requester_emulator.h"
#include "host_fixture.h"

namespace {

class HostGuardTest : public HostDirectoryTest {
 protected:
  HostGuardTest() : HostDirectoryTest("guard") {}
  // With the host's slashes, which the services take as well.
  std::string Dos(const std::string& name) const { return "Z:" + root + "/" + name; }
  void MakeFile(const std::string& name, const std::string& content, mode_t mode = 0644) {
    int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    ASSERT_EQ(chmod(Host(name).c_str(), mode), 0);
  }
  void SetMtime(const std::string& name, time_t seconds, long nanoseconds = 0) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(name).c_str(), times, 0), 0);
  }
  mode_t Mode(const std::string& name) {
    struct stat info;
    EXPECT_EQ(stat(Host(name).c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  std::string Stored(const std::string& name) {
    char value[64];
    ssize_t length = getxattr(Host(name).c_str(), "user.DOSATTRIB", value, sizeof value);
    return length < 0 ? std::string("(none)") : std::string(value, (size_t)length);
  }
  bool HasUserXattrs() {
    MakeFile("probe", "");
    bool ok = setxattr(Host("probe").c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(Host("probe").c_str());
    return ok;
  }
};

// ---- Only a regular file opens, and opening never waits.

TEST_F(HostGuardTest, OnlyRegularFilesOpenAndNoneBlocks) {
  ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", Host("zero").c_str()), 0);
  ASSERT_EQ(symlink(Host("fifo").c_str(), Host("to-fifo").c_str()), 0);
  ASSERT_EQ(mkdir(Host("dir").c_str(), 0755), 0);
  for (const char* name : {"fifo", "zero", "to-fifo", "dir"}) {
    SCOPED_TRACE(name);
    FileHandle handle = OpenFile(Dos(name).c_str());
    EXPECT_EQ(handle, kNoHandle);
    if (handle != kNoHandle) CloseFile(handle);
  }

  // A regular file reads as ever, and its handle blocks again as usual.
  MakeFile("plain", "plain data");
  FileHandle handle = OpenFile(Dos("plain").c_str());
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(fcntl(handle, F_GETFL) & O_NONBLOCK, 0);
  char buffer[32];
  size_t moved = 0;
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
  EXPECT_EQ(std::string(buffer, moved), "plain data");
  EXPECT_EQ(AtEndOfFile(handle), 1);
  CloseFile(handle);
}

TEST_F(HostGuardTest, ADescriptionThatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", Host("zero").c_str()), 0);
  for (const char* name : {"fifo", "zero"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(InstallRequesterFromFile(Host(name).c_str()),
              "synmir: " + Host(name) +
                  ": cannot read the NetWare description (not a regular file); running without a "
                  "NetWare requester");
  }
}

// ---- A source that changes while it is read holds no one version.

TEST_F(HostGuardTest, AChangeWhileReadingFailsTheEnd) {
  const std::string content = "0123456789abcdef";
  struct Case {
    const char* change;
    std::function<void(const std::string&)> apply;
    int end;  // what AtEndOfFile tells once the reads are through
  };
  const std::vector<Case> cases = {
      {"none", [](const std::string&) {}, 1},
      {"grows",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       -1},
      {"shrinks", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 8), 0); }, -1},
      {"rewritten in place, another time",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "XXXX", 4, 10), 4);
         struct timespec times[2] = {{0, UTIME_OMIT}, {1700000100, 0}};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    MakeFile("source", content);
    SetMtime("source", 1700000000, 500);
    FileHandle handle = OpenFile(Dos("source").c_str());
    ASSERT_NE(handle, kNoHandle);
    char buffer[4];
    size_t moved = 0;
    ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
    ASSERT_EQ(AtEndOfFile(handle), 0);
    c.apply(Host("source"));
    do {
      ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
    } while (moved == sizeof buffer);
    EXPECT_EQ(AtEndOfFile(handle), c.end);
    // The stamp is the opened version's, whose data the reads took.
    FileStamp stamp = {};
    ASSERT_EQ(GetFileStamp(handle, &stamp), 0);
    EXPECT_EQ(stamp.hostSeconds, 1700000000);
    EXPECT_EQ(stamp.hostNanoseconds, 500);
    CloseFile(handle);
  }
}

TEST_F(HostGuardTest, AChangeDuringAKernelCopyFailsTheEnd) {
  MakeFile("source", std::string(65536, 's'));
  FileHandle from = OpenFile(Dos("source").c_str());
  ASSERT_NE(from, kNoHandle);
  char tempPath[kPathCapacity];
  FileHandle to = CreateTempFile(Dos("target").c_str(), kNoHandle, tempPath, sizeof tempPath);
  ASSERT_NE(to, kNoHandle);
  std::vector<char> buffer(16384);
  size_t moved = 0;
  ASSERT_EQ(ReadFile(from, buffer.data(), buffer.size(), &moved), 0);
  ASSERT_EQ(truncate(Host("source").c_str(), 40000), 0);
  size_t written = 0;
  ASSERT_EQ(WriteFile(to, buffer.data(), moved, &written), 0);
  // The copy goes on from there, the kernel moving the rest, to the end.
  EXPECT_NE(CopyData(from, to, buffer.data(), buffer.size(), false, 0), 0);
  EXPECT_EQ(AtEndOfFile(from), -1);
  CloseFile(to);
  CloseFile(from);
  DeleteFile(tempPath);
}

// ---- Statuses order by the UTC time, not by the DOS words.

TEST_F(HostGuardTest, StatusSecondsAreTheUtcTimeAtTwoSeconds) {
  struct Case {
    time_t mtime;
    int64_t seconds;
  };
  const std::vector<Case> cases = {
      {0, 0},                        // 1970: the words clamp to 1980
      {157766400, 157766400},        // 1975
      {4417977600, 4417977600},      // 2110: past the words' 2107
      {7258118400, 7258118400},      // 2200
      {1700000001, 1700000000},      // an odd second floors
      {-1, -2},                      // before 1970 it floors too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mtime);
    MakeFile("f", "x");
    struct timespec times[2] = {{0, UTIME_OMIT}, {c.mtime, 0}};
    if (utimensat(AT_FDCWD, Host("f").c_str(), times, 0) != 0) continue;  // beyond the file system
    FileStatus status = {};
    ASSERT_EQ(ReadStatus(Dos("f").c_str(), &status), 0);
    EXPECT_EQ(status.seconds, c.seconds);
  }
}

TEST_F(HostGuardTest, TheWalkKeepsTheUtcSecondsWhileTheWordsClamp) {
  MakeFile("a1970.txt", "x");
  MakeFile("a1975.txt", "x");
  SetMtime("a1970.txt", 0);
  SetMtime("a1975.txt", 157766400);
  // A walk's search lists the directory; the statuses then come from it.
  FindRecord record = {};
  std::vector<FindRecord> found;
  ASSERT_EQ(FindFirst((Dos("") + "*.*").c_str(), kMaskEverything, &record), 0);
  do found.push_back(record);
  while (FindNext(&record) == 0);
  FileStatus first = {}, second = {};
  ASSERT_EQ(ReadStatus(Dos("a1970.txt").c_str(), &first), 0);
  ASSERT_EQ(ReadStatus(Dos("a1975.txt").c_str(), &second), 0);
  EXPECT_EQ(first.seconds, 0);
  EXPECT_EQ(second.seconds, 157766400);
  // Read again, from what the listing kept.
  ASSERT_EQ(ReadStatus(Dos("a1970.txt").c_str(), &first), 0);
  EXPECT_EQ(first.seconds, 0);
  // The words stay the DOS ones: both clamp to the first day of 1980.
  std::vector<FindRecord> files;
  for (const FindRecord& entry : found)
    if (strncmp(entry.name, "a19", 3) == 0) files.push_back(entry);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].date, files[1].date);
  EXPECT_EQ(files[0].time, files[1].time);
  FindFirst("Z:/", kMaskAllFiles, &record);  // a search without the walk's flag ends the walk
  FindClose(&record);
}

// ---- Stored bits go on while the file can still take them.

TEST_F(HostGuardTest, StoredBitsAreWrittenBeforeTheFileIsReadOnly) {
  if (!HasUserXattrs()) GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  struct Case {
    const char* what;
    mode_t mode;         // before
    const char* stored;  // before; null for none
    uint16_t bits;       // set
    mode_t wantedMode;
    const char* wantedStored;
  };
  const std::vector<Case> cases = {
      // Where bits are stored, read-only is stored beside them, for Samba.
      {"made read-only with archive", 0644, nullptr, kAttrReadOnly | kAttrArchive, 0444, "0x21"},
      {"read-only, given system", 0444, nullptr, kAttrReadOnly | kAttrSystem, 0444, "0x5"},
      {"read-only, its bits changed", 0444, "0x20", kAttrReadOnly | kAttrHidden, 0444, "0x3"},
      {"read-only, its bits cleared", 0444, "0x20", kAttrReadOnly, 0444, "0x1"},
      {"read-only, nothing stored", 0644, nullptr, kAttrReadOnly, 0444, "(none)"},
      {"made writable, its bits cleared", 0444, "0x20", 0, 0644, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(Host("f").c_str());
    MakeFile("f", "x", 0644);
    if (c.stored != nullptr) {
      ASSERT_EQ(setxattr(Host("f").c_str(), "user.DOSATTRIB", c.stored, strlen(c.stored), 0), 0);
    }
    ASSERT_EQ(chmod(Host("f").c_str(), c.mode), 0);
    EXPECT_EQ(SetAttributeBits(Dos("f").c_str(), c.bits), 0);
    EXPECT_EQ(Mode("f"), c.wantedMode);
    EXPECT_EQ(Stored("f"), c.wantedStored);
  }
}

// A refusal is no missing feature: changing the mode of another user's file
// stays an error.
TEST_F(HostGuardTest, AModeThatMayNotBeChangedStaysAnError) {
  MakeFile("theirs", "x", 0644);
  if (geteuid() != 0) {
    // Nothing here belongs to anyone else; a system file does.
    struct stat info;
    if (stat("/etc/passwd", &info) != 0 || info.st_uid == geteuid())
      GTEST_SKIP() << "no file of another user to try";
    EXPECT_NE(SetAttributeBits("Z:/etc/passwd", kAttrReadOnly), 0);
    return;
  }
  chmod(root.c_str(), 0755);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(SetAttributeBits(Dos("theirs").c_str(), kAttrReadOnly) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a refused change of mode was taken for success";
  EXPECT_EQ(Mode("theirs"), 0644u);
}

}  // namespace
