// The Linux file services where names fold case: the probe of a directory,
// searches for every spelling of a name, and the walk's listings of a
// directory that folds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/folding_mount.h"
#include "platform/host/host.h"
#include "host_fixture.h"

namespace {

using e2e::DosPath;

void Touch(const std::string& path, const std::string& contents = "") {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, contents.data(), contents.size()), (ssize_t)contents.size());
  close(fd);
}

std::vector<std::string> SearchNames(const std::string& pattern, uint16_t mask) {
  std::vector<std::string> names;
  FindRecord record;
  memset(&record, 0xA5, sizeof record);
  for (int result = FindFirst(pattern.c_str(), mask, &record); result == 0; result = FindNext(&record))
    names.push_back(record.name);
  EXPECT_EQ(record.state, nullptr);
  return names;
}

class HostCaseFoldingTest : public HostDirectoryTest {
 protected:
  HostCaseFoldingTest() : HostDirectoryTest("case") {}
};

struct ProbeCase {
  const char* directory;  // under the tree; made before the probe unless `missing`
  bool missing;
  std::vector<const char*> files;
};

// What each kind of directory answers, on the host's own file system (which
// tells cases apart) and on one that folds.
TEST_F(HostCaseFoldingTest, FoldsCaseProbesEachDirectory) {
  const ProbeCase cases[] = {
      {"Files", false, {"Report.doc", "x.txt"}},
      {"Empty", false, {}},
      {"2024", false, {}},              // neither its name nor any entry has a letter
      {"digits", false, {"1", "2"}},    // entries without letters: its own name tells
      {"Files/new/deeper", true, {}},  // not made yet: where it would be made tells
  };
  auto build = [&cases](const std::string& base) {
    for (const ProbeCase& c : cases) {
      if (c.missing) continue;
      std::filesystem::create_directories(base + "/" + c.directory);
      for (const char* file : c.files) Touch(base + "/" + c.directory + "/" + file);
    }
  };
  build(root);
  for (const ProbeCase& c : cases)
    EXPECT_EQ(FoldsCase(DosPath(root + "/" + c.directory).c_str()), 0) << c.directory;

  // A second link to a file under its other-case name is not folding.
  std::filesystem::create_directories(root + "/linked");
  Touch(root + "/linked/Report.doc");
  ASSERT_EQ(link((root + "/linked/Report.doc").c_str(), (root + "/linked/rEPORT.DOC").c_str()), 0);
  EXPECT_EQ(FoldsCase(DosPath(root + "/linked").c_str()), 0);

  e2e::FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  build(mount.path());
  for (const ProbeCase& c : cases)
    EXPECT_EQ(FoldsCase(DosPath(mount / c.directory).c_str()), 1) << c.directory;
  EXPECT_EQ(FoldsCase(DosPath(mount.path()).c_str()), 1);
  EXPECT_EQ(FoldsCase("Q:\\unmapped"), 0);
}

// A pattern without wildcards finds every spelling of the name only when the
// search asks for it; kMaskEverything, which holds every bit, still matches
// exactly.
TEST_F(HostCaseFoldingTest, AnyCaseSearchesFindEverySpelling) {
  Touch(root + "/Report.doc");
  Touch(root + "/report.doc");
  Touch(root + "/other.doc");
  ASSERT_EQ(mkdir((root + "/REPORT.DOC").c_str(), 0755), 0);
  struct Case {
    const char* name;
    uint16_t mask;
    std::vector<std::string> names;
    bool walk = false;  // searched within a walk
  } cases[] = {
      {"rePort.DOC", kMaskAllFiles | kSearchAnyCase, {"Report.doc", "report.doc"}},
      {"rePort.DOC", kMaskAllFiles | kSearchAnyCase, {"Report.doc", "report.doc"}, true},
      {"report.doc", kMaskFilesAndDirs | kSearchAnyCase, {"REPORT.DOC", "Report.doc", "report.doc"}},
      {"rePort.DOC", kMaskFilesAndDirs, {}},
      {"rePort.DOC", kMaskEverything, {}},
      {"report.doc", kMaskEverything, {"report.doc"}},
      {"missing.doc", kMaskAllFiles | kSearchAnyCase, {}},
      {"..", kMaskFilesAndDirs | kSearchAnyCase, {}},
  };
  for (const Case& c : cases) {
    if (c.walk) BeginWalk();
    EXPECT_EQ(SearchNames(DosPath(root + "/" + c.name), c.mask), c.names) << c.name << " " << c.mask;
    if (c.walk) EndWalk();
  }
  EXPECT_EQ(SearchNames(DosPath(root + "/none/report.doc"), kMaskAllFiles | kSearchAnyCase),
            std::vector<std::string>{});
}

// In a directory that folds, a copy that replaces a file under another
// spelling changes that one entry: the walk's listing neither gains a second
// name nor keeps the old status.
TEST_F(HostCaseFoldingTest, AWalkListingFollowsAReplacementUnderAnotherSpelling) {
  e2e::FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  Touch(mount / "Report.doc", "old");
  const std::string directory = DosPath(mount.path());
  ASSERT_EQ(FoldsCase(directory.c_str()), 1);
  const uint16_t walk = kMaskAllFiles;
  BeginWalk();
  EXPECT_EQ(SearchNames(directory + "\\*.*", walk), std::vector<std::string>{"Report.doc"});
  FileStatus status;
  ASSERT_EQ(ReadStatus((directory + "\\Report.doc").c_str(), &status), 0);
  EXPECT_EQ(status.size, 3u);

  char temp[kPathCapacity];
  const std::string target = directory + "\\report.doc";
  FileHandle handle = CreateTempFile(target.c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 0;
  ASSERT_EQ(WriteFile(handle, "replaced", 8, &moved), 0);
  CloseFile(handle);
  ASSERT_EQ(ReplaceFile(temp, target.c_str()), 0);

  EXPECT_EQ(SearchNames(directory + "\\*.*", walk), std::vector<std::string>{"Report.doc"});
  ASSERT_EQ(ReadStatus((directory + "\\Report.doc").c_str(), &status), 0);
  EXPECT_EQ(status.size, 8u);
  EndWalk();
}

}  // namespace
