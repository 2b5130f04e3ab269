// The fake platform is the ground other tests stand on: its searches, its
// refusals, its faults and its counters must be right.
#include "fake/fake_platform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dostime.h"
#include "platform/files.h"
#include "platform/system.h"

namespace {

using fake::Op;

// Every name a search returns, blank-separated; the search is run to its end.
std::string SearchNames(const char* pattern, uint16_t mask) {
  // The record starts uninitialised, as FindFirst fills it in before it is read.
  FindRecord record;
  std::string names;
  // Any nonzero result stops the loop, so no match, the end and an error all look alike here. The
  // search's own end releases its state; a loop left early would need FindClose.
  for (int result = FindFirst(pattern, mask, &record); result == 0; result = FindNext(&record))
    names += (names.empty() ? "" : " ") + std::string(record.name);
  return names;
}

class FakePlatformTest : public ::testing::Test {
 protected:
  // The tests below expect absolute counts, such as three OpenFile calls, so counters, faults and
  // the tree must start over here.
  void SetUp() override { fake::Install(); }
};

TEST_F(FakePlatformTest, SearchesAreSortedAndFollowTheMaskRule) {
  const fake::DosStamp stamp = fake::MakeStamp(1994, 5, 1, 12, 0, 0);
  // C:\DATA is not added first: AddFile makes missing parents, as the C:\*.* case shows by finding
  // DATA.
  fake::AddFile("C:\\DATA\\a.txt", "lower", stamp);
  fake::AddFile("C:\\DATA\\B.TXT", "upper", stamp);
  fake::AddFile("C:\\DATA\\HID.TXT", "", stamp, kAttrHidden);
  fake::AddFile("C:\\DATA\\SYS.BIN", "", stamp, kAttrSystem | kAttrReadOnly);
  fake::AddDirectory("C:\\DATA\\SUB");
  // In a plain byte sort this name would precede "." and ".." too. The expected lists still begin
  // with the dots, so those are placed ahead of the sorted names.
  fake::AddFile("C:\\DATA\\-X", "", stamp);  // '-' sorts before '.'
  // This entry has two bits that a mask must admit together: kAttrDirectory alone returns SUB but
  // not HSUB. The "/" spelling must lead to the same directory as "\".
  fake::AddDirectory("C:/DATA/HSUB", kAttrDirectory | kAttrHidden);

  // Hidden, system and directory entries need their bits in the mask, while archive and read-only
  // bits keep nothing out: B.TXT has the archive bit and is found with mask 0.
  struct Case {
    const char* pattern;
    uint16_t mask;
    const char* names;
  } cases[] = {
      {"C:\\DATA\\*.*", 0, "-X B.TXT a.txt"},
      {"C:\\DATA\\*.*", kMaskHiddenSystem, "-X B.TXT HID.TXT SYS.BIN a.txt"},
      {"C:\\DATA\\*.*", kAttrDirectory, ". .. -X B.TXT SUB a.txt"},
      {"C:\\DATA\\*.*", kMaskAllFiles, "-X B.TXT HID.TXT SYS.BIN a.txt"},
      {"C:\\DATA\\*.*", kMaskFilesAndDirs, ". .. -X B.TXT HID.TXT HSUB SUB SYS.BIN a.txt"},
      {"C:/DATA/*.TXT", kMaskFilesAndDirs, "B.TXT HID.TXT a.txt"},
      {"C:\\DATA\\S*.*", kMaskEverything, "SUB SYS.BIN"},
      {"C:\\DATA\\S*", kMaskEverything, "SUB"},  // no extension in the pattern: none in the name
      {"C:\\*.*", kMaskEverything, "DATA"},      // no "." or ".." at a root
      {"\\DATA\\SUB\\*.*", kMaskFilesAndDirs, ". .."},
      {"C:\\DATA\\HID.TXT", 0, ""},
      {"C:\\DATA\\HID.TXT", kMaskPresence, "HID.TXT"},
      {"C:\\DATA\\b.txt", kMaskPresence, ""},  // lookups compare bytes
      {"C:\\DATA", kMaskPresence, "DATA"},
      {"C:\\DATA\\HSUB", kAttrDirectory, ""},
      {"C:\\", kMaskEverything, ""},  // a root has no entry of its own
      {"C:\\NONE\\*.*", kMaskEverything, ""},
      {"D:\\*.*", kMaskEverything, ""},
      {"E:\\*.*", kMaskEverything, ""},
      {"", kMaskEverything, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchNames(c.pattern, c.mask), c.names) << c.pattern << " mask " << c.mask;
    // Patterns that match nothing are checked as well: a failed FindFirst must leave no state
    // behind.
    EXPECT_EQ(fake::OpenSearches(), 0) << c.pattern;
  }

  FindRecord record;
  ASSERT_EQ(FindFirst("C:\\DATA\\SYS.BIN", kMaskAllFiles, &record), 0);
  EXPECT_EQ(record.attrib, kAttrSystem | kAttrReadOnly);
  // The record holds the stamp as two separate words, which are joined again for the comparison.
  EXPECT_EQ(fake::DosStamp({record.date, record.time}), stamp);
  // This search was not run to its end, so it must be closed by hand.
  FindClose(&record);
  FileStatus status;
  ASSERT_EQ(ReadStatus("C:\\DATA\\B.TXT", &status), 0);
  EXPECT_EQ(status.size, 5u);
  // B.TXT was added without an attribute argument, so the archive bit is AddFile's default.
  EXPECT_EQ(status.attrib, kAttrArchive);
  EXPECT_EQ(status.seconds, DosStampSeconds(stamp.date, stamp.time));
  EXPECT_NE(ReadStatus("C:\\DATA\\NONE", &status), 0);
}

TEST_F(FakePlatformTest, RefusedCallsChangeNothing) {
  fake::AddFile("C:\\RO.TXT", "keep", {}, kAttrReadOnly);
  fake::AddFile("C:\\FULL\\F.TXT", "x");
  fake::AddDirectory("C:\\EMPTY");
  // Taken after the setup, this text is what the tree must still equal after every refused call.
  const std::string before = fake::Listing();
  // Too small on purpose: "C:\FULL\~SM00001.TMP" takes 20 characters and a zero, 21 bytes in all.
  char temp[16];

  struct Case {
    const char* what;
    // The calls are wrapped so that they run one by one in the loop below, not while the table is
    // built. True means the call failed, whatever its error code.
    std::function<bool()> refused;
  } cases[] = {
      {"make with a missing parent", [] { return MakeDirectory("C:\\NO\\NEW") != 0; }},
      {"make over a directory", [] { return MakeDirectory("C:\\EMPTY") != 0; }},
      {"make over a file", [] { return MakeDirectory("C:\\RO.TXT") != 0; }},
      {"remove a full directory", [] { return RemoveDirectory("C:\\FULL") != 0; }},
      {"remove a missing directory", [] { return RemoveDirectory("C:\\NONE") != 0; }},
      {"remove a file", [] { return RemoveDirectory("C:\\RO.TXT") != 0; }},
      {"delete a directory", [] { return DeleteFile("C:\\EMPTY") != 0; }},
      {"delete a missing file", [] { return DeleteFile("C:\\NONE") != 0; }},
      {"delete a read-only file", [] { return DeleteFile("C:\\RO.TXT") != 0; }},
      {"open a directory", [] { return OpenFile("C:\\EMPTY") == kNoHandle; }},
      {"open a missing file", [] { return OpenFile("C:\\NONE") == kNoHandle; }},
      {"create over a directory", [] { return CreateFile("C:\\EMPTY") == kNoHandle; }},
      {"create over a read-only file", [] { return CreateFile("C:\\RO.TXT") == kNoHandle; }},
      {"create in a missing directory", [] { return CreateFile("C:\\NO\\A.TXT") == kNoHandle; }},
      {"temp file beside a missing directory",
       [&] { return CreateTempFile("C:\\NO\\A.TXT", kNoHandle, temp, sizeof temp) == kNoHandle; }},
      {"temp path that does not fit",
       [&] { return CreateTempFile("C:\\FULL\\F.TXT", kNoHandle, temp, sizeof temp) == kNoHandle; }},
      {"replace a directory", [] { return ReplaceFile("C:\\FULL\\F.TXT", "C:\\EMPTY") != 0; }},
      {"replace from a missing file", [] { return ReplaceFile("C:\\NONE", "C:\\RO.TXT") != 0; }},
      {"attributes of a missing file", [] { return SetAttributeBits("C:\\NONE", 0) != 0; }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.refused()) << c.what;
    // Comparing after each call ties an unwanted change to the case that made it.
    EXPECT_EQ(fake::Listing(), before) << c.what;
  }
  // A refused call must not be logged either. The files laid out by the test are no effects, or
  // this would fail.
  EXPECT_TRUE(fake::Effects().empty());
  EXPECT_EQ(fake::OpenHandles(), 0);
}

TEST_F(FakePlatformTest, CopyThroughTempFileKeepsStampAndAttributes) {
  // DOS time words count seconds in steps of two, so an even second survives the round trip.
  const fake::DosStamp stamp = fake::MakeStamp(1994, 5, 1, 12, 0, 2);
  fake::AddFile("C:\\SRC\\A.TXT", "hello world", stamp, kAttrReadOnly | kAttrArchive);
  // The old target is read-only, and ReplaceFile must still put the new file in its place.
  fake::AddFile("D:\\DST\\A.TXT", "old", {}, kAttrReadOnly);
  // This takes the first temporary name, so CreateTempFile must move on to ~SM00002.TMP and leave
  // these six bytes alone.
  fake::AddFile("D:\\DST\\~SM00001.TMP", "user's");

  FileHandle source = OpenFile("C:\\SRC\\A.TXT");
  ASSERT_NE(source, kNoHandle);
  // The open handle must go on reading what the file held at the open: the copy below ends as
  // "hello world".
  fake::AddFile("C:\\SRC\\A.TXT", "changed after the open", stamp);
  char temp[64];
  // The temporary path keeps the caller's "/" spelling, whereas the effects log shows the same
  // file with "\".
  FileHandle target = CreateTempFile("D:/DST/A.TXT", kNoHandle, temp, sizeof temp);
  ASSERT_NE(target, kNoHandle);
  EXPECT_STREQ(temp, "D:/DST/~SM00002.TMP");

  char buffer[4];
  size_t moved = 0;
  // Eleven bytes pass through a four-byte buffer as 4, 4 and 3. The three writes appear in the log
  // as one entry of 11.
  while (AtEndOfFile(source) == 0) {
    ASSERT_EQ(ReadFile(source, buffer, sizeof buffer, &moved), 0);
    ASSERT_EQ(WriteFile(target, buffer, moved, &moved), 0);
  }
  FileStamp fileStamp;
  ASSERT_EQ(GetFileStamp(source, &fileStamp), 0);
  // The host time is added by hand to show that it travels with the DOS words; it is read back
  // from the replaced file at the end.
  fileStamp.hasHostTime = 1;
  fileStamp.hostSeconds = 12345;
  fileStamp.hostNanoseconds = 678;
  ASSERT_EQ(SetFileStamp(target, &fileStamp), 0);
  // The stamp is set through the handle, so it has to come before this close, and both handles are
  // closed before the rename.
  CloseFile(target);
  CloseFile(source);
  ASSERT_EQ(ReplaceFile(temp, "D:\\DST\\A.TXT"), 0);
  FileAttributes attributes = {kAttrReadOnly | kAttrArchive, 1, 0100444, 1000, 100};
  // Attributes go on last, by the final name. Read-only (01) and archive (20) give the 21 in the
  // listing and the log.
  ASSERT_EQ(SetAttributes("D:\\DST\\A.TXT", &attributes), 0);

  // A line gives path, kind, attribute byte in hex, stamp and, for files, the size. Entries added
  // without a stamp show 1980-01-01.
  EXPECT_EQ(fake::Listing("D:\\"),
            "D:\\DST dir 10 1980-01-01 00:00:00\n"
            "D:\\DST\\A.TXT file 21 1994-05-01 12:00:02 11\n"
            "D:\\DST\\~SM00001.TMP file 20 1980-01-01 00:00:00 6\n");
  EXPECT_EQ(fake::Contents("D:\\DST\\A.TXT"), "hello world");
  EXPECT_EQ(fake::Effects(), (std::vector<std::string>{
                                 "created D:\\DST\\~SM00002.TMP",
                                 "written D:\\DST\\~SM00002.TMP 11",
                                 "stamp D:\\DST\\~SM00002.TMP 1994-05-01 12:00:02",
                                 "renamed D:\\DST\\~SM00002.TMP D:\\DST\\A.TXT",
                                 "attrib D:\\DST\\A.TXT 21",
                             }));
  FileAttributes read;
  ASSERT_EQ(GetAttributes("D:\\DST\\A.TXT", &read), 0);
  EXPECT_TRUE(SameAttributes(read, attributes));
  target = OpenFile("D:\\DST\\A.TXT");
  FileStamp readStamp;
  ASSERT_EQ(GetFileStamp(target, &readStamp), 0);
  CloseFile(target);
  EXPECT_EQ(readStamp.hostSeconds, 12345);
  EXPECT_EQ(readStamp.hostNanoseconds, 678);
  EXPECT_EQ(fake::OpenHandles(), 0);
}

TEST_F(FakePlatformTest, InjectedFaultsFailOnceOrFromThenOn) {
  fake::AddFile("C:\\A.TXT", "a");
  // Without the persistent flag just the second open fails, and the third works again.
  fake::FailCall(Op::OpenFile, 2);
  fake::FailCall(Op::MakeDirectory, 2, /*persistent=*/true);

  FileHandle first = OpenFile("C:\\A.TXT");
  EXPECT_NE(first, kNoHandle);
  EXPECT_EQ(OpenFile("C:\\A.TXT"), kNoHandle);
  FileHandle third = OpenFile("C:\\A.TXT");
  EXPECT_NE(third, kNoHandle);
  CloseFile(first);
  CloseFile(third);

  EXPECT_EQ(MakeDirectory("C:\\ONE"), 0);
  EXPECT_NE(MakeDirectory("C:\\TWO"), 0);
  EXPECT_NE(MakeDirectory("C:\\THREE"), 0);
  // ONE, made through the services, takes the fake clock's time; A.TXT, added without a stamp,
  // shows 1980. The refused TWO and THREE are missing.
  EXPECT_EQ(fake::Listing("C:\\"),
            "C:\\A.TXT file 20 1980-01-01 00:00:00 1\n"
            "C:\\ONE dir 10 2024-06-01 12:00:00\n");
  // One failed open and two failed makes.
  EXPECT_EQ(fake::InjectedFailures(), 3);
  EXPECT_EQ(fake::Calls(Op::OpenFile), 3);
  EXPECT_EQ(fake::Calls(Op::CloseFile), 2);
  // Three opens and three makes, the failed ones included.
  EXPECT_EQ(fake::Calls(Op::Any), 6);  // closes are not counted: they cannot fail

  // Op::Any counts every call that can fail; a path fault hits one path only.
  fake::ClearFaults();
  // ClearFaults leaves the counters running, so the position is counted from the present total: 6
  // + 2 makes the eighth call fail, which is the second ReadStatus below.
  fake::FailCall(Op::Any, fake::Calls(Op::Any) + 2);
  // The fault's path is matched after its spelling is resolved: "c:/A.TXT" hits the delete of
  // "C:\A.TXT".
  fake::FailPath(Op::DeleteFile, "c:/A.TXT");
  FileStatus status;
  EXPECT_EQ(ReadStatus("C:\\A.TXT", &status), 0);
  EXPECT_NE(ReadStatus("C:\\A.TXT", &status), 0);
  EXPECT_EQ(ReadStatus("C:\\A.TXT", &status), 0);
  EXPECT_NE(DeleteFile("C:\\A.TXT"), 0);
  // This path resolves to C:\NONE, which the fault does not cover, so the result is the ordinary
  // DOS error 2, file not found.
  EXPECT_EQ(DeleteFile("C:\\ONE\\..\\NONE"), 2);
  EXPECT_TRUE(fake::Exists("C:\\A.TXT"));

  // A failing FindNext ends its search.
  fake::FailCall(Op::FindNext, 1);
  FindRecord record;
  ASSERT_EQ(FindFirst("C:\\*.*", kMaskFilesAndDirs, &record), 0);
  EXPECT_NE(FindNext(&record), 0);
  EXPECT_EQ(fake::OpenSearches(), 0);
}

TEST_F(FakePlatformTest, FullDiskWritesFewerBytes) {
  fake::AddFile("D:\\OLD.BIN", "1234");
  // The limit counts what is there already: 10 less the 4 bytes of OLD.BIN leaves room for 6.
  fake::SetDiskCapacity('D', 10);
  FileHandle handle = CreateFile("D:\\NEW.BIN");
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 99;
  // A full disk is no error result: the call returns 0, and the caller must compare the moved
  // count with what it asked for.
  EXPECT_EQ(WriteFile(handle, "abcdefgh", 8, &moved), 0);
  EXPECT_EQ(moved, 6u);
  EXPECT_EQ(WriteFile(handle, "ijkl", 4, &moved), 0);
  EXPECT_EQ(moved, 0u);
  CloseFile(handle);
  EXPECT_EQ(fake::Contents("D:\\NEW.BIN"), "abcdef");
  EXPECT_EQ(fake::Effects(),
            (std::vector<std::string>{"created D:\\NEW.BIN", "written D:\\NEW.BIN 6"}));

  // Cutting a file gives its room back; the other drive has no limit.
  handle = CreateFile("D:\\OLD.BIN");
  // NEW.BIN holds 6 of the 10 bytes. These 4 fit because the create cut OLD.BIN to empty first.
  EXPECT_EQ(WriteFile(handle, "wxyz", 4, &moved), 0);
  EXPECT_EQ(moved, 4u);
  CloseFile(handle);
  handle = CreateFile("C:\\BIG.BIN");
  EXPECT_EQ(WriteFile(handle, "0123456789abcdef", 16, &moved), 0);
  EXPECT_EQ(moved, 16u);
  CloseFile(handle);
}

TEST_F(FakePlatformTest, HooksRunJustBeforeTheirCall) {
  fake::AddFile("C:\\DATA\\A.TXT", "a");
  fake::AddFile("C:\\DATA\\B.TXT", "b");
  fake::AddFile("C:\\DATA\\C.TXT", "c");
  // Between the search and the decision the found file vanishes; a later
  // entry vanishes before the search reaches it.
  fake::BeforeCall(Op::ReadStatus, 1, [] { fake::Remove("C:\\DATA\\A.TXT"); });
  // FindFirst has already returned A.TXT when this runs, so B.TXT goes before FindNext can reach
  // it and C.TXT comes next.
  fake::BeforeCall(Op::FindNext, 1, [] { fake::Remove("C:\\DATA\\B.TXT"); });

  FindRecord record;
  ASSERT_EQ(FindFirst("C:\\DATA\\*.*", kMaskAllFiles, &record), 0);
  EXPECT_STREQ(record.name, "A.TXT");
  FileStatus status;
  EXPECT_NE(ReadStatus("C:\\DATA\\A.TXT", &status), 0);
  ASSERT_EQ(FindNext(&record), 0);
  EXPECT_STREQ(record.name, "C.TXT");
  EXPECT_NE(FindNext(&record), 0);
  EXPECT_EQ(fake::OpenSearches(), 0);
  EXPECT_TRUE(fake::Effects().empty());  // the hooks' changes are not effects
}

TEST_F(FakePlatformTest, CountsWhatIsNotReleased) {
  fake::AddFile("C:\\A.TXT", "a");
  fake::AddFile("C:\\B.TXT", "b");
  FindRecord record;
  ASSERT_EQ(FindFirst("C:\\*.*", kMaskAllFiles, &record), 0);
  FileHandle handle = OpenFile("C:\\A.TXT");
  // The block is held until ReleaseMemory below, so that the counter is seen both at one and back
  // at zero.
  void* block = AllocateMemory(16384);
  EXPECT_EQ(fake::OpenSearches(), 1);
  EXPECT_EQ(fake::OpenHandles(), 1);
  EXPECT_EQ(fake::OpenAllocations(), 1);

  FindClose(&record);
  // Closing clears the state pointer, though B.TXT had not been returned yet.
  EXPECT_EQ(record.state, nullptr);
  CloseFile(handle);
  ReleaseMemory(block);
  EXPECT_EQ(fake::OpenSearches(), 0);
  EXPECT_EQ(fake::OpenHandles(), 0);
  EXPECT_EQ(fake::OpenAllocations(), 0);

  // A search that found its last entry still holds state until FindNext ends it.
  ASSERT_EQ(FindFirst("C:\\B.TXT", kMaskAllFiles, &record), 0);
  EXPECT_EQ(fake::OpenSearches(), 1);
  EXPECT_NE(FindNext(&record), 0);
  EXPECT_EQ(fake::OpenSearches(), 0);
}

TEST_F(FakePlatformTest, SystemServicesAndConsoleCapture) {
  EXPECT_EQ(FreeHeapBytes(), 0xFFFF);
  fake::SetFreeHeap(9000);
  EXPECT_EQ(FreeHeapBytes(), 9000);

  fake::SetEnvironment({"PATH=C:\\DOS", "USER=ann"});
  const char block[] = "PATH=C:\\DOS\0USER=ann\0";  // the literal's zero ends the block
  // The length is passed because the block has zeros inside: 12 bytes for PATH, 9 for USER and the
  // closing zero make 22.
  EXPECT_EQ(std::string(OwnEnvironment(), sizeof block), std::string(block, sizeof block));

  consoleDevice->text("\n\rline", 6);
  consoleDevice->standardOutput("out\n", 4);
  // Console text and standard output are captured apart, and the line ends come back unchanged.
  EXPECT_EQ(fake::ConsoleText(), "\n\rline");
  EXPECT_EQ(fake::StdoutText(), "out\n");
  try {
    // On the fake, ExitProgram throws instead of ending the process, so the test can catch the
    // exit code. FAIL is reached if it returns.
    ExitProgram(3);
    FAIL() << "ExitProgram returned";
  } catch (const fake::ProgramExit& exit) {
    EXPECT_EQ(exit.code, 3);
  }
}

}  // namespace
