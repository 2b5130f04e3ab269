// The host file services during a walk: statuses from the walk's listings,
// changes written into them, searches without stored bits, and copy loops
// over reads and writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "host_fixture.h"

namespace {

// A flag of these tests above the mask: the search is a walk's, which begins
// the walk unless one is on.
constexpr uint16_t kInWalk = 0x8000;
constexpr uint16_t kWalkFiles = kMaskAllFiles | kInWalk;
constexpr uint16_t kWalkEntries = kMaskFilesAndDirs | kInWalk;

bool walkBegun = false;

int WalkFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  if ((mask & kInWalk) != 0 && !walkBegun) {
    BeginWalk();
    walkBegun = true;
  }
  return FindFirst(pattern, (uint16_t)(mask & ~kInWalk), record);
}

class HostWalkTest : public HostDirectoryTest {
 protected:
  HostWalkTest() : HostDirectoryTest("walk") {}
  void TearDown() override {
    EndWalk();
    HostDirectoryTest::TearDown();
  }

  // Written behind the services' back, as another program would.
  void WriteOutside(const std::string& name, const std::string& content) {
    int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
  }

  // The names a search returns, each with its size.
  static std::vector<std::pair<std::string, FileSize>> Search(const std::string& pattern, uint16_t mask) {
    std::vector<std::pair<std::string, FileSize>> found;
    FindRecord record;
    for (int result = WalkFindFirst(pattern.c_str(), mask, &record); result == 0; result = FindNext(&record))
      found.push_back({record.name, record.size});
    return found;
  }
  // The size ReadStatus tells, or -1 when it finds nothing.
  static long long StatusSize(const std::string& path) {
    FileStatus status;
    return ReadStatus(path.c_str(), &status) == 0 ? (long long)status.size : -1;
  }
  static void EndWalk() {
    ::EndWalk();
    walkBegun = false;
  }
  // The copy as the engine makes it: a temporary file, then the replacement.
  void CopyThroughServices(const std::string& content, const std::string& target) {
    char temp[kPathCapacity];
    FileHandle handle = CreateTempFile(Dos(target).c_str(), kNoHandle, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle);
    size_t moved = 0;
    ASSERT_EQ(WriteFile(handle, content.data(), content.size(), &moved), 0);
    CloseFile(handle);
    ASSERT_EQ(ReplaceFile(temp, Dos(target).c_str()), 0);
  }
};

using Listed = std::vector<std::pair<std::string, FileSize>>;

TEST_F(HostWalkTest, StatusesComeFromTheWalksListingUntilTheWalkEnds) {
  WriteOutside("a", "abc");
  EXPECT_EQ(Search(Dos("*"), kWalkFiles), (Listed{{"a", 3}}));
  WriteOutside("a", "abcde");
  WriteOutside("new", "12");
  EXPECT_EQ(StatusSize(Dos("a")), 3);    // as listed: the trade of listing first
  EXPECT_EQ(StatusSize(Dos("new")), 2);  // a name the listing lacks is looked up
  EndWalk();
  EXPECT_EQ(StatusSize(Dos("a")), 5);
}

TEST_F(HostWalkTest, StatusesAreListedForDirectoriesOnlyRead) {
  // A status in a directory that no walk search has read lists it too.
  std::filesystem::create_directory(Host("sub"));
  WriteOutside("sub/f", "1");
  EXPECT_EQ(Search(Dos("*"), kWalkEntries).size(), 3u);  // . .. sub
  EXPECT_EQ(StatusSize(Dos("sub\\f")), 1);
  WriteOutside("sub/f", "123");
  EXPECT_EQ(StatusSize(Dos("sub\\f")), 1);
  // Without a walk every status is read afresh.
  EndWalk();
  EXPECT_EQ(StatusSize(Dos("sub\\f")), 3);
  WriteOutside("sub/f", "1234");
  EXPECT_EQ(StatusSize(Dos("sub\\f")), 4);
}

