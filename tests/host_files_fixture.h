// The fixture of the tests of the host's file services on real temporary
// directories: files, directories and links made by plain POSIX calls, and
// searches gathered into lists.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/host/host.h"

// Builds files, directories and links under the test's own directory with plain POSIX calls, so
// the host services are checked against a disk they did not prepare themselves. Search copies the
// fields of each record into a Found before the next step reuses that record, and NamesOf reduces
// such a list to its names, in the order they came. Drive mappings and mounts can outlast a test
// body, so TearDown drops them before the base class takes its turn.
struct Found {
  std::string name;
  uint8_t attrib;
  uint16_t date, time;
  FileSize size;
  uint8_t isLink;
  uint8_t unaddressable;
};

class HostFilesTest : public HostDirectoryTest {
 protected:
  HostFilesTest() : HostDirectoryTest("files") {}
  void TearDown() override {
    // A std::string is walked because a range over the bare literal would also visit its closing
    // zero.
    for (char letter : std::string("DMR")) MapDrive(letter, nullptr);
    umount2(Host("ram").c_str(), MNT_DETACH);  // where a test mounted one
    HostDirectoryTest::TearDown();
  }

  void MakeFile(const std::string& name, const std::string& content = "", mode_t mode = 0644) {
    std::string path = Host(name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    // open cuts the mode by the umask and ignores it for a file that already exists; chmod sets it
    // exactly. Under umask 077, 0644 would otherwise become 0600.
    chmod(path.c_str(), mode);
  }
  void MakeDir(const std::string& name) { ASSERT_EQ(mkdir(Host(name).c_str(), 0755), 0) << name; }
  void MakeLink(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), Host(name).c_str()), 0) << name;
  }
  // Follows links, and gives 0 both for mode 0000 and for a name that cannot be read.
  mode_t Mode(const std::string& name) const {
    struct stat info;
    return stat(Host(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
  // lstat looks at the entry itself, so a dangling link exists too.
  bool Exists(const std::string& name) const {
    struct stat info;
    return lstat(Host(name).c_str(), &info) == 0;
  }
  // Stores DOS bits the way the services keep them; false where the file
  // system has no user attributes.
  bool StoreBits(const std::string& name, const char* value) {
    return setxattr(Host(name).c_str(), "user.DOSATTRIB", value, strlen(value), 0) == 0;
  }
  std::string StoredValue(const std::string& name) const {
    char value[64];
    ssize_t n = getxattr(Host(name).c_str(), "user.DOSATTRIB", value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, (size_t)n);
  }
  bool HasUserXattrs() {
    MakeFile("xattr-probe");
    bool supported = StoreBits("xattr-probe", "0x0");
    // The probe must go, or later listings of the directory would show it.
    unlink(Host("xattr-probe").c_str());
    return supported;
  }

  static std::vector<Found> Search(const std::string& pattern, uint16_t mask) {
    std::vector<Found> found;
    FindRecord record;
    memset(&record, 0xA5, sizeof record);  // the services must not trust it
    // Any nonzero result ends the loop, so a search that fails at once gives an empty list, like
    // one without matches.
    for (int result = FindFirst(pattern.c_str(), mask, &record); result == 0; result = FindNext(&record))
      found.push_back({record.name, record.attrib, record.date, record.time, record.size,
                       record.isLink, record.unaddressable});
    // The 0xA5 fill makes state non-null at first, so this holds only if the services clear it,
    // also when FindFirst itself fails.
    EXPECT_EQ(record.state, nullptr);
    return found;
  }
  static std::vector<std::string> NamesOf(const std::vector<Found>& found) {
    std::vector<std::string> names;
    for (const Found& f : found) names.push_back(f.name);
    return names;
  }
  static std::vector<std::string> SearchNames(const std::string& pattern, uint16_t mask) {
    return NamesOf(Search(pattern, mask));
  }
};

using Names = std::vector<std::string>;
