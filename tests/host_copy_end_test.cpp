// The host's copy of a whole file: the kernel moves it up to the size that
// it had when opened, and the end test still tells a source that changed
// since then from one that did not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "host_fixture.h"

namespace {

class HostCopyEndTest : public HostDirectoryTest {
 protected:
  HostCopyEndTest() : HostDirectoryTest("copyend") {}
  void Make(const std::string& name, const std::string& content) {
    int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
  }
};

TEST_F(HostCopyEndTest, ASourceChangedAfterItsOpenFailsTheCopy) {
  struct Case {
    const char* what;
    size_t size;
    void (*change)(const std::string& path);  // after the open, before the copy
    int result;
  } cases[] = {
      {"unchanged", 4096, [](const std::string&) {}, 0},
      {"unchanged, empty", 0, [](const std::string&) {}, 0},
      {"grown", 4096,
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       1},
      {"grown from empty", 0,
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "more", 4), 4);
         close(fd);
       },
       1},
      {"cut", 4096, [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }, 1},
      {"rewritten in place, same size", 4096,
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "X", 1, 10), 1);
         // Another time than the open saw, however coarse the clock.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         futimens(fd, times);
         close(fd);
       },
       1},
  };
  for (bool walk : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (walk ? " in a walk" : ""));
      Make("source", std::string(c.size, 's'));
      if (walk) BeginWalk();
      FileHandle from = OpenFile(Dos("source").c_str());
      ASSERT_NE(from, kNoHandle);
      char temp[kTempPathCapacity];
      FileHandle to = CreateTempFile(Dos("target").c_str(), from, temp, sizeof temp);
      ASSERT_NE(to, kNoHandle);
      c.change(Host("source"));
      static char buffer[16384];
      EXPECT_EQ(CopyData(from, to, buffer, sizeof buffer, false, c.size) != 0, c.result != 0);
      CloseFile(to);
      CloseFile(from);
      if (c.result == 0) {
        ASSERT_EQ(ReplaceFile(temp, Dos("target").c_str()), 0);
        EXPECT_EQ(Content("target"), std::string(c.size, 's'));
      } else {
        EXPECT_EQ(DeleteFile(temp), 0);
      }
      EndWalk();
    }
  }
}

// The name a copy's source was opened by is swapped, while the data is read,
// for a file of another owner and mode (a link to a root-only file replaced
// by the user's own): the copy takes the owner, mode and attributes of the
// file it read, never of what the name holds by then.
TEST_F(HostCopyEndTest, ASourceSwappedWhileCopiedLendsTheCopyNothing) {
  for (const char* name : {".secret", "noted"}) {
    SCOPED_TRACE(name);
    Make("vault", "root's key");
    ASSERT_EQ(chmod(Host("vault").c_str(), 0600), 0);
    const bool attributes = setxattr(Host("vault").c_str(), "user.note", "vault", 5, 0) == 0;
    if (std::string(name) == "noted" && !attributes) continue;  // nothing sends it the slow way
    unlink(Host(name).c_str());
    ASSERT_EQ(symlink(Host("vault").c_str(), Host(name).c_str()), 0);
    FileHandle from = OpenFile(Dos(name).c_str());
    ASSERT_NE(from, kNoHandle);
    char temp[kTempPathCapacity];
    FileHandle to = CreateTempFile(Dos("copy").c_str(), from, temp, sizeof temp);
    ASSERT_NE(to, kNoHandle);
    static char buffer[16384];
    ASSERT_EQ(CopyData(from, to, buffer, sizeof buffer, false, 10), 0);
    // The swap: the user's own file, open to all, takes the name.
    Make("decoy", "decoy");
    ASSERT_EQ(chmod(Host("decoy").c_str(), 0644), 0);
    if (attributes) {
      ASSERT_EQ(setxattr(Host("decoy").c_str(), "user.note", "decoy", 5, 0), 0);
    }
    if (geteuid() == 0) {
      ASSERT_EQ(chown(Host("decoy").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(rename(Host("decoy").c_str(), Host(name).c_str()), 0);
    FileStamp stamp;
    ASSERT_EQ(GetFileStamp(from, &stamp), 0);
    ASSERT_EQ(SetFileStamp(to, &stamp), 0);
    ASSERT_EQ(FinishCopy(from, Dos(name).c_str(), to, temp), 0);
    ASSERT_EQ(ReplaceFile(temp, Dos("copy").c_str()), 0);
    struct stat copy, vault;
    ASSERT_EQ(stat(Host("copy").c_str(), &copy), 0);
    ASSERT_EQ(stat(Host("vault").c_str(), &vault), 0);
    EXPECT_EQ(Content("copy"), "root's key");
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(copy.st_uid, vault.st_uid);
    if (attributes) {
      char value[16] = {};
      EXPECT_EQ(getxattr(Host("copy").c_str(), "user.note", value, sizeof value), 5);
      EXPECT_STREQ(value, "vault");
    }
    unlink(Host("copy").c_str());
  }
}

}  // namespace
