// The Linux file services on real temporary directories: drives and paths,
// the link and loop probe, path identity.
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

// Checks how DOS paths reach the host: the translation of drives and separators, the refusal of
// what does not map or fit, the probe for links and loops, and the test whether two paths mean one
// file. Expected values come from directories and links laid out by the fixture, which also unmaps
// the drives afterwards. Several tests ask the same question again after the tree or the order of
// calls has changed, so an answer remembered too long would show.
TEST_F(HostFilesTest, TranslatesDrivesAndSeparators) {
  ASSERT_TRUE(MapDrive('D', "/srv/data/"));
  // Mapped in lower case but used as "R:\\etc" below: letters match in either case. Mapped to "/",
  // it must not give "//etc".
  ASSERT_TRUE(MapDrive('r', "/"));
  struct Case {
    const char* dos;
    const char* host;  // null: refused
  } cases[] = {
      {"Z:\\home\\ann", "/home/ann"},
      {"z:/home//ann\\\\", "/home/ann"},
      {"Z:foo", "/foo"},
      {"Z:", "/"},
      {"Z:\\", "/"},
      {"\\usr\\bin", "/usr/bin"},
      {"docs\\a.txt", "docs/a.txt"},
      {"..\\x", "../x"},
      {".", "."},
      {"D:\\sub\\f", "/srv/data/sub/f"},
      {"d:", "/srv/data"},
      {"D:x", "/srv/data/x"},
      {"R:\\etc", "/etc"},
      {"Q:\\x", nullptr},
      {"q:", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // Starts as junk so that a refusal is seen to leave an empty string and not merely an
    // untouched buffer.
    char host[kPathCapacity] = "junk";
    bool ok = TranslatePath(c.dos, host, sizeof host);
    EXPECT_EQ(ok, c.host != nullptr) << c.dos;
    EXPECT_STREQ(host, c.host == nullptr ? "" : c.host) << c.dos;
  }
  // Z stands for the host's root and cannot be mapped elsewhere; a drive must also be a letter.
  EXPECT_FALSE(MapDrive('Z', "/tmp"));
  EXPECT_FALSE(MapDrive('1', "/tmp"));
  ASSERT_TRUE(MapDrive('D', nullptr));
  char host[16];
  EXPECT_FALSE(TranslatePath("D:\\x", host, sizeof host));
  // The result must fit with its zero, never cut.
  char small[5];
  // "/abc" takes four bytes and its zero the fifth, which fills the buffer exactly. One more
  // character is refused.
  EXPECT_TRUE(TranslatePath("Z:\\abc", small, sizeof small));
  EXPECT_STREQ(small, "/abc");
  EXPECT_FALSE(TranslatePath("Z:\\abcd", small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(TranslatePath("Z:\\a\\bc", small, sizeof small));  // "/a/bc" is one too many
  // A directory of kPathCapacity characters leaves no room for its zero.
  EXPECT_FALSE(MapDrive('M', std::string(kPathCapacity, 'x').c_str()));
}

TEST_F(HostFilesTest, MappedDrivesReachTheirDirectories) {
  MakeDir("sub");
  MakeFile("sub/f.txt", "abc");
  ASSERT_TRUE(MapDrive('M', root.c_str()));
  EXPECT_EQ(SearchNames("M:\\sub\\*.txt", 0), (Names{"f.txt"}));
  FileStatus status;
  ASSERT_EQ(ReadStatus("M:/sub/f.txt", &status), 0);
  EXPECT_EQ(status.size, 3u);
  // The same file reached through two drives is still one file.
  EXPECT_EQ(SamePath("M:\\sub\\f.txt", Dos("sub\\f.txt").c_str()), 1);
  EXPECT_EQ(ReadStatus("R:\\sub\\f.txt", &status) == 0, false);  // not mapped
  EXPECT_NE(MakeDirectory("R:\\new"), 0);
  EXPECT_EQ(CreateFile("R:\\new.txt"), kNoHandle);
}

TEST_F(HostFilesTest, OverlongPathsAreRefused) {
  // The last component alone has kPathCapacity characters, so the path is too long whatever the
  // length of the test's directory.
  std::string longPath = Dos("") + "\\" + std::string(kPathCapacity, 'a');
  std::string longPattern = longPath + "\\*.*";
  FileStatus status;
  // Cleared first, because SetAttributes is handed it even though GetAttributes fails and need not
  // fill it.
  FileAttributes attributes = {};
  FindRecord record;
  char temp[kPathCapacity];
  EXPECT_NE(ReadStatus(longPath.c_str(), &status), 0);
  EXPECT_NE(GetAttributes(longPath.c_str(), &attributes), 0);
  EXPECT_NE(SetAttributes(longPath.c_str(), &attributes), 0);
  EXPECT_NE(FindFirst(longPath.c_str(), kMaskEverything, &record), 0);
  EXPECT_NE(FindFirst(longPattern.c_str(), kMaskEverything, &record), 0);
  EXPECT_EQ(OpenFile(longPath.c_str()), kNoHandle);
  EXPECT_EQ(CreateFile(longPath.c_str()), kNoHandle);
  EXPECT_EQ(CreateTempFile((longPath + "\\x").c_str(), kNoHandle, temp, sizeof temp), kNoHandle);
  EXPECT_NE(MakeDirectory(longPath.c_str()), 0);
  EXPECT_NE(RemoveDirectory(longPath.c_str()), 0);
  EXPECT_NE(DeleteFile(longPath.c_str()), 0);
  // These two have no separate error value: an overlong path shows no flags and is not the same as
  // anything, even itself.
  EXPECT_EQ(ProbePath(longPath.c_str()), 0);
  EXPECT_EQ(SamePath(longPath.c_str(), longPath.c_str()), 0);

  // A temporary name that does not fit the caller's room is not made.
  MakeFile("target");
  char small[16] = "junk";
  EXPECT_EQ(CreateTempFile(Dos("target").c_str(), kNoHandle, small, sizeof small), kNoHandle);
  EXPECT_STREQ(small, "");
  // The listing proves that no temporary file was left behind under any name.
  EXPECT_EQ(SearchNames(Dos("*.*"), kMaskEverything), (Names{".", "..", "target"}));
}

// The link flag tells of the last component only, so a/b/side/x has none although side is a link.
// The loop flag tells that the path comes back to a directory it has already passed: a/b/up leads
// to a, and a/b/up/b enters a/b a second time, though b itself is a real directory and so is no
// link.
TEST_F(HostFilesTest, ProbeFindsLinksAndLoops) {
  MakeDir("a");
  MakeDir("a/b");
  MakeDir("c");
  MakeDir("c/x");
  // A relative target counts from the directory that holds the link, here a/b, so ".." is a.
  MakeLink("..", "a/b/up");       // a: an ancestor
  MakeLink(".", "a/b/self");      // a/b itself
  MakeLink(root + "/c", "a/b/side");
  MakeLink("missing", "a/b/dangling");
  struct Case {
    std::string path;
    uint16_t flags;
  } cases[] = {
      {"a", 0},
      {"a/b", 0},
      {"a/b/up", kPathIsLink | kPathIsLoop},
      {"a/b/self", kPathIsLink | kPathIsLoop},
      {"a/b/side", kPathIsLink},
      {"a/b/side/x", 0},
      {"a/b/dangling", kPathIsLink},
      {"a/b/up/b", kPathIsLoop},  // entered through the link, a/b again
      {"c", 0},
      {"missing", 0},
  };
  // Twice, and backwards, so that nothing learnt by one probe misleads the next.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) EXPECT_EQ(ProbePath(Dos(c.path).c_str()), c.flags) << c.path;
    // The index is tested before it is decreased, so the unsigned count runs from the last case
    // down to 0 and stops without entering the body again.
    for (size_t i = std::size(cases); i-- > 0;)
      EXPECT_EQ(ProbePath(Dos(cases[i].path).c_str()), cases[i].flags) << cases[i].path;
  }
  // The root has no component that could be a link or lead back.
  EXPECT_EQ(ProbePath("Z:\\"), 0);
}

TEST_F(HostFilesTest, ProbeSeesDirectoriesReplaced) {
  MakeDir("a");
  MakeDir("a/b");
  MakeDir("x");
  // This first probe matters: it gives the services a chance to remember a and a\b as plain
  // directories, which they soon are not.
  EXPECT_EQ(ProbePath(Dos("a\\b").c_str()), 0);
  // a becomes a link to x, and x/b a link back to x: a\b is now a loop.
  ASSERT_EQ(RemoveDirectory(Dos("a\\b").c_str()), 0);
  ASSERT_EQ(RemoveDirectory(Dos("a").c_str()), 0);
  MakeLink("x", "a");
  MakeLink(".", "x/b");
  // The text of the path is the same as in the first probe, but b is now a link to x, which the
  // path already entered through a.
  EXPECT_EQ(ProbePath(Dos("a\\b").c_str()), kPathIsLink | kPathIsLoop);
}

// What counts is the file reached, not the spelling: a detour over "..", a link and a closing
// separator all compare equal, while two empty files with different names do not.
TEST_F(HostFilesTest, SamePathComparesIdentity) {
  MakeFile("f");
  MakeFile("g");
  MakeDir("d");
  MakeLink("f", "link");
  EXPECT_EQ(SamePath(Dos("f").c_str(), Dos("f").c_str()), 1);
  EXPECT_EQ(SamePath(Dos("f").c_str(), Dos("d\\..\\f").c_str()), 1);
  EXPECT_EQ(SamePath(Dos("link").c_str(), Dos("f").c_str()), 1);
  EXPECT_EQ(SamePath(Dos("f").c_str(), Dos("g").c_str()), 0);
  EXPECT_EQ(SamePath(Dos("d").c_str(), Dos("d\\").c_str()), 1);
  // A missing file has no identity to compare, so even equal strings give 0.
  EXPECT_EQ(SamePath(Dos("missing").c_str(), Dos("missing").c_str()), 0);
}

}  // namespace