TEST_F(HostWalkTest, ChangesThroughTheServicesReachTheListing) {
  WriteOutside("a", "abc");
  WriteOutside("b", "xy");
  ASSERT_EQ(Search(Dos("*"), kWalkFiles).size(), 2u);
  ASSERT_EQ(StatusSize(Dos("a")), 3);

  CopyThroughServices("12345", "a");
  EXPECT_EQ(StatusSize(Dos("a")), 5);
  CopyThroughServices("1", "c");
  EXPECT_EQ(StatusSize(Dos("c")), 1);
  EXPECT_EQ(Search(Dos("*"), kWalkFiles), (Listed{{"a", 5}, {"b", 2}, {"c", 1}}));

  ASSERT_EQ(SetAttributeBits(Dos("b").c_str(), kAttrReadOnly), 0);
  FileStatus status;
  ASSERT_EQ(ReadStatus(Dos("b").c_str(), &status), 0);
  EXPECT_EQ(status.attrib, kAttrReadOnly);

  ASSERT_EQ(SetAttributeBits(Dos("b").c_str(), 0), 0);
  ASSERT_EQ(DeleteFile(Dos("b").c_str()), 0);
  EXPECT_EQ(StatusSize(Dos("b")), -1);

  ASSERT_EQ(MakeDirectory(Dos("dir").c_str()), 0);
  EXPECT_EQ(Search(Dos("*"), kWalkEntries), (Listed{{".", 0}, {"..", 0}, {"a", 5}, {"c", 1}, {"dir", 0}}));
  ASSERT_EQ(RemoveDirectory(Dos("dir").c_str()), 0);
  EXPECT_EQ(Search(Dos("*"), kWalkEntries), (Listed{{".", 0}, {"..", 0}, {"a", 5}, {"c", 1}}));

  FileHandle handle = CreateFile(Dos("c").c_str());  // cut to empty
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  EXPECT_EQ(StatusSize(Dos("c")), 0);
}

TEST_F(HostWalkTest, SearchesShowEveryNameTheServicesMade) {
  // A small listing takes the names in; a large one reads its names again.
  for (int files : {3, 1500}) {
    std::filesystem::remove_all(Host("d"));
    std::filesystem::create_directory(Host("d"));
    for (int i = 0; i < files; ++i) WriteOutside("d/f" + std::to_string(i), "");
    ASSERT_EQ(Search(Dos("d\\*"), kWalkFiles).size(), (size_t)files);
    char temp[kPathCapacity];
    FileHandle handle = CreateTempFile(Dos("d\\a").c_str(), kNoHandle, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle);
    // A copy's temporary file takes part in no search.
    EXPECT_EQ(Search(Dos("d\\*.*"), kWalkFiles).size(), (size_t)files) << files;
    CloseFile(handle);
    ASSERT_EQ(ReplaceFile(temp, Dos("d\\a").c_str()), 0);
    ASSERT_EQ(MakeDirectory(Dos("d\\sub").c_str()), 0);
    Listed found = Search(Dos("d\\*"), kWalkEntries);
    ASSERT_EQ(found.size(), (size_t)files + 4) << files;  // . .. a sub, in their places
    EXPECT_EQ(found[2].first, "a");
    EXPECT_EQ(found.back().first, "sub");
    EndWalk();
  }
}

TEST_F(HostWalkTest, ChangesReachTheListingUnderAnyName) {
  std::filesystem::create_directory(Host("d"));
  std::filesystem::create_directory_symlink("d", Host("alias"));
  WriteOutside("d/f", "abc");
  ASSERT_EQ(Search(Dos("d\\*"), kWalkFiles).size(), 1u);
  ASSERT_EQ(Search(Dos("alias\\*"), kWalkFiles).size(), 1u);
  CopyThroughServices("abcdef", "alias/f");
  EXPECT_EQ(StatusSize(Dos("d\\f")), 6);
  ASSERT_EQ(DeleteFile(Dos("d\\f").c_str()), 0);
  EXPECT_EQ(StatusSize(Dos("alias\\f")), -1);
  EXPECT_TRUE(Search(Dos("alias\\*"), kWalkFiles).empty());
}

TEST_F(HostWalkTest, AFailingCallDropsTheListings) {
  WriteOutside("f", "abc");
  ASSERT_EQ(Search(Dos("*"), kWalkFiles).size(), 1u);
  std::filesystem::remove(Host("f"));
  std::filesystem::create_directory(Host("f"));
  FileStatus status;
  ASSERT_EQ(ReadStatus(Dos("f").c_str(), &status), 0);
  EXPECT_EQ(status.attrib, 0);  // as listed
  EXPECT_NE(DeleteFile(Dos("f").c_str()), 0);
  // The disk is not what the listing told: the walk reads afresh.
  ASSERT_EQ(ReadStatus(Dos("f").c_str(), &status), 0);
  EXPECT_EQ(status.attrib, kAttrDirectory);
  EXPECT_EQ(Search(Dos("*"), kWalkEntries).size(), 3u);  // . .. f
}

TEST_F(HostWalkTest, FilesWithOtherNamesAreReadAfresh) {
  WriteOutside("a", "abc");
  ASSERT_EQ(link(Host("a").c_str(), Host("hard").c_str()), 0);
  WriteOutside("b", "xyz");
  ASSERT_EQ(symlink("b", Host("soft").c_str()), 0);
  ASSERT_EQ(Search(Dos("*"), kWalkFiles).size(), 4u);
  WriteOutside("hard", "abcdefg");
  WriteOutside("b", "x");
  EXPECT_EQ(StatusSize(Dos("a")), 7);
  EXPECT_EQ(StatusSize(Dos("soft")), 1);
}

