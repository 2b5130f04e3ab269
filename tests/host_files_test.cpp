// The Linux file services on real temporary directories.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dostime.h"
#include "platform/host/host.h"
#include "host_fixture.h"

namespace {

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
    chmod(path.c_str(), mode);
  }
  void MakeDir(const std::string& name) { ASSERT_EQ(mkdir(Host(name).c_str(), 0755), 0) << name; }
  void MakeLink(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), Host(name).c_str()), 0) << name;
  }
  std::string Content(const std::string& name) const {
    std::string text;
    int fd = open(Host(name).c_str(), O_RDONLY);
    if (fd < 0) return "<absent>";
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    close(fd);
    return text;
  }
  mode_t Mode(const std::string& name) const {
    struct stat info;
    return stat(Host(name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }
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
    unlink(Host("xattr-probe").c_str());
    return supported;
  }

  static std::vector<Found> Search(const std::string& pattern, uint16_t mask) {
    std::vector<Found> found;
    FindRecord record;
    memset(&record, 0xA5, sizeof record);  // the services must not trust it
    for (int result = FindFirst(pattern.c_str(), mask, &record); result == 0; result = FindNext(&record))
      found.push_back({record.name, record.attrib, record.date, record.time, record.size,
                       record.isLink, record.unaddressable});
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

TEST_F(HostFilesTest, WildcardSearchesAreSortedByNameBytes) {
  for (const char* name : {"b.txt", "B.txt", "a.TXT", "_x.txt", "c.doc", "long name.text"}) MakeFile(name, "12");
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
  EXPECT_EQ(found[5].size, 0u);

  // "." and ".." lead even before names that sort lower.
  MakeFile("!first");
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
  EXPECT_EQ(SearchNames(Dos("*"), 0), (Names{"archived", "plain"}));
  EXPECT_EQ(SearchNames(Dos("*"), kAttrHidden), (Names{"archived", "hidden", "plain"}));
  std::vector<Found> found = Search(Dos("*"), kMaskAllFiles);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].attrib, kAttrArchive);
  EXPECT_EQ(found[1].attrib, kAttrHidden);
  EXPECT_EQ(found[3].attrib, kAttrSystem);
}

TEST_F(HostFilesTest, DotEntriesAreMissingAtADriveRoot) {
  MakeDir("sub");
  ASSERT_TRUE(MapDrive('M', root.c_str()));
  EXPECT_EQ(SearchNames("M:\\*.*", kMaskFilesAndDirs), (Names{"sub"}));
  EXPECT_EQ(SearchNames("m:*.*", kMaskFilesAndDirs), (Names{"sub"}));
  EXPECT_EQ(SearchNames("M:\\sub\\*.*", kMaskFilesAndDirs), (Names{".", ".."}));
  EXPECT_EQ(SearchNames(Dos("sub\\*.*"), kAttrDirectory), (Names{".", ".."}));
  Names hostRoot = SearchNames("Z:\\*", kAttrDirectory);
  EXPECT_FALSE(hostRoot.empty());
  EXPECT_EQ(std::count(hostRoot.begin(), hostRoot.end(), "."), 0);
  EXPECT_EQ(std::count(hostRoot.begin(), hostRoot.end(), ".."), 0);
  // "." and ".." still answer their own patterns.
  EXPECT_EQ(SearchNames(Dos("sub\\.."), kAttrDirectory), (Names{".."}));
}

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
  MakeFile("back\\slash.txt");

  // A name with a backslash is returned, flagged: no DOS path can name it.
  std::vector<Found> found = Search(Dos("*.txt"), kMaskFilesAndDirs);
  ASSERT_EQ(NamesOf(found), (Names{"back\\slash.txt", "dirlink.txt", "link.txt", "target.txt"}));
  EXPECT_EQ(found[0].unaddressable, 1);
  found.erase(found.begin());
  EXPECT_EQ(found[0].attrib, kAttrDirectory);
  EXPECT_EQ(found[0].isLink, 1);
  EXPECT_EQ(found[1].size, 5u);
  EXPECT_EQ(found[1].isLink, 1);
  EXPECT_EQ(found[2].isLink, 0);
  for (const Found& f : found) EXPECT_EQ(f.unaddressable, 0) << f.name;

  found = Search(Dos("link.txt"), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].isLink, 1);
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_TRUE(Search(Dos("dangling.txt"), kMaskEverything).empty());
}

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
  EXPECT_NE(FindNext(&inner), 0);
  EXPECT_EQ(inner.state, nullptr);
  FindClose(&inner);  // a finished search may be closed
  FindClose(&outer);  // an unfinished one must be
  EXPECT_EQ(outer.state, nullptr);
  FindClose(&outer);
  EXPECT_NE(FindNext(&outer), 0);
}

