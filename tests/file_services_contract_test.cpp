// One contract for every table behind `fileServices`: the same cases run on
// the fake in-memory platform and on the host's services over a temporary
// directory (bare, and through the wrapper that notes failure reasons). Each
// implementation gets the same spelling of its paths: drive M: holds the
// directory T, and the tests reach everything as "M:\T\...". Where an
// implementation is allowed its own answer, the table says so per
// implementation; a case that one of them is known to get wrong is skipped
// there, saying how it differs.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "file_services_contract.h"

namespace {

using namespace contract;

// ---- Searches.

TEST_P(FileServicesContract, SearchesReturnDotsThenNameBytesUnderTheMask) {
  RequireStoredBits();
  for (const char* name : {"b.txt", "B.txt", "a.TXT", "_x.txt", "c.doc"}) AddFileWithBits(name, 0);
  AddFileWithBits("ro.txt", kAttrReadOnly);
  AddFileWithBits("arc.txt", kAttrArchive);
  AddFileWithBits("hid.txt", kAttrHidden);
  AddFileWithBits("sys.txt", kAttrSystem);
  platform->AddDirectory("sub");
  platform->AddDirectory("hdir");
  ASSERT_EQ(SetAttributeBits(P("hdir").c_str(), kAttrHidden), 0);
  struct Case {
    const char* pattern;
    uint16_t mask;
    Names found;
  } cases[] = {
      {"*.txt", 0, {"B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "ro.txt 01"}},
      {"*.*", kAttrHidden,
       {"B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "c.doc 00", "hid.txt 02",
        "ro.txt 01"}},
      {"*.txt", kAttrSystem,
       {"B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "ro.txt 01", "sys.txt 04"}},
      {"*.txt", kMaskHiddenSystem,
       {"B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "hid.txt 02", "ro.txt 01",
        "sys.txt 04"}},
      {"*.*", kAttrDirectory,
       {". 10", ".. 10", "B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "c.doc 00",
        "ro.txt 01", "sub 10"}},
      // No entry has the volume bit: the bit lets nothing else in.
      {"*.doc", kAttrVolume, {"c.doc 00"}},
      {"*.*", kMaskPresence,
       {". 10", ".. 10", "B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "c.doc 00",
        "hdir 12", "hid.txt 02", "ro.txt 01", "sub 10", "sys.txt 04"}},
      {"*.txt", kMaskAllFiles,
       {"B.txt 00", "_x.txt 00", "a.TXT 00", "arc.txt 20", "b.txt 00", "hid.txt 02", "ro.txt 01",
        "sys.txt 04"}},
      // "?" is one character or none; "*" alone takes names without an extension.
      {"?.*", kMaskFilesAndDirs, {". 10", "B.txt 00", "a.TXT 00", "b.txt 00", "c.doc 00"}},
      {"s*", kMaskFilesAndDirs, {"sub 10"}},
      {"s*.*", kMaskFilesAndDirs, {"sub 10", "sys.txt 04"}},
      {"*", kMaskFilesAndDirs, {". 10", ".. 10", "hdir 12", "sub 10"}},
      {"*.none", kMaskFilesAndDirs, {}},
  };
  // Where names have no case, "B.txt" was made as "b.txt" again.
  auto made = [this](Names names) {
    if (platform->FoldsNames())
      std::erase_if(names, [](const std::string& name) { return name.rfind("B.txt", 0) == 0; });
    return names;
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search(P(c.pattern), c.mask), Seen(made(c.found))) << c.pattern << " " << c.mask;
  // Every bit: names only, the attribute byte of such a search is not
  // promised in full on every implementation.
  EXPECT_EQ(SearchNames(P("*.*"), kMaskEverything),
            made(Names{".", "..", "B.txt", "_x.txt", "a.TXT", "arc.txt", "b.txt", "c.doc", "hdir", "hid.txt",
                       "ro.txt", "sub", "sys.txt"}));
  // "/" separates as well.
  EXPECT_EQ(SearchNames("M:/T/*.doc", 0), (Names{"c.doc"}));
}

TEST_P(FileServicesContract, ALeadingDotHidesOnTheHostOnly) {
  platform->AddFile(".dot", "");
  ASSERT_EQ(SetAttributeBits(P(".dot").c_str(), 0), 0);
  platform->AddFile("plain", "");
  ASSERT_EQ(SetAttributeBits(P("plain").c_str(), 0), 0);
  Names plain = platform->HidesDotNames() ? Names{"plain 00"} : Names{".dot 00", "plain 00"};
  EXPECT_EQ(Search(P("*"), 0), Seen(plain));
  Names hidden = platform->HidesDotNames() ? Names{".dot 02", "plain 00"} : Names{".dot 00", "plain 00"};
  EXPECT_EQ(Search(P("*"), kAttrHidden), Seen(hidden));
}

TEST_P(FileServicesContract, DotsAndTheDriveRoot) {
  platform->AddDirectory("sub");
  platform->AddFile("sub\\f", "x");
  ASSERT_EQ(SetAttributeBits(P("sub\\f").c_str(), 0), 0);
  struct Case {
    const char* pattern;
    uint16_t mask;
    Names found;
  } cases[] = {
      {"M:\\T\\sub\\*.*", kMaskFilesAndDirs, {". 10", ".. 10", "f 00"}},
      {"M:\\T\\sub\\*.*", kMaskAllFiles, {"f 00"}},  // the dots are directories
      {"M:\\T\\sub\\.*", kAttrDirectory, {". 10", ".. 10"}},
      // A drive root has no "." and "..", whatever its spelling.
      {"M:\\*.*", kMaskFilesAndDirs, {"T 10"}},
      {"M:*.*", kMaskFilesAndDirs, {"T 10"}},
      {"m:/*", kMaskFilesAndDirs, {"T 10"}},
      // A drive-relative path starts at the drive's root.
      {"M:T\\sub\\*", kMaskAllFiles, {"f 00"}},
      // The directory named by its own pattern, the root not at all.
      {"M:\\T\\sub", kAttrDirectory, {"sub 10"}},
      {"M:\\T\\sub", 0, {}},
      {"M:\\", kMaskFilesAndDirs, {}},
      {"M:", kMaskFilesAndDirs, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Search(c.pattern, c.mask), Seen(c.found)) << c.pattern << " " << c.mask;
  // "." carries the stamp of the directory itself, ".." that of its parent.
  struct Stamp {
    uint16_t date, time;
    bool operator==(const Stamp&) const = default;
  };
  auto stampOf = [](const std::string& pattern, const char* name) {
    FindRecord record;
    Stamp stamp = {0, 0};
    for (int result = FindFirst(pattern.c_str(), kMaskFilesAndDirs, &record); result == 0;
         result = FindNext(&record))
      if (strcmp(record.name, name) == 0) stamp = {record.date, record.time};
    return stamp;
  };
  EXPECT_EQ(stampOf("M:\\T\\sub\\*.*", "."), stampOf("M:\\T\\*.*", "sub"));
  EXPECT_EQ(stampOf("M:\\T\\sub\\*.*", ".."), stampOf("M:\\*.*", "T"));
  // "." and ".." inside a path are resolved.
  EXPECT_EQ(SearchNames("M:\\T\\sub\\..\\sub\\.\\*", kMaskAllFiles), (Names{"f"}));
}

// "." and ".." as the last component of a pattern. The fake resolves every
// "." and ".." of a path by its spelling, as DOS canonicalises a path before
// it searches, and so finds the directory they lead to under its own name;
// the host asks the file system, which searches the directory for that entry.
TEST_P(FileServicesContract, DotsNamedByTheirOwnPattern) {
  platform->AddDirectory("sub");
  struct Case {
    const char* pattern;
    uint16_t mask;
    Names fake, host;
  } cases[] = {
      {"M:\\T\\sub\\.", kAttrDirectory, {"sub 10"}, {". 10"}},
      {"M:\\T\\sub\\..", kAttrDirectory, {"T 10"}, {".. 10"}},
      {"M:/T/sub/..", kMaskPresence, {"T 10"}, {".. 10"}},
      {"M:\\T\\..", kAttrDirectory, {}, {".. 10"}},
      {"M:\\T\\sub\\..", kMaskAllFiles, {}, {}},
      {"M:\\T\\missing\\..", kAttrDirectory, {"T 10"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Search(c.pattern, c.mask), platform->FindsDotsAsEntries() ? c.host : c.fake) << c.pattern << " " << c.mask;
}

// Neither spelling finds a "." or ".." of a drive root.
TEST_P(FileServicesContract, ADriveRootHasNoDotsByName) {
  for (const char* pattern : {"M:\\.", "M:\\..", "M:.", "M:/.."})
    EXPECT_EQ(Search(pattern, kAttrDirectory), Names{}) << pattern;
}

TEST_P(FileServicesContract, SearchesThatFindNothingTellAnAbsence) {
  platform->AddDirectory("sub");
  platform->AddFile("file", "x");
  platform->AddFile("sub\\f", "x");
  const char* patterns[] = {
      "M:\\T\\missing",     "M:\\T\\*.none",   "M:\\T\\missing\\*", "M:\\T\\missing\\x",
      "M:\\T\\file\\*",     "M:\\T\\file\\x",  "M:\\T\\sub\\",      "M:\\T\\",
      "M:\\T\\sub\\f\\",    "Q:\\T\\*",        "Q:\\x",
  };
  for (const char* pattern : patterns) {
    FindRecord record;
    memset(&record, 0xA5, sizeof record);
    int result = FindFirst(pattern, kMaskFilesAndDirs, &record);
    EXPECT_NE(result, 0) << pattern;
    EXPECT_TRUE(IsAbsence(result)) << pattern << " gave " << result;
    EXPECT_EQ(record.state, nullptr) << pattern;
    if (pattern[strlen(pattern) - 1] != '\\') {
      EXPECT_TRUE(StatusAbsent(pattern)) << pattern;
    }
  }
  // The end of a search is an absence too, and a search past it stays ended.
  int last = 0;
  EXPECT_EQ(Search(P("sub\\*"), kMaskAllFiles, &last).size(), 1u);
  EXPECT_TRUE(IsAbsence(last)) << last;
  FileStatus status;
  EXPECT_NE(ReadStatus("", &status), 0);
  FindRecord record;
  EXPECT_NE(FindFirst("", kMaskFilesAndDirs, &record), 0);
}

// The status is a search with mask 22, so a blank name has none either, and
// neither has a drive root, which is no entry of a directory.
TEST_P(FileServicesContract, ABlankNameOrADriveRootHasNoStatus) {
  platform->AddDirectory("sub");
  platform->AddFile("sub\\f", "x");
  for (const char* path : {"M:\\T\\sub\\", "M:\\T\\", "M:\\T\\sub\\f\\", "M:\\", "M:"})
    EXPECT_TRUE(StatusAbsent(path)) << path;
}

TEST_P(FileServicesContract, SearchesNestAndCloseEarly) {
  platform->AddDirectory("a");
  platform->AddDirectory("b");
  for (const char* name : {"a\\1", "a\\2", "a\\3", "b\\x", "b\\y"}) platform->AddFile(name, "");
  FindRecord outer, inner;
  ASSERT_EQ(FindFirst(P("a\\*").c_str(), 0, &outer), 0);
  EXPECT_STREQ(outer.name, "1");
  ASSERT_EQ(FindFirst(P("b\\*").c_str(), 0, &inner), 0);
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

// ---- Status, attributes and stamps.

TEST_P(FileServicesContract, StatusAttributesAndSearchAgree) {
  RequireStoredBits();
  platform->AddFile("file", "123456789");
  platform->AddDirectory("dir");
  struct Case {
    const char* name;
    uint16_t set;
    uint16_t read;  // the directory and volume bits follow the entry's kind
  } cases[] = {
      {"file", 0, 0},
      {"file", kAttrReadOnly, kAttrReadOnly},
      {"file", kAttrHidden, kAttrHidden},
      {"file", kAttrSystem, kAttrSystem},
      {"file", kAttrArchive, kAttrArchive},
      {"file", kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive,
       kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive},
      {"file", kAttrDirectory | kAttrVolume | kAttrArchive, kAttrArchive},
      {"file", 0, 0},
      {"dir", 0, kAttrDirectory},
      {"dir", kAttrHidden | kAttrSystem, kAttrHidden | kAttrSystem | kAttrDirectory},
      {"dir", kAttrReadOnly, kAttrReadOnly | kAttrDirectory},
      {"dir", kAttrVolume, kAttrDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " set " + std::to_string(c.set));
    ASSERT_EQ(SetAttributeBits(P(c.name).c_str(), c.set), 0);
    FileAttributes attributes = {};
    ASSERT_EQ(GetAttributes(P(c.name).c_str(), &attributes), 0);
    EXPECT_EQ(attributes.bits, SeenBits(c.read));
    FileStatus status = {};
    ASSERT_EQ(ReadStatus(P(c.name).c_str(), &status), 0);
    // The status promises the directory bit; the rest come with GetAttributes.
    EXPECT_EQ(status.attrib & kAttrDirectory, c.read & kAttrDirectory);
    EXPECT_EQ(status.size, c.read & kAttrDirectory ? 0u : 9u);
    FindRecord record;
    ASSERT_EQ(FindFirst(P(c.name).c_str(), kMaskPresence, &record), 0);
    EXPECT_EQ(record.attrib, SeenBits(c.read));
    EXPECT_EQ(record.size, status.size);
    FindClose(&record);
  }
  EXPECT_NE(SetAttributeBits(P("missing").c_str(), 0), 0);
  FileAttributes attributes;
  EXPECT_NE(GetAttributes(P("missing").c_str(), &attributes), 0);
  EXPECT_NE(GetAttributes("", &attributes), 0);
}

TEST_P(FileServicesContract, StampsTravelWithTheirWords) {
  platform->AddFile("early", "e");
  platform->AddFile("late", "l");
  platform->AddFile("same", "s");
  struct Case {
    const char* name;
    uint16_t date, time;
  } cases[] = {
      {"early", 0x2821, 0x6000},  // 2000-01-01 12:00:00
      {"late", 0x585D, 0x6DAF},   // 2024-02-29 13:45:30
      {"same", 0x585D, 0x6DAF},
  };
  FileStatus statuses[3];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FileHandle handle = OpenFile(P(c.name).c_str());
    ASSERT_NE(handle, kNoHandle);
    FileStamp stamp = {};
    stamp.date = c.date;
    stamp.time = c.time;
    ASSERT_EQ(SetFileStamp(handle, &stamp), 0);
    FileStamp back = {};
    ASSERT_EQ(GetFileStamp(handle, &back), 0);
    EXPECT_EQ(back.date, c.date);
    EXPECT_EQ(back.time, c.time);
    CloseFile(handle);
    FindRecord record;
    ASSERT_EQ(FindFirst(P(c.name).c_str(), 0, &record), 0);
    EXPECT_EQ(record.date, c.date);
    EXPECT_EQ(record.time, c.time);
    FindClose(&record);
    ASSERT_EQ(ReadStatus(P(c.name).c_str(), &statuses[i]), 0);
  }
  // The status's seconds order like the words.
  EXPECT_LT(statuses[0].seconds, statuses[1].seconds);
  EXPECT_EQ(statuses[1].seconds, statuses[2].seconds);
}

// ---- Handles.

TEST_P(FileServicesContract, ReadsWritesAndTellsTheEnd) {
  FileHandle handle = CreateFile(P("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 99;
  ASSERT_EQ(WriteFile(handle, "0123456789", 10, &moved), 0);
  EXPECT_EQ(moved, 10u);
  EXPECT_EQ(AtEndOfFile(handle), 1);
  CloseFile(handle);
  EXPECT_EQ(platform->Contents("file"), "0123456789");

  handle = OpenFile(P("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  char buffer[16] = {};
  EXPECT_EQ(AtEndOfFile(handle), 0);
  ASSERT_EQ(ReadFile(handle, buffer, 4, &moved), 0);
  EXPECT_EQ(moved, 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(AtEndOfFile(handle), 0);
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
  EXPECT_EQ(moved, 6u);  // a short count at the end
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(AtEndOfFile(handle), 1);
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
  EXPECT_EQ(moved, 0u);
  EXPECT_NE(WriteFile(handle, "x", 1, &moved), 0);  // opened for reading
  EXPECT_EQ(moved, 0u);
  CloseFile(handle);
  EXPECT_EQ(platform->Contents("file"), "0123456789");

  // Create cuts an existing file to empty; an empty file is at its end.
  handle = CreateFile(P("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  EXPECT_EQ(AtEndOfFile(handle), 1);
  CloseFile(handle);
  EXPECT_EQ(platform->Contents("file"), "");
  // A new file takes no bits but the archive bit, which the platform may give.
  FileAttributes attributes = {};
  ASSERT_EQ(GetAttributes(P("file").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits & ~kAttrArchive, 0);
}

// Create takes attribute 0: a file made over one with stored bits loses them.
TEST_P(FileServicesContract, CreateOverAFileClearsItsBits) {
  RequireStoredBits();
  AddFileWithBits("file", kAttrHidden | kAttrSystem, "old");
  FileHandle handle = CreateFile(P("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  FileAttributes attributes = {};
  ASSERT_EQ(GetAttributes(P("file").c_str(), &attributes), 0);
  EXPECT_EQ(attributes.bits & ~kAttrArchive, 0);
  EXPECT_EQ(platform->Contents("file"), "");
}

TEST_P(FileServicesContract, RefusedCalls) {
  platform->AddDirectory("dir");
  platform->AddFile("dir\\keep", "k");
  platform->AddFile("file", "f");
  struct Case {
    const char* what;
    bool refused;
  } cases[] = {
      {"open a missing file", OpenFile(P("missing").c_str()) == kNoHandle},
      {"open a directory", OpenFile(P("dir").c_str()) == kNoHandle},
      {"open on an unknown drive", OpenFile("Q:\\file") == kNoHandle},
      {"open a blank name", OpenFile(P("dir\\").c_str()) == kNoHandle},
      {"create in a missing directory", CreateFile(P("missing\\f").c_str()) == kNoHandle},
      {"create over a directory", CreateFile(P("dir").c_str()) == kNoHandle},
      {"create below a file", CreateFile(P("file\\f").c_str()) == kNoHandle},
      {"create an empty path", CreateFile("") == kNoHandle},
      {"delete a missing file", DeleteFile(P("missing").c_str()) != 0},
      {"delete a directory", DeleteFile(P("dir").c_str()) != 0},
      {"remove a missing directory", RemoveDirectory(P("missing").c_str()) != 0},
      {"remove a file as a directory", RemoveDirectory(P("file").c_str()) != 0},
      {"remove a directory that holds a file", RemoveDirectory(P("dir").c_str()) != 0},
      {"make an existing directory", MakeDirectory(P("dir").c_str()) != 0},
      {"make a directory over a file", MakeDirectory(P("file").c_str()) != 0},
      {"make two levels at once", MakeDirectory(P("a\\b").c_str()) != 0},
      {"make an empty path", MakeDirectory("") != 0},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.refused) << c.what;
  // Nothing changed.
  EXPECT_EQ(platform->Contents("file"), "f");
  EXPECT_EQ(platform->Contents("dir\\keep"), "k");
  EXPECT_FALSE(platform->Exists("missing"));
  EXPECT_FALSE(platform->Exists("a"));
}

// A failure that says nothing is there is an absence; a refusal of what is
// there never is, so that no caller acts on it as on a missing entry.
TEST_P(FileServicesContract, RefusalsAreNoAbsence) {
  platform->AddDirectory("dir");
  platform->AddFile("dir\\keep", "k");
  platform->AddFile("file", "f");
  platform->AddDirectory("other");
  FileAttributes attributes = {};
  struct Case {
    const char* what;
    int result;
    bool absence;
  } cases[] = {
      {"attributes of a missing file", GetAttributes(P("missing").c_str(), &attributes), true},
      {"attributes below a missing directory", GetAttributes(P("missing\\x").c_str(), &attributes), true},
      {"set attributes of a missing file", SetAttributeBits(P("missing").c_str(), 0), true},
      {"delete a missing file", DeleteFile(P("missing").c_str()), true},
      {"delete below a missing directory", DeleteFile(P("missing\\x").c_str()), true},
      {"remove a missing directory", RemoveDirectory(P("missing").c_str()), true},
      {"remove a missing entry", RemoveEntry(P("").c_str(), "missing", P("other").c_str()), true},
      {"delete a directory", DeleteFile(P("dir").c_str()), false},
      {"remove a directory that holds a file", RemoveDirectory(P("dir").c_str()), false},
      {"make an existing directory", MakeDirectory(P("dir").c_str()), false},
      {"make a directory over a file", MakeDirectory(P("file").c_str()), false},
      {"remove an entry that holds what is kept", RemoveEntry(P("").c_str(), "dir", P("dir\\keep").c_str()),
       !platform->RemovesEntriesByName()},
  };
  for (const Case& c : cases) {
    EXPECT_NE(c.result, 0) << c.what;
    EXPECT_EQ(IsAbsence(c.result), c.absence) << c.what << " gave " << c.result;
  }
  EXPECT_EQ(platform->Contents("dir\\keep"), "k");
}

TEST_P(FileServicesContract, BadHandlesAreRefused) {
  platform->AddFile("file", "data");
  FileHandle closed = OpenFile(P("file").c_str());
  ASSERT_NE(closed, kNoHandle);
  CloseFile(closed);
  for (FileHandle handle : {kNoHandle, closed}) {
    SCOPED_TRACE(handle);
    char buffer[8];
    size_t moved = 99;
    EXPECT_NE(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
    EXPECT_EQ(moved, 0u);
    moved = 99;
    EXPECT_NE(WriteFile(handle, "x", 1, &moved), 0);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(AtEndOfFile(handle), -1);
    FileStamp stamp = {};
    EXPECT_NE(GetFileStamp(handle, &stamp), 0);
    stamp.date = 0x21;
    EXPECT_NE(SetFileStamp(handle, &stamp), 0);
  }
  EXPECT_EQ(platform->Contents("file"), "data");
}

// As on DOS, a read-only file is not cut by a create, whoever runs it. A
// delete is refused on DOS; the host unlinks it as the file system does,
// read-only being the file's own write permission, not its directory's.
TEST_P(FileServicesContract, ReadOnlyFilesRefuseCreateAndDeleteAsTheirSystem) {
  for (uint16_t stored : {0, (int)kAttrHidden}) {
    SCOPED_TRACE(stored);
    if (stored != 0) RequireStoredBits();
    if (IsSkipped()) return;
    platform->AddFile("ro", "keep");
    ASSERT_EQ(SetAttributeBits(P("ro").c_str(), kAttrReadOnly | stored), 0);
    FileHandle created = CreateFile(P("ro").c_str());
    if (created != kNoHandle) CloseFile(created);
    EXPECT_EQ(created, kNoHandle);
    EXPECT_EQ(platform->Contents("ro"), "keep");
    FileAttributes attributes = {};
    ASSERT_EQ(GetAttributes(P("ro").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.bits, SeenBits(kAttrReadOnly | stored));
    int deleted = DeleteFile(P("ro").c_str());
    if (platform->DeletesReadOnlyFiles()) {
      EXPECT_EQ(deleted, 0);
      EXPECT_FALSE(platform->Exists("ro"));
      continue;
    }
    EXPECT_NE(deleted, 0);
    EXPECT_EQ(platform->Contents("ro"), "keep");
    ASSERT_EQ(SetAttributeBits(P("ro").c_str(), 0), 0);
    EXPECT_EQ(DeleteFile(P("ro").c_str()), 0);
  }
}

// A drive root is no entry that can be made, removed, deleted or opened.
TEST_P(FileServicesContract, DriveRootsAreNoEntries) {
  for (const char* root : {"M:\\", "M:"}) {
    EXPECT_NE(MakeDirectory(root), 0) << root;
    EXPECT_NE(RemoveDirectory(root), 0) << root;
    EXPECT_NE(DeleteFile(root), 0) << root;
    EXPECT_EQ(OpenFile(root), kNoHandle) << root;
  }
  EXPECT_TRUE(platform->Exists(""));
}

// A create handle is open for reading and writing, as DOS opens it.
TEST_P(FileServicesContract, AFileMadeByCreateReadsBack) {
  FileHandle handle = CreateFile(P("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 0;
  ASSERT_EQ(WriteFile(handle, "abc", 3, &moved), 0);
  char buffer[8];
  moved = 99;
  int result = ReadFile(handle, buffer, sizeof buffer, &moved);
  CloseFile(handle);
  // At the end of what it wrote, a read moves nothing.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(moved, 0u);
}

TEST_P(FileServicesContract, ExactNamesInAnyCase) {
  if (platform->FoldsNames()) GTEST_SKIP() << "names without case: the three names would be one";
  platform->AddFile("Name.txt", "1");
  platform->AddFile("NAME.TXT", "22");
  platform->AddFile("other", "");
  platform->AddDirectory("name.TXT");
  struct Case {
    const char* pattern;
    uint16_t mask;
    Names found;
  } cases[] = {
      {"name.txt", kMaskFilesAndDirs, {}},
      {"Name.txt", kMaskFilesAndDirs, {"Name.txt"}},
      {"name.txt", kMaskFilesAndDirs | kSearchAnyCase, {"NAME.TXT", "Name.txt", "name.TXT"}},
      {"name.txt", kMaskAllFiles | kSearchAnyCase, {"NAME.TXT", "Name.txt"}},
      {"n*.txt", kMaskAllFiles, {"NAME.TXT", "Name.txt"}},
      {"N?ME.*", kMaskFilesAndDirs, {"NAME.TXT", "Name.txt", "name.TXT"}},
      {"OTHER", kMaskAllFiles | kSearchAnyCase, {"other"}},
      {"missing", kMaskAllFiles | kSearchAnyCase, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchNames(P(c.pattern), c.mask), c.found) << c.pattern << " " << c.mask;
}

// Where names have no case, a name in any spelling finds the one entry
// under the spelling it was made with.
TEST_P(FileServicesContract, OneNameInEveryCaseWhereNamesFold) {
  if (!platform->FoldsNames()) GTEST_SKIP() << "names with case";
  platform->AddFile("Name.txt", "1");
  platform->AddDirectory("Sub");
  struct Case {
    const char* pattern;
    uint16_t mask;
    Names found;
  } cases[] = {
      {"name.txt", kMaskFilesAndDirs, {"Name.txt"}},
      {"NAME.TXT", kMaskAllFiles | kSearchAnyCase, {"Name.txt"}},
      {"n*.TXT", kMaskAllFiles, {"Name.txt"}},
      {"SUB", kMaskFilesAndDirs, {"Sub"}},
      {"sub\\..\\NAME.txt", kMaskAllFiles, {"Name.txt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchNames(P(c.pattern), c.mask), c.found) << c.pattern << " " << c.mask;
  EXPECT_EQ(SamePath(P("name.TXT").c_str(), P("Name.txt").c_str()), 1);
  // A create in another spelling is the same file, cut to empty.
  FileHandle handle = CreateFile(P("NAME.TXT").c_str());
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  EXPECT_EQ(platform->Contents("Name.txt"), "");
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{"Name.txt"}));
}

TEST_P(FileServicesContract, WildcardsOnlyInTheLastComponent) {
  platform->AddDirectory("sub");
  platform->AddFile("sub\\f", "");
  for (const char* pattern : {"M:\\T\\s*\\f", "M:\\T\\s?b\\*.*", "M:\\*\\sub"}) {
    FindRecord record;
    int result = FindFirst(pattern, kMaskFilesAndDirs, &record);
    EXPECT_TRUE(IsAbsence(result)) << pattern << " gave " << result;
  }
}

// A file that changes while it is read: the host tells it at the end (a copy
// of it would hold no one version); the fake reads what was there at the
// open and ends as usual.
TEST_P(FileServicesContract, AFileChangedWhileReadEndsAsTheHostTells) {
  platform->AddFile("file", "before");
  FileHandle handle = OpenFile(P("file").c_str());
  ASSERT_NE(handle, kNoHandle);
  char buffer[16];
  size_t moved = 0;
  ASSERT_EQ(ReadFile(handle, buffer, sizeof buffer, &moved), 0);
  EXPECT_EQ(moved, 6u);
  platform->AddFile("file", "after, and longer");
  EXPECT_EQ(AtEndOfFile(handle), platform->TellsAChangeWhileRead() ? -1 : 1);
  CloseFile(handle);
}

// ---- Temporary files.

TEST_P(FileServicesContract, TemporaryFilesReplaceTheirTarget) {
  platform->AddFile("target.txt", "old");
  ASSERT_EQ(SetAttributeBits(P("target.txt").c_str(), kAttrReadOnly), 0);
  char temp[kTempPathCapacity];
  FileHandle handle = CreateTempFile(P("target.txt").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  // Beside the target, spelled as the caller spelled it, under a name of its own.
  std::string directory = P("");
  directory += "\\";
  ASSERT_EQ(std::string(temp).compare(0, directory.size(), directory), 0) << temp;
  std::string tempName = temp + directory.size();
  EXPECT_FALSE(tempName.empty());
  EXPECT_EQ(tempName.find('\\'), std::string::npos) << temp;
  EXPECT_NE(tempName, "target.txt");

  char second[kTempPathCapacity];
  FileHandle other = CreateTempFile(P("target.txt").c_str(), kNoHandle, second, sizeof second);
  ASSERT_NE(other, kNoHandle);
  EXPECT_STRNE(temp, second);
  CloseFile(other);
  EXPECT_EQ(DeleteFile(second), 0);

  // A search meanwhile: the fake shows the temporary file under its name;
  // the host leaves out a file that provably belongs to a run.
  Names meanwhile = platform->HidesTemporaryFiles() ? Names{"target.txt"} : Names{"target.txt", tempName};
  std::sort(meanwhile.begin(), meanwhile.end());  // as a search orders them
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), meanwhile);

  size_t moved = 0;
  ASSERT_EQ(WriteFile(handle, "new", 3, &moved), 0);
  EXPECT_EQ(moved, 3u);
  CloseFile(handle);
  EXPECT_EQ(platform->Contents("target.txt"), "old");  // until it is replaced
  // Whatever the target's attributes.
  ASSERT_EQ(ReplaceFile(temp, P("target.txt").c_str()), 0);
  EXPECT_EQ(platform->Contents("target.txt"), "new");
  EXPECT_TRUE(StatusAbsent(temp)) << temp;
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{"target.txt"}));

  // A failed replacement leaves the target as it was.
  EXPECT_NE(ReplaceFile(temp, P("target.txt").c_str()), 0);
  EXPECT_EQ(platform->Contents("target.txt"), "new");
  platform->AddDirectory("dir");
  platform->AddFile("dir\\keep", "k");
  handle = CreateTempFile(P("dir").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  CloseFile(handle);
  EXPECT_NE(ReplaceFile(temp, P("dir").c_str()), 0);
  EXPECT_EQ(platform->Contents("dir\\keep"), "k");
  EXPECT_EQ(DeleteFile(temp), 0);

  // A new name takes the temporary file's place too.
  handle = CreateTempFile(P("fresh").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  ASSERT_EQ(WriteFile(handle, "f", 1, &moved), 0);
  CloseFile(handle);
  ASSERT_EQ(ReplaceFile(temp, P("fresh").c_str()), 0);
  EXPECT_EQ(platform->Contents("fresh"), "f");
}

TEST_P(FileServicesContract, TemporaryFilesOnADriveRootAndTheirRoom) {
  struct Case {
    const char* target;
    const char* directory;  // the temporary path's directory, as the target spells it
    bool separated;         // a separator follows it
  } cases[] = {
      {"M:t.txt", "M:", false},
      {"M:\\t.txt", "M:", true},
      {"M:/T/t.txt", "M:/T", true},
  };
  for (const Case& c : cases) {
    char temp[kTempPathCapacity];
    FileHandle handle = CreateTempFile(c.target, kNoHandle, temp, sizeof temp);
    ASSERT_NE(handle, kNoHandle) << c.target;
    CloseFile(handle);
    std::string path = temp;
    size_t length = strlen(c.directory);
    EXPECT_EQ(path.compare(0, length, c.directory), 0) << path;
    if (c.separated) {
      ASSERT_GT(path.size(), length) << path;
      EXPECT_TRUE(path[length] == '\\' || path[length] == '/') << path;
      ++length;
    }
    EXPECT_EQ(path.find_first_of("\\/", length), std::string::npos) << path;
    EXPECT_GT(path.size(), length) << path;
    EXPECT_EQ(DeleteFile(temp), 0) << temp;
  }
  // A temporary path that does not fit the caller's room is not made.
  platform->AddFile("target", "");
  char small[8] = "junk";
  EXPECT_EQ(CreateTempFile(P("target").c_str(), kNoHandle, small, sizeof small), kNoHandle);
  EXPECT_EQ(SearchNames(P("*.*"), kMaskFilesAndDirs), (Names{".", "..", "target"}));
  char temp[kTempPathCapacity];
  EXPECT_EQ(CreateTempFile(P("missing\\target").c_str(), kNoHandle, temp, sizeof temp), kNoHandle);
  EXPECT_EQ(CreateTempFile("Q:\\target", kNoHandle, temp, sizeof temp), kNoHandle);
}

// ---- Deleting and removing.

TEST_P(FileServicesContract, DeletesAndRemovesDirectories) {
  platform->AddDirectory("dir");
  platform->AddFile("dir\\f", "f");
  platform->AddFile("g", "g");
  EXPECT_NE(RemoveDirectory(P("dir").c_str()), 0);
  EXPECT_EQ(DeleteFile(P("dir\\f").c_str()), 0);
  EXPECT_TRUE(StatusAbsent(P("dir\\f")));
  EXPECT_EQ(RemoveDirectory(P("dir").c_str()), 0);
  EXPECT_TRUE(StatusAbsent(P("dir")));
  EXPECT_FALSE(platform->Exists("dir"));
  EXPECT_EQ(DeleteFile(P("g").c_str()), 0);
  EXPECT_FALSE(platform->Exists("g"));
  EXPECT_EQ(SearchNames(P("*.*"), kMaskFilesAndDirs), (Names{".", ".."}));
  // Made and removed again, with a trailing separator.
  EXPECT_EQ(MakeDirectory(P("new\\").c_str()), 0);
  EXPECT_EQ(Search(P("new"), kAttrDirectory), (Names{"new 10"}));
  EXPECT_EQ(RemoveDirectory(P("new").c_str()), 0);
}

TEST_P(FileServicesContract, RemoveEntryTakesATreeButNotWhatItKeeps) {
  if (!platform->RemovesEntriesByName()) GTEST_SKIP() << "every name is addressable: RemoveEntry takes nothing";
  platform->AddDirectory("tree");
  platform->AddDirectory("tree\\inner");
  platform->AddFile("tree\\inner\\f", "f");
  platform->AddDirectory("other");
  EXPECT_NE(RemoveEntry(P("").c_str(), "tree", P("tree\\inner").c_str()), 0);
  EXPECT_EQ(platform->Contents("tree\\inner\\f"), "f");
  EXPECT_TRUE(IsAbsence(RemoveEntry(P("").c_str(), "missing", P("other").c_str())));
  EXPECT_EQ(RemoveEntry(P("").c_str(), "tree", P("other").c_str()), 0);
  EXPECT_FALSE(platform->Exists("tree"));
  EXPECT_TRUE(platform->Exists("other"));
}

// RemoveEntry takes an entry by its name: the names that stand for the
// directory itself or its parent, and no name at all, take nothing.
TEST_P(FileServicesContract, RemoveEntryRefusesTheDotsAndABlankName) {
  platform->AddDirectory("box");
  platform->AddDirectory("box\\victim");
  platform->AddFile("box\\victim\\f", "f");
  platform->AddFile("box\\g", "g");
  platform->AddDirectory("keep");
  for (const char* name : {"", ".", ".."}) {
    int result = RemoveEntry(P("box\\victim").c_str(), name, P("keep").c_str());
    EXPECT_NE(result, 0) << "\"" << name << "\"";
    EXPECT_EQ(platform->Contents("box\\victim\\f"), "f") << "\"" << name << "\"";
    EXPECT_EQ(platform->Contents("box\\g"), "g") << "\"" << name << "\"";
  }
}

// ---- Identity.

// ".." leads the path out of the directory again: by its canonical spelling
// not held. The host counts every directory that the spelling passes
// through, erring on the side of keeping what a removal might reach.
TEST_P(FileServicesContract, APathThatLeavesTheDirectoryIsHeldAsEachTells) {
  platform->AddDirectory("sub");
  platform->AddFile("a", "");
  EXPECT_EQ(HoldsPath(P("sub").c_str(), P("sub\\..\\a").c_str()), platform->HoldsWhatASpellingPasses() ? 1 : 0);
  EXPECT_EQ(HoldsPath(P("").c_str(), P("sub\\..\\a").c_str()), 1);
  EXPECT_EQ(HoldsPath(P("sub").c_str(), P("a").c_str()), 0);
}

TEST_P(FileServicesContract, SamePathAndHoldsPathJudgeWhatIsThere) {
  platform->AddDirectory("sub");
  platform->AddDirectory("subway");
  platform->AddFile("sub\\f", "");
  platform->AddFile("a", "");
  platform->AddFile("b", "");
  struct Case {
    const char* first;
    const char* second;
    int same;
    int holds;  // HoldsPath(first, second)
  } cases[] = {
      {"M:\\T\\a", "M:\\T\\a", 1, 1},
      {"M:\\T\\a", "M:/T/sub/../a", 1, 1},
      {"M:\\T\\a", "M:T\\a", 1, 1},
      {"M:\\T\\a", "M:\\T\\b", 0, 0},
      {"M:\\T\\sub", "M:\\T\\sub\\", 1, 1},
      {"M:\\T\\sub", "M:\\T\\sub\\f", 0, 1},
      {"M:\\T\\sub\\", "M:\\T\\sub\\f", 0, 1},
      {"M:\\T", "M:\\T\\sub\\f", 0, 1},
      {"M:\\", "M:\\T\\sub\\f", 0, 1},
      {"M:\\T\\sub", "M:\\T\\subway", 0, 0},
      {"M:\\T\\sub", "M:\\T", 0, 0},
      {"M:\\T\\sub\\f", "M:\\T\\sub", 0, 0},
      {"M:\\T\\missing", "M:\\T\\missing\\x", 0, 0},
      {"M:\\T\\a", "Q:\\T\\a", 0, 0},
  };
  // A path that names nothing: the host judges by identity, so only what is
  // there is the same; the fake, as DOS, compares the canonical spellings.
  EXPECT_EQ(SamePath("M:\\T\\missing", "M:/T/missing"), platform->JudgesPathsByIdentity() ? 0 : 1);
  for (const Case& c : cases) {
    EXPECT_EQ(SamePath(c.first, c.second), c.same) << c.first << " " << c.second;
    EXPECT_EQ(SamePath(c.second, c.first), c.same) << c.second << " " << c.first;
    EXPECT_EQ(HoldsPath(c.first, c.second), c.holds) << c.first << " " << c.second;
  }
  // Neither a drive root nor a directory below it is a root to refuse: the
  // drive is none of the system's (on Windows, a drive root is an ordinary
  // target unless it holds the Windows directory); the tree's directories
  // are plain ones, their names told apart by case where the system has
  // case.
  for (const char* path : {"M:\\", "M:", "M:\\T", "M:\\T\\sub"}) {
    EXPECT_EQ(IsRootDirectory(path), 0) << path;
    EXPECT_EQ(ProbePath(path), 0) << path;
  }
  EXPECT_EQ(FoldsCase(P("").c_str()), platform->FoldsNames() ? 1 : 0);
  EXPECT_EQ(CarryMetadata(P("a").c_str(), P("b").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileServicesContract, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
