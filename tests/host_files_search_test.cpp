// The Linux file services on real temporary directories: searches, their
// order and masks.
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

// Checks what a search returns: which names match a pattern, which of them the mask lets through,
// in what order they come and what each record says of its file. Most tests lay out a small
// directory and compare whole lists, so an extra name, a lost one or a wrong order all fail. The
// last test steps through FindFirst, FindNext and FindClose by hand, to hold two searches open at
// once and to close one before its end.
TEST_F(HostFilesTest, WildcardSearchesAreSortedByNameBytes) {
  for (const char* name : {"b.txt", "B.txt", "a.TXT", "_x.txt", "c.doc", "long name.text"}) MakeFile(name, "12");
  // Matching ignores case, so a.TXT is found, but sorting goes by byte value: B is 0x42, _ is
  // 0x5F, a is 0x61 and b is 0x62.
  EXPECT_EQ(SearchNames(Dos("*.txt"), kMaskAllFiles), (Names{"B.txt", "_x.txt", "a.TXT", "b.txt"}));
  EXPECT_EQ(SearchNames(Dos("*.*"), kMaskAllFiles),
            (Names{"B.txt", "_x.txt", "a.TXT", "b.txt", "c.doc", "long name.text"}));
  EXPECT_EQ(SearchNames(Dos("?.doc"), kMaskAllFiles), (Names{"c.doc"}));
  EXPECT_TRUE(SearchNames(Dos("*.none"), kMaskEverything).empty());
  // "/" separates as well, and doubled separators collapse.
  std::string forward = "Z:" + root + "//*.doc";
  EXPECT_EQ(SearchNames(forward, kMaskAllFiles), (Names{"c.doc"}));
  std::vector<Found> found = Search(Dos("c.*"), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 2u);
  EXPECT_EQ(found[0].attrib, 0);
  EXPECT_EQ(found[0].isLink, 0);
}

// A mask adds to the plain files, which come even with mask 0. Hidden entries need the hidden bit
// and directories the directory bit, so .git, which is both, appears only when the mask has the
// two together. A leading dot makes a name hidden, except for "." and ".." themselves.
TEST_F(HostFilesTest, MasksSelectHiddenAndDirectories) {
  MakeFile("plain");
  MakeFile(".dot");
  MakeDir("sub");
  MakeDir(".git");
  struct Case {
    uint16_t mask;
    Names names;
  } cases[] = {
      {0, {"plain"}},
      {kMaskHiddenSystem, {".dot", "plain"}},
      {kAttrDirectory, {".", "..", "plain", "sub"}},
      {kMaskPresence, {".", "..", ".dot", ".git", "plain", "sub"}},
      {kMaskAllFiles, {".dot", "plain"}},
      {kMaskFilesAndDirs, {".", "..", ".dot", ".git", "plain", "sub"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchNames(Dos("*.*"), c.mask), c.names) << "mask " << c.mask;

  std::vector<Found> found = Search(Dos("*.*"), kMaskEverything);
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[0].attrib, kAttrDirectory);                // .
  EXPECT_EQ(found[1].attrib, kAttrDirectory);                // ..
  EXPECT_EQ(found[2].attrib, kAttrHidden);                   // .dot
  EXPECT_EQ(found[3].attrib, kAttrHidden | kAttrDirectory);  // .git
  EXPECT_EQ(found[5].attrib, kAttrDirectory);                // sub
  // A directory's size is given as 0, whatever size the host's file system reports for it.
  EXPECT_EQ(found[5].size, 0u);

  // "." and ".." lead even before names that sort lower.
  MakeFile("!first");
  // "!" is 0x21 and "-" is 0x2D, both below "." at 0x2E, so by bytes alone these two would come
  // first.
  MakeFile("-dash");
  EXPECT_EQ(SearchNames(Dos("*"), kAttrDirectory), (Names{".", "..", "!first", "-dash", "plain", "sub"}));
}

TEST_F(HostFilesTest, StoredBitsTakePartInMasks) {
  if (!HasUserXattrs()) GTEST_SKIP() << "no user extended attributes here";
  MakeFile("plain");
  MakeFile("hidden");
  MakeFile("system");
  MakeFile("archived");
  ASSERT_TRUE(StoreBits("hidden", "0x2"));
  ASSERT_TRUE(StoreBits("system", "0x4"));
  ASSERT_TRUE(StoreBits("archived", "0x20"));
  // The archive bit keeps no file out of a search; the hidden and system bits do, unless the mask
  // asks for them.
  EXPECT_EQ(SearchNames(Dos("*"), 0), (Names{"archived", "plain"}));
  EXPECT_EQ(SearchNames(Dos("*"), kAttrHidden), (Names{"archived", "hidden", "plain"}));
  // Sorted as archived, hidden, plain, system, so index 3 below is the system file and index 2,
  // plain, is passed over.
  std::vector<Found> found = Search(Dos("*"), kMaskAllFiles);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].attrib, kAttrArchive);
  EXPECT_EQ(found[1].attrib, kAttrHidden);
  EXPECT_EQ(found[3].attrib, kAttrSystem);
}

