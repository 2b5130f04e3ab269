// The contract of the file services' explicit operations, on every
// implementation: the walk bracket, the copy from handle to handle, the
// temporary file made like a handle, the search's seconds, the error names.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "file_services_contract.h"

namespace {

using namespace contract;

class FileServicesOperations : public FileServicesContract {
 protected:
  static int64_t StatusSeconds(const std::string& path) {
    FileStatus status = {};
    EXPECT_EQ(ReadStatus(path.c_str(), &status), 0) << path;
    return status.seconds;
  }
  static FileSize StatusSize(const std::string& path) {
    FileStatus status = {};
    EXPECT_EQ(ReadStatus(path.c_str(), &status), 0) << path;
    return status.size;
  }
  static void Write(FileHandle handle, const std::string& data) {
    size_t moved = 0;
    ASSERT_EQ(WriteFile(handle, data.data(), data.size(), &moved), 0);
    ASSERT_EQ(moved, data.size());
  }
  static void SetStamp(const std::string& path, uint16_t date, uint16_t time) {
    FileHandle handle = OpenFile(path.c_str());
    ASSERT_NE(handle, kNoHandle) << path;
    FileStamp stamp = {};
    stamp.date = date;
    stamp.time = time;
    EXPECT_EQ(SetFileStamp(handle, &stamp), 0) << path;
    CloseFile(handle);
  }
};

// ---- The walk bracket.

// Inside a walk, statuses may come from the walk's listings, but every change
// made through the services shows at once.
TEST_P(FileServicesOperations, AWalkSeesTheChangesMadeThroughTheServices) {
  platform->AddDirectory("dir");
  for (const char* name : {"dir\\gone", "dir\\cut", "dir\\stamped", "dir\\replaced", "dir\\ro"})
    platform->AddFile(name, "12345");
  char temp[kTempPathCapacity];
  struct Case {
    const char* what;
    const char* name;
    std::function<void()> change;
    bool absent;
    FileSize size;
    uint8_t directoryBit;
  } cases[] = {
      {"deleted", "dir\\gone", [] { EXPECT_EQ(DeleteFile(P("dir\\gone").c_str()), 0); }, true, 0, 0},
      {"cut by create", "dir\\cut",
       [] {
         FileHandle handle = CreateFile(P("dir\\cut").c_str());
         ASSERT_NE(handle, kNoHandle);
         Write(handle, "ab");
         CloseFile(handle);
       },
       false, 2, 0},
      {"replaced", "dir\\replaced",
       [&] {
         FileHandle handle = CreateTempFile(P("dir\\replaced").c_str(), kNoHandle, temp, sizeof temp);
         ASSERT_NE(handle, kNoHandle);
         Write(handle, "1234567");
         CloseFile(handle);
         EXPECT_EQ(ReplaceFile(temp, P("dir\\replaced").c_str()), 0);
       },
       false, 7, 0},
      {"made", "dir\\new", [] { EXPECT_EQ(MakeDirectory(P("dir\\new").c_str()), 0); }, false, 0,
       kAttrDirectory},
      {"made and removed", "dir\\brief",
       [] {
         EXPECT_EQ(MakeDirectory(P("dir\\brief").c_str()), 0);
         EXPECT_EQ(RemoveDirectory(P("dir\\brief").c_str()), 0);
       },
       true, 0, 0},
      // Where every name is addressable, RemoveEntry takes nothing: a file
      // goes by its path there.
      {"removed as an entry", "dir\\ro",
       [this] {
         if (platform->RemovesEntriesByName())
           EXPECT_EQ(RemoveEntry(P("dir").c_str(), "ro", P("").c_str()), 0);
         else
           EXPECT_EQ(RemoveFile(P("dir\\ro").c_str()), 0);
       },
       true, 0, 0},
  };
  BeginWalk();
  // The walk reads the directory and the statuses in it first.
  EXPECT_EQ(SearchNames(P("dir\\*.*"), kMaskFilesAndDirs),
            (Names{".", "..", "cut", "gone", "replaced", "ro", "stamped"}));
  for (const Case& c : cases) EXPECT_EQ(StatusAbsent(P(c.name)), !platform->Exists(c.name)) << c.name;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    FileStatus status = {};
    int result = ReadStatus(P(c.name).c_str(), &status);
    if (c.absent) {
      EXPECT_TRUE(IsAbsence(result)) << result;
      continue;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(status.size, c.size);
    EXPECT_EQ(status.attrib & kAttrDirectory, c.directoryBit);
  }
  // A new stamp and new attributes show in the status and in a search.
  SetStamp(P("dir\\stamped"), 0x585D, 0x6DAF);
  ASSERT_EQ(SetAttributeBits(P("dir\\stamped").c_str(), kAttrReadOnly), 0);
  FileStatus status = {};
  ASSERT_EQ(ReadStatus(P("dir\\stamped").c_str(), &status), 0);
  EXPECT_EQ(status.attrib & kAttrReadOnly, kAttrReadOnly);
  FindRecord record;
  ASSERT_EQ(FindFirst(P("dir\\stamped").c_str(), kMaskAllFiles, &record), 0);
  EXPECT_EQ(record.date, 0x585D);
  EXPECT_EQ(record.time, 0x6DAF);
  EXPECT_EQ(record.seconds, status.seconds);
  FindClose(&record);
  EXPECT_EQ(SearchNames(P("dir\\*.*"), kMaskFilesAndDirs),
            (Names{".", "..", "cut", "new", "replaced", "stamped"}));
  EndWalk();
}

// After EndWalk, what changed behind the services' back is seen again, and a
// search that takes every bit has the whole attribute byte.
TEST_P(FileServicesOperations, AfterAWalkNothingIsStale) {
  RequireStoredBits();
  platform->AddDirectory("dir");
  AddFileWithBits("dir\\hid", kAttrHidden, "1");
  AddFileWithBits("dir\\sys", kAttrSystem | kAttrArchive, "1");
  AddFileWithBits("dir\\plain", 0, "1");
  BeginWalk();
  EXPECT_EQ(SearchNames(P("dir\\*.*"), kMaskEverything), (Names{".", "..", "hid", "plain", "sys"}));
  EXPECT_EQ(StatusSize(P("dir\\plain")), 1u);
  EndWalk();
  // Changed and added apart from the services.
  platform->AddFile("dir\\plain", "longer");
  platform->AddFile("dir\\added", "");
  ASSERT_EQ(SetAttributeBits(P("dir\\added").c_str(), 0), 0);
  EXPECT_EQ(StatusSize(P("dir\\plain")), 6u);
  EXPECT_FALSE(StatusAbsent(P("dir\\added")));
  EXPECT_EQ(Search(P("dir\\*.*"), kMaskEverything),
            Seen(Names{". 10", ".. 10", "added 00", "hid 02", "plain 00", "sys 24"}));
  // A second walk begins afresh.
  BeginWalk();
  EXPECT_EQ(StatusSize(P("dir\\plain")), 6u);
  EndWalk();
}

// ---- The search's seconds.

TEST_P(FileServicesOperations, ASearchGivesTheSecondsOfTheStatus) {
  platform->AddDirectory("dir");
  platform->AddFile("dir\\a", "a");
  platform->AddFile("dir\\b", "b");
  platform->AddDirectory("dir\\sub");
  SetStamp(P("dir\\a"), 0x2821, 0x6000);
  SetStamp(P("dir\\b"), 0x585D, 0x6DAF);
  for (bool walking : {false, true}) {
    SCOPED_TRACE(walking ? "in a walk" : "outside a walk");
    if (walking) BeginWalk();
    FindRecord record;
    int found = 0;
    for (int result = FindFirst(P("dir\\*.*").c_str(), kMaskFilesAndDirs, &record); result == 0;
         result = FindNext(&record)) {
      if (record.name[0] == '.') continue;
      ++found;
      EXPECT_EQ(record.seconds, StatusSeconds(P(std::string("dir\\") + record.name))) << record.name;
    }
    EXPECT_EQ(found, 3);
    // A search for the one name as well.
    ASSERT_EQ(FindFirst(P("dir\\b").c_str(), 0, &record), 0);
    EXPECT_EQ(record.seconds, StatusSeconds(P("dir\\b")));
    EXPECT_GT(record.seconds, StatusSeconds(P("dir\\a")));
    FindClose(&record);
    if (walking) EndWalk();
  }
}

// ---- Copying from handle to handle.

TEST_P(FileServicesOperations, CopyDataMovesTheRestAndBothPositions) {
  std::string large;
  for (int i = 0; i < 3000; ++i) large += (char)('a' + i % 26);
  struct Case {
    const char* what;
    std::string data;
    size_t readFirst;  // bytes read from the source before the copy
  } cases[] = {
      {"whole", "0123456789", 0},
      {"empty", "", 0},
      {"larger than the buffer", large, 0},
      {"what remains", "0123456789", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform->AddFile("src", c.data);
    FileHandle from = OpenFile(P("src").c_str());
    ASSERT_NE(from, kNoHandle);
    FileHandle to = CreateFile(P("dst").c_str());
    ASSERT_NE(to, kNoHandle);
    char buffer[64];
    size_t moved = 0;
    if (c.readFirst > 0) {
      ASSERT_EQ(ReadFile(from, buffer, c.readFirst, &moved), 0);
    }
    EXPECT_EQ(CopyData(from, to, buffer, sizeof buffer, false, c.data.size()), 0);
    // Both handles stand at the end of what moved.
    EXPECT_EQ(AtEndOfFile(from), 1);
    moved = 99;
    EXPECT_EQ(ReadFile(from, buffer, sizeof buffer, &moved), 0);
    EXPECT_EQ(moved, 0u);
    Write(to, "Z");
    CloseFile(from);
    CloseFile(to);
    EXPECT_EQ(platform->Contents("dst"), c.data.substr(c.readFirst) + "Z");
    EXPECT_EQ(platform->Contents("src"), c.data);
  }
}

TEST_P(FileServicesOperations, CopyDataTellsWhatDidNotMove) {
  platform->AddFile("src", std::string(200, 'x'));
  platform->AddFile("ro", "keep");
  char buffer[32];
  FileHandle from = OpenFile(P("src").c_str());
  ASSERT_NE(from, kNoHandle);
  FileHandle to = CreateFile(P("dst").c_str());
  ASSERT_NE(to, kNoHandle);
  // Bad handles on either side.
  EXPECT_NE(CopyData(kNoHandle, to, buffer, sizeof buffer, false, 0), 0);
  EXPECT_NE(CopyData(from, kNoHandle, buffer, sizeof buffer, false, 200), 0);
  // A target that takes no writes.
  FileHandle readOnly = OpenFile(P("ro").c_str());
  ASSERT_NE(readOnly, kNoHandle);
  EXPECT_NE(CopyData(from, readOnly, buffer, sizeof buffer, false, 200), 0);
  CloseFile(readOnly);
  CloseFile(from);
  CloseFile(to);
  EXPECT_EQ(platform->Contents("ro"), "keep");
  EXPECT_EQ(platform->Contents("dst"), "");

  // A target that fills up: the writes come short.
  if (!platform->CanCapWrites()) return;
  from = OpenFile(P("src").c_str());
  ASSERT_NE(from, kNoHandle);
  to = CreateFile(P("dst").c_str());
  ASSERT_NE(to, kNoHandle);
  platform->CapWrites({"src", "ro", "dst"}, 50);
  int result = CopyData(from, to, buffer, sizeof buffer, false, 200);
  platform->Uncap();
  CloseFile(from);
  CloseFile(to);
  EXPECT_NE(result, 0);
  EXPECT_LT(platform->Contents("dst").size(), 200u);
}

// A source that changes while it is copied: the host's end test tells it, so
// the copy fails; the fake reads what was there at the open and copies that
// whole.
TEST_P(FileServicesOperations, CopyDataOfASourceThatChanged) {
  platform->AddFile("src", "before");
  char buffer[4];
  FileHandle from = OpenFile(P("src").c_str());
  ASSERT_NE(from, kNoHandle);
  FileHandle to = CreateFile(P("dst").c_str());
  ASSERT_NE(to, kNoHandle);
  size_t moved = 0;
  ASSERT_EQ(ReadFile(from, buffer, 2, &moved), 0);
  platform->AddFile("src", "after, and longer");
  int result = CopyData(from, to, buffer, sizeof buffer, false, 6);
  CloseFile(from);
  CloseFile(to);
  if (platform->TellsAChangeWhileRead()) {
    EXPECT_NE(result, 0);
  } else {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(platform->Contents("dst"), "fore");
  }
}

// ---- Temporary files made like a handle.

// The host gives the temporary file the permission bits of the file it is
// like, never the set-id bits (a read-only one is still written meanwhile),
// and 0600 for no handle or a handle that it did not open for reading; the
// fake keeps no permission bits, but makes the file.
TEST_P(FileServicesOperations, TemporaryFilesTakeTheModeOfTheirLike) {
  const bool modes = platform->KeepsModes();
  const unsigned mask = platform->MaskModes(022);
  struct Case {
    unsigned source;  // 0: no handle
    bool byCreate;    // the like handle comes from CreateFile
    unsigned temp;
  } cases[] = {
      {0, false, 0600},      {0644, false, 0644}, {0640, false, 0640}, {0600, false, 0600},
      {0755, false, 0755},   {04755, false, 0755}, {0444, false, 0444}, {0604, false, 0604},
      {0644, true, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.source) + (c.byCreate ? " created" : ""));
    FileHandle like = kNoHandle;
    if (c.byCreate) {
      like = CreateFile(P("made").c_str());
      ASSERT_NE(like, kNoHandle);
    } else if (c.source != 0) {
      platform->AddFile("source", "s");
      if (modes) platform->SetMode("source", c.source);
      like = OpenFile(P("source").c_str());
      ASSERT_NE(like, kNoHandle);
    }
    char temp[kTempPathCapacity];
    FileHandle handle = CreateTempFile(P("target").c_str(), like, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle);
    Write(handle, "t");
    CloseFile(handle);
    EXPECT_EQ(ReplaceFile(temp, P("target").c_str()), 0);
    EXPECT_EQ(platform->Contents("target"), "t");
    // The target has the temporary file's bits now.
    if (modes) {
      EXPECT_EQ(platform->ModeOf("target"), c.temp);
    }
    if (like != kNoHandle) CloseFile(like);
    if (modes && platform->Exists("source")) platform->SetMode("source", 0644);
    EXPECT_EQ(DeleteFile(P("target").c_str()), 0);
  }
  platform->MaskModes(mask);
}

// A replaced target takes the bits given to its temporary file, whatever
// it had itself and whatever the temporary file's name shows (Wine shows
// its leading dot as the hidden bit).
TEST_P(FileServicesOperations, AReplacedTargetTakesTheBitsGivenToItsTemporaryFile) {
  struct Case {
    uint16_t target;  // the old target's bits
    uint16_t given;   // given to the temporary file
    bool stored;      // needs hidden, system or archive kept apart from the mode
  } cases[] = {
      {0, 0, false},
      {kAttrReadOnly, 0, false},
      {0, kAttrReadOnly, false},
      {kAttrHidden | kAttrSystem, 0, true},
      {kAttrReadOnly | kAttrHidden, kAttrArchive, true},
      {0, kAttrHidden, true},
      {kAttrSystem, kAttrReadOnly | kAttrHidden | kAttrSystem, true},
  };
  const bool storedBits = platform->KeepsStoredBits();
  for (const Case& c : cases) {
    if (c.stored && !storedBits) continue;
    SCOPED_TRACE(std::to_string(c.target) + " given " + std::to_string(c.given));
    AddFileWithBits("target", c.target, "old");
    char temp[kTempPathCapacity];
    FileHandle handle = CreateTempFile(P("target").c_str(), kNoHandle, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle);
    Write(handle, "new");
    CloseFile(handle);
    ASSERT_EQ(SetAttributeBits(temp, c.given), 0);
    ASSERT_EQ(ReplaceFile(temp, P("target").c_str()), 0);
    EXPECT_EQ(platform->Contents("target"), "new");
    FileAttributes attributes = {};
    ASSERT_EQ(GetAttributes(P("target").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.bits, SeenBits(c.given));
    ASSERT_EQ(RemoveFile(P("target").c_str()), 0);
  }
}

// ---- Error names.

// The names are the DOS codes, and only the ones that say nothing is there
// are absences.
TEST_P(FileServicesOperations, TheErrorNamesAndTheirAbsence) {
  struct Case {
    int name;
    int code;
    bool absence;
  } cases[] = {
      {kErrorFileNotFound, 2, true}, {kErrorPathNotFound, 3, true},    {kErrorAccessDenied, 5, false},
      {kErrorBadHandle, 6, false},   {kErrorNoMoreFiles, 18, true},    {kErrorGeneralFailure, 31, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, c.code);
    EXPECT_EQ(IsAbsence(c.name), c.absence) << c.code;
  }
  // What each implementation answers by name.
  platform->AddDirectory("dir");
  platform->AddFile("dir\\keep", "k");
  platform->AddFile("file", "f");
  FileAttributes attributes = {};
  FileStatus status = {};
  FindRecord record;
  struct Call {
    const char* what;
    int result;
    int expected;
  } calls[] = {
      {"attributes of a missing file", GetAttributes(P("missing").c_str(), &attributes), kErrorFileNotFound},
      {"status of a missing file", ReadStatus(P("missing").c_str(), &status), kErrorFileNotFound},
      {"search below a missing directory", FindFirst(P("missing\\*").c_str(), 0, &record), kErrorPathNotFound},
      {"delete a missing file", DeleteFile(P("missing").c_str()), kErrorFileNotFound},
      {"remove a missing entry", RemoveEntry(P("").c_str(), "missing", P("dir").c_str()), kErrorFileNotFound},
      {"remove an entry that holds what is kept", RemoveEntry(P("").c_str(), "dir", P("dir\\keep").c_str()),
       platform->RemovesEntriesByName() ? kErrorAccessDenied : kErrorFileNotFound},
      {"remove a directory that holds a file", RemoveDirectory(P("dir").c_str()), kErrorAccessDenied},
      {"make an existing directory", MakeDirectory(P("dir").c_str()), kErrorAccessDenied},
  };
  for (const Call& c : calls) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_EQ(platform->Contents("dir\\keep"), "k");
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileServicesOperations, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