TEST_F(HostFilesTest, StatusOfAnyEntry) {
  MakeFile("data", "123456789");
  MakeFile(".hidden");
  MakeDir("dir");
  FileStatus status;
  ASSERT_EQ(ReadStatus(Dos("data").c_str(), &status), 0);
  EXPECT_EQ(status.size, 9u);
  EXPECT_EQ(status.attrib, 0);
  ASSERT_EQ(ReadStatus(Dos(".hidden").c_str(), &status), 0);
  EXPECT_EQ(status.attrib, kAttrHidden);
  ASSERT_EQ(ReadStatus(Dos("dir").c_str(), &status), 0);
  EXPECT_EQ(status.attrib, kAttrDirectory);
  EXPECT_EQ(status.size, 0u);
  EXPECT_NE(ReadStatus(Dos("missing").c_str(), &status), 0);
  EXPECT_NE(ReadStatus("", &status), 0);
}

TEST_F(HostFilesTest, AttributesRoundTrip) {
  if (!HasUserXattrs()) GTEST_SKIP() << "no user extended attributes here";
  MakeFile("file");
  MakeDir("dir");
  const uint16_t bitsTable[] = {0,
                                kAttrReadOnly,
                                kAttrHidden,
                                kAttrSystem,
                                kAttrArchive,
                                kAttrHidden | kAttrSystem | kAttrArchive,
                                kAttrReadOnly | kAttrArchive,
                                0};
  for (uint16_t bits : bitsTable) {
    ASSERT_EQ(SetAttributeBits(Dos("file").c_str(), bits), 0);
    FileAttributes attributes;
    ASSERT_EQ(GetAttributes(Dos("file").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.bits, bits) << "bits " << bits;
    ASSERT_EQ(SetAttributeBits(Dos("dir").c_str(), bits), 0);
    ASSERT_EQ(GetAttributes(Dos("dir").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.bits, bits | kAttrDirectory) << "bits " << bits;
  }
  // Samba's text form; clearing the bits removes the attribute again.
  ASSERT_EQ(SetAttributeBits(Dos("file").c_str(), kAttrHidden | kAttrArchive), 0);
  EXPECT_EQ(StoredValue("file"), "0x22");
  ASSERT_EQ(SetAttributeBits(Dos("file").c_str(), 0), 0);
  EXPECT_EQ(StoredValue("file"), "<none>");
  // Nothing is stored that needs no storing: plain bits, a dot-file's hidden bit.
  MakeFile(".dot");
  ASSERT_EQ(SetAttributeBits(Dos(".dot").c_str(), kAttrHidden), 0);
  EXPECT_EQ(StoredValue(".dot"), "<none>");
  FileAttributes attributes;
  ASSERT_EQ(GetAttributes(Dos(".dot").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrHidden);
  ASSERT_EQ(SetAttributeBits(Dos(".dot").c_str(), 0), 0);
  ASSERT_EQ(GetAttributes(Dos(".dot").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrHidden);  // the name hides it
}

TEST_F(HostFilesTest, ReadsSambaRecords) {
  if (!HasUserXattrs()) GTEST_SKIP() << "no user extended attributes here";
  MakeFile("samba");
  // Newer Samba writes the text, a zero and a binary record after it.
  const char record[] = "0x21\0\x03\x00\x01\x02";
  ASSERT_EQ(setxattr(Host("samba").c_str(), "user.DOSATTRIB", record, sizeof record - 1, 0), 0);
  FileAttributes attributes;
  ASSERT_EQ(GetAttributes(Dos("samba").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrArchive | kAttrReadOnly);  // stored read-only counts
  std::string large = "0x4" + std::string(1, '\0') + std::string(600, 'x');
  ASSERT_EQ(setxattr(Host("samba").c_str(), "user.DOSATTRIB", large.data(), large.size(), 0), 0);
  ASSERT_EQ(GetAttributes(Dos("samba").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrSystem);
}

TEST_F(HostFilesTest, StoredBitsReadClearWithoutXattrs) {
  // ramfs keeps no user attributes; mounting it needs root.
  MakeDir("ram");
  if (mount("none", Host("ram").c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "cannot mount ramfs";
  MakeFile("ram/f");
  EXPECT_EQ(SetAttributeBits(Dos("ram\\f").c_str(), kAttrHidden | kAttrSystem | kAttrArchive), 0);
  FileAttributes attributes;
  EXPECT_EQ(GetAttributes(Dos("ram\\f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, 0);
  EXPECT_EQ(SetAttributeBits(Dos("ram\\f").c_str(), kAttrReadOnly | kAttrArchive), 0);
  EXPECT_EQ(GetAttributes(Dos("ram\\f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrReadOnly);
  EXPECT_EQ(SearchNames(Dos("ram\\*"), 0), (Names{"f"}));
}

TEST_F(HostFilesTest, ReadOnlyIsTheOwnerWriteBit) {
  struct Case {
    mode_t before;
    uint16_t bits;
    mode_t after;
  } cases[] = {
      {0644, kAttrReadOnly, 0444}, {0666, kAttrReadOnly, 0444}, {0444, 0, 0644},
      {0400, 0, 0600},             {0640, 0, 0640},             {0755, kAttrReadOnly, 0555},
  };
  for (const Case& c : cases) {
    MakeFile("file", "", c.before);
    ASSERT_EQ(SetAttributeBits(Dos("file").c_str(), c.bits), 0);
    EXPECT_EQ(Mode("file"), c.after) << std::oct << c.before;
    FileAttributes attributes;
    ASSERT_EQ(GetAttributes(Dos("file").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.bits & kAttrReadOnly, c.bits & kAttrReadOnly);
    unlink(Host("file").c_str());
  }
  EXPECT_NE(SetAttributeBits(Dos("missing").c_str(), 0), 0);
}

TEST_F(HostFilesTest, HostFieldsTravel) {
  MakeFile("file", "", 0640);
  FileAttributes attributes;
  ASSERT_EQ(GetAttributes(Dos("file").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.hasHostFields, 1);
  EXPECT_EQ(attributes.hostMode, 0640u);
  EXPECT_EQ(attributes.hostOwner, geteuid());
  EXPECT_EQ(attributes.hostGroup, getegid());

  FileAttributes wanted = {};
  wanted.bits = 0;
  wanted.hasHostFields = 1;
  wanted.hostMode = 04755;
  wanted.hostOwner = geteuid() == 0 ? 1234 : geteuid();
  wanted.hostGroup = geteuid() == 0 ? 5678 : getegid();
  ASSERT_EQ(SetAttributes(Dos("file").c_str(), &wanted), 0);
  FileAttributes back;
  ASSERT_EQ(GetAttributes(Dos("file").c_str(), &back), 0);
  EXPECT_TRUE(SameAttributes(back, wanted));
  // A change of owner alone clears the set-id bits; they come back.
  if (geteuid() == 0) {
    wanted.hostOwner = 4321;
    ASSERT_EQ(SetAttributes(Dos("file").c_str(), &wanted), 0);
    ASSERT_EQ(GetAttributes(Dos("file").c_str(), &back), 0);
    EXPECT_TRUE(SameAttributes(back, wanted));
    EXPECT_EQ(Mode("file"), 04755u);
  }

  wanted.bits = kAttrReadOnly;  // the DOS bit decides the write permission
  wanted.hostMode = 0664;
  ASSERT_EQ(SetAttributes(Dos("file").c_str(), &wanted), 0);
  EXPECT_EQ(Mode("file"), 0444u);
}

TEST_F(HostFilesTest, StampsKeepTheExactTime) {
  MakeFile("file", "x");
  FileHandle handle = OpenFile(Dos("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  FileStamp stamp = {};
  stamp.hasHostTime = 1;
  stamp.hostSeconds = 1700000001;
  stamp.hostNanoseconds = 123456789;
  ASSERT_EQ(SetFileStamp(handle, &stamp), 0);
  struct stat info;
  ASSERT_EQ(stat(Host("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1700000001);
  EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);

  FileStamp back = {};
  ASSERT_EQ(GetFileStamp(handle, &back), 0);
  EXPECT_EQ(back.hasHostTime, 1);
  EXPECT_EQ(back.hostSeconds, 1700000001);
  EXPECT_EQ(back.hostNanoseconds, 123456789);
  time_t seconds = 1700000001;
  struct tm local;
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  uint16_t date, time;
  PackDosStamp({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec},
               &date, &time);
  EXPECT_EQ(back.date, date);
  EXPECT_EQ(back.time, time);

  // Searches and the status tell the same words.
  std::vector<Found> found = Search(Dos("file"), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].date, date);
  EXPECT_EQ(found[0].time, time);
  FileStatus status;
  ASSERT_EQ(ReadStatus(Dos("file").c_str(), &status), 0);
  // The status orders by the UTC time, at the words' two-second resolution.
  EXPECT_EQ(status.seconds, 1700000000);

  // Without the host time the words are taken as local time.
  FileStamp words = {};
  words.date = 0x585D;  // 2024-02-29
  words.time = 0x6DAF;  // 13:45:30
  ASSERT_EQ(SetFileStamp(handle, &words), 0);
  ASSERT_EQ(GetFileStamp(handle, &back), 0);
  EXPECT_EQ(back.date, 0x585D);
  EXPECT_EQ(back.time, 0x6DAF);
  EXPECT_EQ(back.hostNanoseconds, 0);
  CloseFile(handle);
  EXPECT_NE(GetFileStamp(kNoHandle, &back), 0);
}

TEST_F(HostFilesTest, StampsClampTo1980And2107) {
  struct Case {
    int64_t seconds;
    uint16_t date, time;
  } cases[] = {
      {0, 0x0021, 0x0000},                // 1970: the first moment of 1980
      {-86400 * 365, 0x0021, 0x0000},
      {7258118400, 0xFF9F, 0xBF7D},       // 2200: the last moment of 2107
  };
  MakeFile("file");
  for (const Case& c : cases) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)c.seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("file").c_str(), times, 0), 0);
    FileHandle handle = OpenFile(Dos("file").c_str());
    ASSERT_NE(handle, kNoHandle);
    FileStamp stamp = {};
    ASSERT_EQ(GetFileStamp(handle, &stamp), 0);
    CloseFile(handle);
    EXPECT_EQ(stamp.date, c.date) << c.seconds;
    EXPECT_EQ(stamp.time, c.time) << c.seconds;
    EXPECT_EQ(stamp.hostSeconds, c.seconds);
    std::vector<Found> found = Search(Dos("fil?"), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].date, c.date);
  }
}

TEST_F(HostFilesTest, TranslatesDrivesAndSeparators) {
  ASSERT_TRUE(MapDrive('D', "/srv/data/"));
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
    char host[kPathCapacity] = "junk";
    bool ok = TranslatePath(c.dos, host, sizeof host);
    EXPECT_EQ(ok, c.host != nullptr) << c.dos;
    EXPECT_STREQ(host, c.host == nullptr ? "" : c.host) << c.dos;
  }
  EXPECT_FALSE(MapDrive('Z', "/tmp"));
  EXPECT_FALSE(MapDrive('1', "/tmp"));
  ASSERT_TRUE(MapDrive('D', nullptr));
  char host[16];
  EXPECT_FALSE(TranslatePath("D:\\x", host, sizeof host));
  // The result must fit with its zero, never cut.
  char small[5];
  EXPECT_TRUE(TranslatePath("Z:\\abc", small, sizeof small));
  EXPECT_STREQ(small, "/abc");
  EXPECT_FALSE(TranslatePath("Z:\\abcd", small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(TranslatePath("Z:\\a\\bc", small, sizeof small));  // "/a/bc" is one too many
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
  EXPECT_EQ(SamePath("M:\\sub\\f.txt", Dos("sub\\f.txt").c_str()), 1);
  EXPECT_EQ(ReadStatus("R:\\sub\\f.txt", &status) == 0, false);  // not mapped
  EXPECT_NE(MakeDirectory("R:\\new"), 0);
  EXPECT_EQ(CreateFile("R:\\new.txt"), kNoHandle);
}

TEST_F(HostFilesTest, OverlongPathsAreRefused) {
  std::string longPath = Dos("") + "\\" + std::string(kPathCapacity, 'a');
  std::string longPattern = longPath + "\\*.*";
  FileStatus status;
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
  EXPECT_EQ(ProbePath(longPath.c_str()), 0);
  EXPECT_EQ(SamePath(longPath.c_str(), longPath.c_str()), 0);

  // A temporary name that does not fit the caller's room is not made.
  MakeFile("target");
  char small[16] = "junk";
  EXPECT_EQ(CreateTempFile(Dos("target").c_str(), kNoHandle, small, sizeof small), kNoHandle);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(SearchNames(Dos("*.*"), kMaskEverything), (Names{".", "..", "target"}));
}

TEST_F(HostFilesTest, TempFileReplacesAReadOnlyTarget) {
  MakeFile("target.txt", "old", 0444);
  char temp[kPathCapacity];
  FileHandle handle = CreateTempFile(Dos("target.txt").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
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
  EXPECT_NE(ReplaceFile(temp, Dos("dir").c_str()), 0);
  EXPECT_TRUE(Exists("dir/keep"));

  // A target on a drive root, or beside the drive letter.
  ASSERT_TRUE(MapDrive('M', root.c_str()));
  handle = CreateTempFile("M:t.txt", kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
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
  EXPECT_EQ(moved, 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(AtEndOfFile(handle), 1);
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
  EXPECT_EQ(CreateFile(Dos("missing\\file").c_str()), kNoHandle);
}

TEST_F(HostFilesTest, AFullDiskGivesAShortCount) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  size_t moved = 99;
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
  EXPECT_EQ(RemoveDirectory(Dos("dirlink").c_str()), 0);
  EXPECT_FALSE(Exists("dirlink"));
  EXPECT_EQ(Content("dir/keep"), "k");

  EXPECT_NE(RemoveDirectory(Dos("dir").c_str()), 0);  // not empty
  EXPECT_NE(RemoveDirectory(Dos("file").c_str()), 0);
  EXPECT_NE(DeleteFile(Dos("dir").c_str()), 0);
  EXPECT_EQ(DeleteFile(Dos("dir\\keep").c_str()), 0);
  EXPECT_EQ(RemoveDirectory(Dos("dir").c_str()), 0);
  EXPECT_FALSE(Exists("dir"));
}

TEST_F(HostFilesTest, MakesOneLevel) {
  EXPECT_NE(MakeDirectory(Dos("a\\b").c_str()), 0);
  EXPECT_EQ(MakeDirectory(Dos("a").c_str()), 0);
  EXPECT_EQ(MakeDirectory(Dos("a\\b\\").c_str()), 0);
  EXPECT_NE(MakeDirectory(Dos("a").c_str()), 0);  // already there
  EXPECT_TRUE(Exists("a/b"));
  EXPECT_NE(MakeDirectory(""), 0);
}

TEST_F(HostFilesTest, ProbeFindsLinksAndLoops) {
  MakeDir("a");
  MakeDir("a/b");
  MakeDir("c");
  MakeDir("c/x");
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
    for (size_t i = std::size(cases); i-- > 0;)
      EXPECT_EQ(ProbePath(Dos(cases[i].path).c_str()), cases[i].flags) << cases[i].path;
  }
  EXPECT_EQ(ProbePath("Z:\\"), 0);
}

TEST_F(HostFilesTest, ProbeSeesDirectoriesReplaced) {
  MakeDir("a");
  MakeDir("a/b");
  MakeDir("x");
  EXPECT_EQ(ProbePath(Dos("a\\b").c_str()), 0);
  // a becomes a link to x, and x/b a link back to x: a\b is now a loop.
  ASSERT_EQ(RemoveDirectory(Dos("a\\b").c_str()), 0);
  ASSERT_EQ(RemoveDirectory(Dos("a").c_str()), 0);
  MakeLink("x", "a");
  MakeLink(".", "x/b");
  EXPECT_EQ(ProbePath(Dos("a\\b").c_str()), kPathIsLink | kPathIsLoop);
}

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
  EXPECT_EQ(SamePath(Dos("missing").c_str(), Dos("missing").c_str()), 0);
}

}  // namespace
