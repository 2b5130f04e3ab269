// The Linux services' temporary files of copies: what keeps a live one apart
// from a dead run's and from a user's file of a similar name.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "host_fixture.h"

namespace {

constexpr char kMarkName[] = "user.synmir.temp";

class HostTempFiles : public HostDirectoryTest {
 protected:
  HostTempFiles() : HostDirectoryTest("temp") {}

  // The name part of a temporary path the services handed out.
  std::string NameOf(const char* tempPath) const {
    std::string text = tempPath;
    return text.substr(text.find_last_of('\\') + 1);
  }
  std::vector<std::string> Listed() const {
    std::vector<std::string> names;
    FindRecord record;
    for (int result = FindFirst(Dos("*.*").c_str(), kMaskEverything, &record); result == 0;
         result = FindNext(&record))
      names.push_back(record.name);
    return names;
  }
  // Whether another open file could take the lock on `name` now.
  bool LockIsFree(const std::string& name) const {
    int fd = open((root + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
  }
  std::string Mark(const std::string& name) const {
    char value[256];
    ssize_t length = getxattr((root + "/" + name).c_str(), kMarkName, value, sizeof value);
    return length < 0 ? "<none>" : std::string(value, (size_t)length);
  }
  bool HasUserXattrs() const {
    std::string probe = root + "/probe";
    close(open(probe.c_str(), O_WRONLY | O_CREAT, 0644));
    bool supported = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return supported;
  }
};

using Names = std::vector<std::string>;

// From its making to its taking the target's place, the file is locked,
// also after the caller closed it, and no search shows it. Where the file
// system makes unnamed files it has no name at all until then; else its
// name is locked and marked.
TEST_F(HostTempFiles, ALiveOneIsLockedAndUnlistedUntilPutInPlace) {
  std::string boot;
  if (HasUserXattrs()) {
    FILE* file = fopen("/proc/sys/kernel/random/boot_id", "r");
    char line[64] = {};
    if (file != nullptr && fgets(line, sizeof line, file) != nullptr) boot = line;
    if (file != nullptr) fclose(file);
    while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  }
  // A new target, then one that exists and is replaced.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new target" : "existing target");
    char temp[kTempPathCapacity];
    FileHandle handle = CreateTempFile(Dos("target.txt").c_str(), kNoHandle, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle);
    const std::string name = NameOf(temp);
    const bool named = access((root + "/" + name).c_str(), F_OK) == 0;
    size_t moved = 0;
    ASSERT_EQ(WriteFile(handle, "new", 3, &moved), 0);
    CloseFile(handle);
    if (named) {
      EXPECT_FALSE(LockIsFree(name)) << "the lock went with the caller's close";
      if (!boot.empty()) {
        EXPECT_EQ(Mark(name), boot + " " + name);
      }
    }
    EXPECT_EQ(Listed(), round == 0 ? (Names{".", ".."}) : (Names{".", "..", "target.txt"}));

    ASSERT_EQ(ReplaceFile(temp, Dos("target.txt").c_str()), 0);
    EXPECT_EQ(Listed(), (Names{".", "..", "target.txt"}));
    EXPECT_FALSE(access((root + "/" + name).c_str(), F_OK) == 0) << "the temporary name stayed";
    EXPECT_EQ(Mark("target.txt"), "<none>");
    EXPECT_TRUE(LockIsFree("target.txt"));
  }

  // Deleted instead, it goes with its lock.
  char temp[kTempPathCapacity];
  FileHandle handle = CreateTempFile(Dos("target.txt").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  ASSERT_EQ(DeleteFile(temp), 0);
  EXPECT_EQ(Listed(), (Names{".", "..", "target.txt"}));
}

// The temporary name has one length whatever the target's name, so the
// longest path that holds a target holds its temporary file too.
TEST_F(HostTempFiles, NamesHaveOneShortLength) {
  size_t length = 0;
  const std::string targets[] = {"t", std::string(255, 'n'), ".~synmir-1-2.tmp"};
  for (const std::string& target : targets) {
    char temp[kTempPathCapacity];
    FileHandle handle = CreateTempFile(Dos(target).c_str(), kNoHandle, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle) << target;
    CloseFile(handle);
    const std::string name = NameOf(temp);
    if (length == 0) length = name.size();
    EXPECT_EQ(name.size(), length) << name;
    EXPECT_LT(name.size(), 32u) << name;
    EXPECT_EQ(name.rfind(".~synmir-", 0), 0u) << name;
    EXPECT_EQ(DeleteFile(temp), 0);
  }
}

}  // namespace
