// The Linux file services on real temporary directories: status, attributes
// and stamps.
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

// Checks what the services report about a file, and what they write to it, against the host's own
// view. Entries are made through the fixture under host names, the services are called with the
// DOS spelling from Dos(), and the result is compared with the mode, the stored extended attribute
// or stat(), or read back through the matching getter. Attributes go by path, while stamps need an
// open handle. Tests that depend on extended attributes or on mounting a file system skip
// themselves where the machine does not offer them.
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
  // A directory reports size 0, whatever size the host keeps for it.
  EXPECT_EQ(status.size, 0u);
  EXPECT_NE(ReadStatus(Dos("missing").c_str(), &status), 0);
  EXPECT_NE(ReadStatus("", &status), 0);
}

// Sets bits and reads them back, then looks at the stored attribute itself to see when one is
// written and when it is left out.
TEST_F(HostFilesTest, AttributesRoundTrip) {
  if (!HasUserXattrs()) GTEST_SKIP() << "no user extended attributes here";
  MakeFile("file");
  MakeDir("dir");
  // The rounds work on the same two entries, so a bit left over from one round shows up in the
  // next. The closing 0 checks that read-only and archive can both be taken off again.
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
    // The directory bit is never passed in; reading adds it from the kind of entry.
    EXPECT_EQ(attributes.bits, bits | kAttrDirectory) << "bits " << bits;
  }
  // Samba's text form; clearing the bits removes the attribute again.
  ASSERT_EQ(SetAttributeBits(Dos("file").c_str(), kAttrHidden | kAttrArchive), 0);
  // 0x22 is archive (0x20) plus hidden (0x02).
  EXPECT_EQ(StoredValue("file"), "0x22");
  ASSERT_EQ(SetAttributeBits(Dos("file").c_str(), 0), 0);
  EXPECT_EQ(StoredValue("file"), "<none>");
  // Nothing is stored that needs no storing: plain bits, a dot-file's hidden bit.
  MakeFile(".dot");
  // The leading dot already makes the file hidden, so the request holds without a stored value.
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
  // The length is given because the value contains zeros: sizeof less the literal's closing zero
  // leaves 9 bytes, four of text, the separator and four binary ones.
  ASSERT_EQ(setxattr(Host("samba").c_str(), "user.DOSATTRIB", record, sizeof record - 1, 0), 0);
  FileAttributes attributes;
  ASSERT_EQ(GetAttributes(Dos("samba").c_str(), &attributes), 0);
  // 0x21 is archive (0x20) plus read-only (0x01); the bytes after the zero must not change the
  // result.
  EXPECT_EQ(attributes.bits, kAttrArchive | kAttrReadOnly);  // stored read-only counts
  // The zero is added as a counted string, since appending a literal would stop at it. The value
  // is 3 + 1 + 600 = 604 bytes long, so a reader must cope with records far longer than the text
  // it needs; 0x4 is the system bit.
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
  // Bits that cannot be stored are dropped without an error, and the read below finds them clear.
  EXPECT_EQ(SetAttributeBits(Dos("ram\\f").c_str(), kAttrHidden | kAttrSystem | kAttrArchive), 0);
  FileAttributes attributes;
  EXPECT_EQ(GetAttributes(Dos("ram\\f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, 0);
  // Read-only survives here because it is kept in the file's mode; only the archive bit is lost.
  EXPECT_EQ(SetAttributeBits(Dos("ram\\f").c_str(), kAttrReadOnly | kAttrArchive), 0);
  EXPECT_EQ(GetAttributes(Dos("ram\\f").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits, kAttrReadOnly);
  EXPECT_EQ(SearchNames(Dos("ram\\*"), 0), (Names{"f"}));
}

// Setting read-only takes the write permission from owner, group and others, while clearing it
// gives back the owner's alone: 0666 becomes 0444, but 0444 becomes 0644. A file the owner can
// already write keeps its mode, as 0640 does.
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
    // Removed so that the next case starts from a new file with its own mode.
    unlink(Host("file").c_str());
  }
  EXPECT_NE(SetAttributeBits(Dos("missing").c_str(), 0), 0);
}

// Mode, owner and group travel beside the DOS bits, and are applied when hasHostFields is set.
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
  // Only root may give a file away, so other users ask for the owner and group they already have.
  wanted.hostOwner = geteuid() == 0 ? 1234 : geteuid();
  wanted.hostGroup = geteuid() == 0 ? 5678 : getegid();
  ASSERT_EQ(SetAttributes(Dos("file").c_str(), &wanted), 0);
  FileAttributes back;
  ASSERT_EQ(GetAttributes(Dos("file").c_str(), &back), 0);
  EXPECT_TRUE(SameAttributes(back, wanted));
  // A change of owner alone clears the set-id bits; they come back.
  if (geteuid() == 0) {
    wanted.hostOwner = 4321;
    // hostMode equals the mode the file already has, yet it must be written again after the owner:
    // Linux drops the set-user-id bit on the change, which would leave 0755.
    ASSERT_EQ(SetAttributes(Dos("file").c_str(), &wanted), 0);
    ASSERT_EQ(GetAttributes(Dos("file").c_str(), &back), 0);
    EXPECT_TRUE(SameAttributes(back, wanted));
    EXPECT_EQ(Mode("file"), 04755u);
  }

  wanted.bits = kAttrReadOnly;  // the DOS bit decides the write permission
  wanted.hostMode = 0664;
  ASSERT_EQ(SetAttributes(Dos("file").c_str(), &wanted), 0);
  // 0664 without its write bits is 0444.
  EXPECT_EQ(Mode("file"), 0444u);
}