TEST_F(HostFilesTest, DotEntriesAreMissingAtADriveRoot) {
  MakeDir("sub");
  // The test's directory becomes the root of M, although on the host it has a parent like any
  // other directory.
  ASSERT_TRUE(MapDrive('M', root.c_str()));
  EXPECT_EQ(SearchNames("M:\\*.*", kMaskFilesAndDirs), (Names{"sub"}));
  // Without a separator after the colon the pattern still means the root of the drive.
  EXPECT_EQ(SearchNames("m:*.*", kMaskFilesAndDirs), (Names{"sub"}));
  EXPECT_EQ(SearchNames("M:\\sub\\*.*", kMaskFilesAndDirs), (Names{".", ".."}));
  EXPECT_EQ(SearchNames(Dos("sub\\*.*"), kAttrDirectory), (Names{".", ".."}));
  Names hostRoot = SearchNames("Z:\\*", kAttrDirectory);
  // Without this, an empty list would pass the two counts below for the wrong reason.
  EXPECT_FALSE(hostRoot.empty());
  EXPECT_EQ(std::count(hostRoot.begin(), hostRoot.end(), "."), 0);
  EXPECT_EQ(std::count(hostRoot.begin(), hostRoot.end(), ".."), 0);
  // "." and ".." still answer their own patterns.
  EXPECT_EQ(SearchNames(Dos("sub\\.."), kAttrDirectory), (Names{".."}));
}

// A pattern without wildcards names one entry, yet the mask still decides whether it is returned:
// dir needs the directory bit and .hidden the hidden one. A pipe is returned under no mask, as it
// is neither a regular file nor a directory, and a closing separator leaves no name to look up.
TEST_F(HostFilesTest, ExactNamesAreLookedUpAlone) {
  MakeFile("File.txt", "hello");
  MakeFile(".hidden");
  MakeDir("dir");
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0644), 0);
  struct Case {
    std::string pattern;
    uint16_t mask;
    Names names;
  } cases[] = {
      {Dos("File.txt"), 0, {"File.txt"}},
      {Dos("file.txt"), kMaskEverything, {}},  // host names keep their case
      {Dos("dir"), 0, {}},
      {Dos("dir"), kAttrDirectory, {"dir"}},
      {Dos(".hidden"), 0, {}},
      {Dos(".hidden"), kAttrHidden, {".hidden"}},
      {Dos("pipe"), kMaskEverything, {}},
      {Dos("missing"), kMaskEverything, {}},
      {Dos("dir\\"), kMaskEverything, {}},
      {"", kMaskEverything, {}},
      {"Q:\\File.txt", kMaskEverything, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchNames(c.pattern, c.mask), c.names) << c.pattern;
  std::vector<Found> found = Search(Dos("File.txt"), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 5u);
  // The single lookup must report a directory just as a listing does, with the directory bit and
  // size 0.
  found = Search(Dos("dir"), kAttrDirectory);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attrib, kAttrDirectory);
  EXPECT_EQ(found[0].size, 0u);
}

TEST_F(HostFilesTest, LinksAreSeenAsTheirTargets) {
  MakeFile("target.txt", "12345");
  MakeDir("dir");
  MakeLink("target.txt", "link.txt");
  MakeLink("missing.txt", "dangling.txt");
  MakeLink("dir", "dirlink.txt");
  ASSERT_EQ(mkfifo(Host("pipe.txt").c_str(), 0644), 0);
  // To the host a backslash is an ordinary character in a name, so this makes one file and no
  // directory.
  MakeFile("back\\slash.txt");

  // A name with a backslash is returned, flagged: no DOS path can name it.
  std::vector<Found> found = Search(Dos("*.txt"), kMaskFilesAndDirs);
  // Six names end in .txt but four come back: the dangling link has no target to be seen as, and
  // the pipe is not a file to return.
  ASSERT_EQ(NamesOf(found), (Names{"back\\slash.txt", "dirlink.txt", "link.txt", "target.txt"}));
  EXPECT_EQ(found[0].unaddressable, 1);
  // Dropping the flagged entry moves the others down: 0 is now dirlink.txt, 1 link.txt and 2
  // target.txt.
  found.erase(found.begin());
  EXPECT_EQ(found[0].attrib, kAttrDirectory);
  EXPECT_EQ(found[0].isLink, 1);
  // This is the length of the target's content, "12345". The link's own size would be 10, the
  // length of the text "target.txt".
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_EQ(found[1].isLink, 1);
  EXPECT_EQ(found[2].isLink, 0);
  for (const Found& f : found) EXPECT_EQ(f.unaddressable, 0) << f.name;

  // An exact name takes the same view of links as the wildcard search above.
  found = Search(Dos("link.txt"), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].isLink, 1);
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_TRUE(Search(Dos("dangling.txt"), kMaskEverything).empty());
}

// Each record carries its own search, so steps of the two may alternate without either losing its
// place.
TEST_F(HostFilesTest, SearchesNestAndCloseEarly) {
  MakeDir("a");
  MakeDir("b");
  for (const char* name : {"a/1", "a/2", "a/3", "b/x", "b/y"}) MakeFile(name);
  FindRecord outer, inner;
  ASSERT_EQ(FindFirst(Dos("a\\*").c_str(), 0, &outer), 0);
  EXPECT_STREQ(outer.name, "1");
  ASSERT_EQ(FindFirst(Dos("b\\*").c_str(), 0, &inner), 0);
  EXPECT_STREQ(inner.name, "x");
  ASSERT_EQ(FindNext(&outer), 0);
  EXPECT_STREQ(outer.name, "2");
  ASSERT_EQ(FindNext(&inner), 0);
  EXPECT_STREQ(inner.name, "y");
  // The step past the last name fails and also ends the search, which is why state is null without
  // a FindClose.
  EXPECT_NE(FindNext(&inner), 0);
  EXPECT_EQ(inner.state, nullptr);
  FindClose(&inner);  // a finished search may be closed
  FindClose(&outer);  // an unfinished one must be
  EXPECT_EQ(outer.state, nullptr);
  // Closing twice does no harm, since the first close left state null; a step on the closed record
  // then fails instead of going on to "3".
  FindClose(&outer);
  EXPECT_NE(FindNext(&outer), 0);
}

}  // namespace
