// The Linux file services on real temporary directories: handles, temporary
// files and directories.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_files_fixture.h"
#include "platform/dostime.h"
#include "platform/host/host.h"

namespace {

// Follows handles from creation or opening through reads and writes to closing, and then the calls
// that replace, delete or make entries by path. A temporary file is created beside its target,
// written, closed and only then moved over it. Calls that give a handle report failure as
// kNoHandle, the others as a nonzero result, except that AtEndOfFile answers -1.
TEST_F(HostFilesTest, TempFileReplacesAReadOnlyTarget) {
  MakeFile("target.txt", "old", 0444);
  char temp[kPathCapacity];
  FileHandle handle = CreateTempFile(Dos("target.txt").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  // Dos("") has no trailing backslash; with one added, what follows this prefix is the bare name.
  // The temporary file must share the target's directory.
  std::string directory = Dos("") + "\\";
  ASSERT_EQ(std::string(temp).compare(0, directory.size(), directory), 0) << temp;
  std::string tempName = temp + directory.size();
  EXPECT_EQ(tempName.find('\\'), std::string::npos);
  EXPECT_EQ(tempName[0], '.');
  // Where the file system makes unnamed files it has no name until it is put in place.
  if (Exists(tempName)) {
    EXPECT_EQ(Mode(tempName), 0600u);
  }

  char second[kPathCapacity];
  // Made while the first is still open, so two temporary files for one target must get different
  // names.
  FileHandle other = CreateTempFile(Dos("target.txt").c_str(), kNoHandle, second, sizeof second);
  ASSERT_NE(other, kNoHandle);
  EXPECT_STRNE(temp, second);
  CloseFile(other);
  ASSERT_EQ(DeleteFile(second), 0);

  size_t moved = 0;
  ASSERT_EQ(WriteFile(handle, "new", 3, &moved), 0);
  EXPECT_EQ(moved, 3u);
  CloseFile(handle);
  ASSERT_EQ(ReplaceFile(temp, Dos("target.txt").c_str()), 0);
  EXPECT_EQ(Content("target.txt"), "new");
  EXPECT_FALSE(Exists(tempName));

  // A failed replacement leaves the target as it was.
  EXPECT_NE(ReplaceFile(temp, Dos("target.txt").c_str()), 0);
  EXPECT_EQ(Content("target.txt"), "new");
  MakeDir("dir");
  MakeFile("dir/keep");
  handle = CreateTempFile(Dos("dir").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  // A file cannot take the place of a directory, and the directory keeps its contents.
  EXPECT_NE(ReplaceFile(temp, Dos("dir").c_str()), 0);
  EXPECT_TRUE(Exists("dir/keep"));

  // A target on a drive root, or beside the drive letter.
  ASSERT_TRUE(MapDrive('M', root.c_str()));
  handle = CreateTempFile("M:t.txt", kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  // No backslash is put in after the drive letter: "M:t.txt" is relative to the drive's current
  // directory, "M:\t.txt" to its root.
  EXPECT_EQ(std::string(temp).substr(0, 3), "M:.");
  EXPECT_EQ(DeleteFile(temp), 0);
  handle = CreateTempFile("M:\\t.txt", kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  EXPECT_EQ(std::string(temp).substr(0, 4), "M:\\.");
  EXPECT_EQ(DeleteFile(temp), 0);
}

TEST_F(HostFilesTest, ReadsWritesAndTellsTheEnd) {
  FileHandle handle = CreateFile(Dos("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 0;
  ASSERT_EQ(WriteFile(handle, "0123456789", 10, &moved), 0);
  EXPECT_EQ(moved, 10u);
  // Writing leaves the position at 10, which is also the size.
  EXPECT_EQ(AtEndOfFile(handle), 1);
  CloseFile(handle);

  handle = OpenFile(Dos("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  char buffer[16] = {};
  EXPECT_EQ(AtEndOfFile(handle), 0);
  ASSERT_EQ(ReadFile(handle, buffer, 4, &moved), 0);
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(AtEndOfFile(handle), 0);
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
  // 16 bytes are asked for, but only 10 - 4 = 6 are left; a short read is a success.
  EXPECT_EQ(moved, 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(AtEndOfFile(handle), 1);
  // Reading at the end is no error either: the result is 0 and so is the count.
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
  EXPECT_EQ(moved, 0u);
  EXPECT_NE(WriteFile(handle, "x", 1, &moved), 0);  // opened for reading
  CloseFile(handle);

  // Create cuts an existing file to empty.
  handle = CreateFile(Dos("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  EXPECT_EQ(Content("file"), "");

  EXPECT_EQ(AtEndOfFile(kNoHandle), -1);
  EXPECT_NE(ReadFile(kNoHandle, buffer, 1, &moved), 0);
  EXPECT_EQ(OpenFile(Dos("missing").c_str()), kNoHandle);
  // Creating a file does not create its missing parent directory.
  EXPECT_EQ(CreateFile(Dos("missing\\file").c_str()), kNoHandle);
}

TEST_F(HostFilesTest, AFullDiskGivesAShortCount) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  // Starts at 99 to show that the call itself sets the count to 0.
  size_t moved = 99;
  // The device refuses writes for lack of space, which the service reports as success with a short
  // count, so callers must compare the count to notice a full disk.
  EXPECT_EQ(WriteFile(fd, "data", 4, &moved), 0);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(AtEndOfFile(fd), 0);  // a device has no end
  CloseFile(fd);
}

TEST_F(HostFilesTest, LinksAreRemovedThemselves) {
  MakeDir("dir");
  MakeFile("dir/keep", "k");
  MakeFile("file", "f");
  MakeLink("dir", "dirlink");
  MakeLink("file", "filelink");
  EXPECT_EQ(DeleteFile(Dos("filelink").c_str()), 0);
  EXPECT_FALSE(Exists("filelink"));
  EXPECT_EQ(Content("file"), "f");
  // The link goes although the directory behind it is not empty. The host's rmdir() refuses a
  // symbolic link, so it has to be removed as a link.
  EXPECT_EQ(RemoveDirectory(Dos("dirlink").c_str()), 0);
  EXPECT_FALSE(Exists("dirlink"));
  EXPECT_EQ(Content("dir/keep"), "k");

  EXPECT_NE(RemoveDirectory(Dos("dir").c_str()), 0);  // not empty
  // The two calls do not stand in for each other: a file is not removed as a directory, nor a
  // directory as a file.
  EXPECT_NE(RemoveDirectory(Dos("file").c_str()), 0);
  EXPECT_NE(DeleteFile(Dos("dir").c_str()), 0);
  EXPECT_EQ(DeleteFile(Dos("dir\\keep").c_str()), 0);
  EXPECT_EQ(RemoveDirectory(Dos("dir").c_str()), 0);
  EXPECT_FALSE(Exists("dir"));
}

// Only the last part of a path is made. "a\b" fails until "a" exists, and a trailing backslash
// does no harm.
TEST_F(HostFilesTest, MakesOneLevel) {
  EXPECT_NE(MakeDirectory(Dos("a\\b").c_str()), 0);
  EXPECT_EQ(MakeDirectory(Dos("a").c_str()), 0);
  EXPECT_EQ(MakeDirectory(Dos("a\\b\\").c_str()), 0);
  EXPECT_NE(MakeDirectory(Dos("a").c_str()), 0);  // already there
  EXPECT_TRUE(Exists("a/b"));
  EXPECT_NE(MakeDirectory(""), 0);
}

}  // namespace