TEST_F(HostFilesTest, StampsKeepTheExactTime) {
  MakeFile("file", "x");
  FileHandle handle = OpenFile(Dos("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  FileStamp stamp = {};
  // With this flag set the host time counts, and the zero date and time words are ignored.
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
  // The expected words are worked out through localtime_r, because they depend on the time zone
  // the test runs in.
  time_t seconds = 1700000001;
  struct tm local;
  ASSERT_NE(localtime_r(&seconds, &local), nullptr);
  uint16_t date, time;
  // struct tm counts years from 1900 and months from 0, the packer takes calendar numbers.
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
  // The date packs years since 1980, month and day as 44, 2 and 29; the time packs 13, 45 and 15,
  // the last in steps of two seconds.
  words.date = 0x585D;  // 2024-02-29
  words.time = 0x6DAF;  // 13:45:30
  ASSERT_EQ(SetFileStamp(handle, &words), 0);
  ASSERT_EQ(GetFileStamp(handle, &back), 0);
  EXPECT_EQ(back.date, 0x585D);
  EXPECT_EQ(back.time, 0x6DAF);
  // The nanoseconds of the earlier stamp must not linger.
  EXPECT_EQ(back.hostNanoseconds, 0);
  CloseFile(handle);
  EXPECT_NE(GetFileStamp(kNoHandle, &back), 0);
}

// The DOS date has seven bits for the year, so times outside 1980 to 2107 go to the nearest end.
// 0x0021 is year 0, month 1, day 1; 0xFF9F is year 127, month 12, day 31, and 0xBF7D is 23:59:58.
// The cases lie years beyond the limits, so the time zone does not matter.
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
    // UTIME_OMIT leaves the access time alone; only the second entry, the modification time, is
    // set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)c.seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("file").c_str(), times, 0), 0);
    FileHandle handle = OpenFile(Dos("file").c_str());
    ASSERT_NE(handle, kNoHandle);
    FileStamp stamp = {};
    ASSERT_EQ(GetFileStamp(handle, &stamp), 0);
    CloseFile(handle);
    EXPECT_EQ(stamp.date, c.date) << c.seconds;
    EXPECT_EQ(stamp.time, c.time) << c.seconds;
    // Only the DOS words are clamped; the host time comes back as it was set.
    EXPECT_EQ(stamp.hostSeconds, c.seconds);
    std::vector<Found> found = Search(Dos("fil?"), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].date, c.date);
  }
}

}  // namespace