TEST_F(HostWalkTest, WalkSearchesLeaveOutStoredBits) {
  WriteOutside("plain", "");
  WriteOutside("system", "");
  if (setxattr(Host("system").c_str(), "user.DOSATTRIB", "0x24", 4, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  FindRecord record;
  ASSERT_EQ(WalkFindFirst(Dos("sys*").c_str(), kWalkFiles, &record), 0);
  EXPECT_EQ(record.attrib, 0);  // the walk reads only kinds
  EndWalk();
  ASSERT_EQ(FindFirst(Dos("sys*").c_str(), kMaskAllFiles, &record), 0);
  EXPECT_EQ(record.attrib, kAttrSystem | kAttrArchive);
  FileAttributes attributes;
  ASSERT_EQ(GetAttributes(Dos("system").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrSystem | kAttrArchive);
  // A mask that refuses system entries still reads the bits that refuse them.
  std::vector<std::pair<std::string, FileSize>> found = Search(Dos("*"), kInWalk);
  EXPECT_EQ(found, (Listed{{"plain", 0}}));
}

// The copy loop of the engine: read into one buffer, write what was read,
// until the end.
std::string CopyLoop(FileHandle from, FileHandle to) {
  static uint8_t buffer[16384];
  while (AtEndOfFile(from) == 0) {
    size_t read = 0, written = 0;
    if (ReadFile(from, buffer, sizeof buffer, &read) != 0) return "read failed";
    if (read == 0) break;
    if (WriteFile(to, buffer, read, &written) != 0 || written != read) return "write failed";
  }
  return "";
}

TEST_F(HostWalkTest, CopyLoopsMoveEveryByte) {
  for (size_t size : {0, 1, 16383, 16384, 16385, 3 * 16384, 100000}) {
    std::string content(size, '\0');
    for (size_t i = 0; i < size; ++i) content[i] = (char)(i * 131 + i / 7);
    WriteOutside("source", content);
    // Within a walk too, where the listed size is the services' first guess.
    ASSERT_EQ(Search(Dos("s*"), kWalkFiles), (Listed{{"source", size}}));
    FileHandle from = OpenFile(Dos("source").c_str());
    ASSERT_NE(from, kNoHandle);
    char temp[kPathCapacity];
    FileHandle to = CreateTempFile(Dos("target").c_str(), kNoHandle, temp, sizeof temp);
    ASSERT_NE(to, kNoHandle);
    EXPECT_EQ(CopyLoop(from, to), "") << size;
    EXPECT_EQ(AtEndOfFile(from), 1) << size;
    // Writing goes on where the copy ended.
    size_t moved = 0;
    ASSERT_EQ(WriteFile(to, "!", 1, &moved), 0);
    CloseFile(to);
    CloseFile(from);
    ASSERT_EQ(ReplaceFile(temp, Dos("target").c_str()), 0);
    EXPECT_EQ(Content("target"), content + "!") << size;
    EndWalk();
  }
}

TEST_F(HostWalkTest, OtherBytesAreWrittenAsGiven) {
  std::string content(40000, 'a');
  WriteOutside("source", content);
  FileHandle from = OpenFile(Dos("source").c_str());
  FileHandle to = CreateFile(Dos("target").c_str());
  ASSERT_NE(from, kNoHandle);
  ASSERT_NE(to, kNoHandle);
  static char buffer[16384], other[16384];
  memset(other, 'b', sizeof other);
  size_t read = 0, written = 0;
  ASSERT_EQ(ReadFile(from, buffer, sizeof buffer, &read), 0);
  ASSERT_EQ(WriteFile(to, other, read, &written), 0);  // not the bytes just read
  ASSERT_EQ(ReadFile(from, buffer, sizeof buffer, &read), 0);
  ASSERT_EQ(WriteFile(to, buffer, 100, &written), 0);  // not all of them
  CloseFile(to);
  CloseFile(from);
  EXPECT_EQ(Content("target"), std::string(16384, 'b') + std::string(100, 'a'));
}

TEST_F(HostWalkTest, TheEndFollowsAFileThatGrew) {
  WriteOutside("f", "abc");
  ASSERT_EQ(Search(Dos("*"), kWalkFiles), (Listed{{"f", 3}}));
  std::string grown(20000, 'x');
  WriteOutside("f", grown);
  FileHandle from = OpenFile(Dos("f").c_str());
  ASSERT_NE(from, kNoHandle);
  std::string seen;
  char buffer[4096];
  while (AtEndOfFile(from) == 0) {
    size_t read = 0;
    ASSERT_EQ(ReadFile(from, buffer, sizeof buffer, &read), 0);
    seen.append(buffer, read);
  }
  CloseFile(from);
  EXPECT_EQ(seen, grown);
}

}  // namespace
