// The engine between a drive that resolves names in any case (as FAT or SMB
// do) and one that tells cases apart: a name held in another case is not a
// missing one, and two names that are one on the other side are left alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "platform/files.h"

namespace {

using fake::Op;

class CaseFoldingTest : public LeakCheckedProgramTest {};

// The cases use only the order of these two stamps. A pair with the same text and the same stamp
// has nothing to copy, so any change to it comes from how its name was matched.
const fake::DosStamp kOlder = fake::MakeStamp(1995, 1, 1);
const fake::DosStamp kNewer = fake::MakeStamp(2000, 1, 1);

struct File {
  const char* path;
  const char* contents;
  fake::DosStamp stamp;
};

// One row of the table: the trees at the start, the commands run on them and what must be left.
// The trees are built once for a row, so a second run starts from what the first one left and
// shows that the result is stable.
struct Case {
  const char* name;
  char foldingDrive;  // 0: neither drive folds
  std::vector<File> files;
  // Only the switches are listed, since the test puts the two roots in front: {"/S", "/D"} runs as
  // C:\SRC D:\DST /S /D.
  std::vector<std::vector<std::string>> runs;  // switches of each run, in order
  // What the two trees hold after the last run: path, contents ("" for a
  // directory).
  std::vector<std::pair<const char*, const char*>> expected;
  std::vector<const char*> absent;
  const char* message;  // reported once in every run; null for none
  int exitCode;
};

// The trees as Listing shows them: names in their stored case.
std::string Trees() { return fake::Listing("C:\\SRC") + fake::Listing("D:\\DST"); }

// Drives the whole program over each row: build the trees, turn folding on, run the commands, turn
// folding off, then compare the stored names. The checks on the trees are nonfatal, so one bad row
// does not hide the rows after it.
TEST_F(CaseFoldingTest, NamesHeldInAnotherCase) {
  // These are the texts of kNamesDifferInCase with both places filled by full paths. The paths lie
  // on the side that tells cases apart, as only that side can hold both spellings.
  const char* kPair = "Names C:\\SRC\\Report.doc and C:\\SRC\\report.doc differ only in case";
  const char* kDestPair = "Names D:\\DST\\Report.doc and D:\\DST\\report.doc differ only in case";
  const char* kDirPair = "Names C:\\SRC\\Docs and C:\\SRC\\docs differ only in case";
  // The third row, traced: C: holds report.doc from 1995 and D:, which folds, holds Report.doc
  // from 2000. Under /E the newer contents go back to C:, and they must land in the existing
  // report.doc; a file made there under the backup's spelling would leave C:\SRC\Report.doc beside
  // it, which the row lists as absent. The last row is the control: with no folding drive the two
  // spellings are two different files, so /D removes Report.doc and report.doc is copied anew.
  const Case cases[] = {
      {"a case-only rename kept in the backup under /S /D",
       'D',
       {{"C:\\SRC\\report.doc", "text", kOlder}, {"D:\\DST\\Report.doc", "text", kOlder}},
       {{"/S", "/D"}},
       {{"C:\\SRC\\report.doc", "text"}, {"D:\\DST\\Report.doc", "text"}},
       {},
       nullptr,
       0},
      {"both copies kept by two runs of /E /D",
       'D',
       {{"C:\\SRC\\report.doc", "text", kOlder}, {"D:\\DST\\Report.doc", "text", kOlder}},
       {{"/E", "/D"}, {"/E", "/D"}},
       {{"C:\\SRC\\report.doc", "text"}, {"D:\\DST\\Report.doc", "text"}},
       {},
       nullptr,
       0},
      {"/E compares the pair: the newer backup goes back over the source's spelling",
       'D',
       {{"C:\\SRC\\report.doc", "old", kOlder}, {"D:\\DST\\Report.doc", "newer", kNewer}},
       {{"/E"}},
       {{"C:\\SRC\\report.doc", "newer"}, {"D:\\DST\\Report.doc", "newer"}},
       {"C:\\SRC\\Report.doc"},
       nullptr,
       0},
      {"a case-only directory rename keeps the tree under /S /D",
       'D',
       {{"C:\\SRC\\docs\\a.txt", "a", kOlder}, {"D:\\DST\\Docs\\a.txt", "a", kOlder}},
       {{"/S", "/D"}},
       {{"C:\\SRC\\docs\\a.txt", "a"}, {"D:\\DST\\Docs\\a.txt", "a"}},
       {},
       nullptr,
       0},
      {"a folding source copies over the destination's spelling, never beside it",
       'C',
       {{"C:\\SRC\\report.doc", "newer", kNewer}, {"D:\\DST\\Report.doc", "old", kOlder}},
       {{"/S", "/D"}},
       {{"C:\\SRC\\report.doc", "newer"}, {"D:\\DST\\Report.doc", "newer"}},
       {"D:\\DST\\report.doc"},
       nullptr,
       0},
      {"a folding source descends into the destination's spelling of a directory",
       'C',
       {{"C:\\SRC\\docs\\a.txt", "newer", kNewer}, {"D:\\DST\\Docs\\a.txt", "old", kOlder}},
       {{"/S", "/D"}},
       {{"C:\\SRC\\docs\\a.txt", "newer"}, {"D:\\DST\\Docs\\a.txt", "newer"}},
       {"D:\\DST\\docs"},
       nullptr,
       0},
      {"two spellings in the source are neither copied nor deleted",
       'D',
       {{"C:\\SRC\\Report.doc", "one", kOlder}, {"C:\\SRC\\report.doc", "two", kOlder}},
       {{"/S"}},
       {{"C:\\SRC\\Report.doc", "one"}, {"C:\\SRC\\report.doc", "two"}},
       {"D:\\DST\\Report.doc"},
       kPair,
       1},
      {"two spellings in the source, one held by the backup, under /E /D",
       'D',
       {{"C:\\SRC\\Report.doc", "one", kOlder},
        {"C:\\SRC\\report.doc", "two", kNewer},
        {"D:\\DST\\REPORT.DOC", "old", kOlder}},
       {{"/E", "/D"}, {"/E", "/D", "/S"}},
       {{"C:\\SRC\\Report.doc", "one"}, {"C:\\SRC\\report.doc", "two"}, {"D:\\DST\\REPORT.DOC", "old"}},
       {},
       kPair,
       1},
      {"two spellings in the destination of a folding source",
       'C',
       {{"C:\\SRC\\REPORT.DOC", "new", kNewer},
        {"D:\\DST\\Report.doc", "one", kOlder},
        {"D:\\DST\\report.doc", "two", kOlder}},
       {{"/S", "/D"}, {"/E", "/D"}},
       {{"C:\\SRC\\REPORT.DOC", "new"}, {"D:\\DST\\Report.doc", "one"}, {"D:\\DST\\report.doc", "two"}},
       {},
       kDestPair,
       1},
      {"two spellings in the destination, none in the folding source, under /D",
       'C',
       {{"C:\\SRC\\other.txt", "x", kOlder},
        {"D:\\DST\\Report.doc", "one", kOlder},
        {"D:\\DST\\report.doc", "two", kOlder},
        {"D:\\DST\\other.txt", "x", kOlder}},
       {{"/D"}, {"/E", "/D"}},
       {{"D:\\DST\\Report.doc", "one"}, {"D:\\DST\\report.doc", "two"}},
       {},
       kDestPair,
       1},
      {"two spellings of a directory are neither made nor entered",
       'D',
       {{"C:\\SRC\\Docs\\a.txt", "a", kOlder}, {"C:\\SRC\\docs\\b.txt", "b", kOlder}},
       {{"/S"}, {"/E", "/D", "/S"}},
       {{"C:\\SRC\\Docs\\a.txt", "a"}, {"C:\\SRC\\docs\\b.txt", "b"}},
       {"D:\\DST\\Docs"},
       kDirPair,
       1},
      {"neither side folds: the rename is a deletion and a new copy, as ever",
       0,
       {{"C:\\SRC\\report.doc", "text", kOlder}, {"D:\\DST\\Report.doc", "text", kOlder}},
       {{"/S", "/D"}},
       {{"C:\\SRC\\report.doc", "text"}, {"D:\\DST\\report.doc", "text"}},
       {"D:\\DST\\Report.doc"},
       nullptr,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Install();
    // Both roots are made whatever the row lists, because some rows put no file under D:\DST and
    // the command still needs its destination there.
    fake::AddDirectory("C:\\SRC");
    fake::AddDirectory("D:\\DST");
    for (const File& file : c.files) fake::AddFile(file.path, file.contents, file.stamp);
    if (c.foldingDrive != 0) fake::SetFoldsCase(c.foldingDrive);
    for (const std::vector<std::string>& switches : c.runs) {
      std::vector<std::string> words = {"C:\\SRC", "D:\\DST"};
      words.insert(words.end(), switches.begin(), switches.end());
      fake::ClearConsole();  // each run's messages counted alone
      RunOutcome run = RunWords(words);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.console;
      // Exactly one report is wanted in each run, even where the pair could be met in both passes,
      // as under /E /D.
      if (c.message != nullptr) {
        EXPECT_EQ(CountOf(run.console, c.message), 1u) << run.console;
      }
      // Counts the wording shared by all such reports, so a clash reported for some other pair
      // fails the row too, and a row without a message must show none.
      EXPECT_EQ(CountOf(run.console, "differ only in case"), c.message != nullptr ? 1u : 0u)
          << run.console;
    }
    // Checked with folding off, so that only the stored spelling is found.
    fake::SetFoldsCase('C', false);
    fake::SetFoldsCase('D', false);
    const std::string trees = Trees();
    for (const auto& [path, contents] : c.expected) {
      // A missing path is recorded with both trees listed, then skipped, as there are no contents
      // to compare.
      if (!fake::Exists(path)) {
        ADD_FAILURE() << "missing " << path << "\n" << trees;
        continue;
      }
      if (!fake::IsDirectory(path)) {
        EXPECT_EQ(fake::Contents(path), contents) << path;
      }
    }
    // Catches a second file made beside the right one. When a folding C: copies report.doc over
    // D:\DST\Report.doc, a D:\DST\report.doc would mean that the copy had missed the stored
    // spelling.
    for (const char* path : c.absent) EXPECT_FALSE(fake::Exists(path)) << path << "\n" << trees;
  }
}

// A pair in which neither side folds is judged as before: not one search more.
TEST_F(CaseFoldingTest, NoFoldingSideCostsNoSearch) {
  // Builds the same trees for each call, so that folding is the only difference between two
  // counts. Each side holds one file and one directory that the other lacks, which gives both
  // passes names without a namesake. The comparison relies on Install starting the call count
  // again.
  auto run = [](bool folding) {
    fake::Install();
    fake::AddFile("C:\\SRC\\a.txt", "a", kNewer);
    fake::AddFile("C:\\SRC\\sub\\b.txt", "b", kNewer);
    fake::AddFile("D:\\DST\\c.txt", "c", kOlder);
    fake::AddFile("D:\\DST\\old\\d.txt", "d", kOlder);
    if (folding) fake::SetFoldsCase('D');
    fake::ClearConsole();
    RunWords({"C:\\SRC", "D:\\DST", "/S", "/D", "/V"});
    return fake::Calls(Op::FindFirst);
  };
  const int plain = run(false);
  EXPECT_GT(run(true), plain);  // the folding side's names are looked up
  // Repeated after the folding run, to show that the plain count is reproducible and that nothing
  // of the folding setting carries over.
  EXPECT_EQ(run(false), plain);
  // Built by hand because the lambda can make only D: fold. The trees must stay the same as those
  // in the lambda, or the count could not be compared with `plain`.
  fake::Install();
  fake::AddFile("C:\\SRC\\a.txt", "a", kNewer);
  fake::AddFile("C:\\SRC\\sub\\b.txt", "b", kNewer);
  fake::AddFile("D:\\DST\\c.txt", "c", kOlder);
  fake::AddFile("D:\\DST\\old\\d.txt", "d", kOlder);
  fake::SetFoldsCase('C');
  fake::SetFoldsCase('D');
  fake::ClearConsole();
  RunWords({"C:\\SRC", "D:\\DST", "/S", "/D", "/V"});
  EXPECT_EQ(fake::Calls(Op::FindFirst), plain);  // both fold: lookups answer alike
}

// Goes straight to the platform's search, without the engine. The loop stops at the first nonzero
// result, so a search that fails and one that finds nothing both give an empty list.
std::vector<std::string> SearchNames(const char* pattern, uint16_t mask) {
  std::vector<std::string> names;
  FindRecord record;
  for (int found = FindFirst(pattern, mask, &record); found == 0; found = FindNext(&record))
    names.push_back(record.name);
  return names;
}

// The fake drive that folds, as the engine's tests above rely on it.
TEST_F(CaseFoldingTest, AFoldingFakeDriveResolvesEverySpelling) {
  // The same name is stored on both drives, but only D: will fold, so C: shows what each lookup
  // answers without folding.
  fake::AddFile("C:\\DIR\\Report.doc", "c");
  fake::AddFile("D:\\DIR\\Report.doc", "old");
  fake::SetFoldsCase('D');
  EXPECT_TRUE(fake::Exists("D:\\dir\\REPORT.DOC"));
  EXPECT_FALSE(fake::Exists("C:\\dir\\REPORT.DOC"));
  EXPECT_EQ(FoldsCase("D:\\dir"), 1);
  // Folding is a property of the drive: the answer holds for a lower-case drive letter and for
  // directories that do not exist.
  EXPECT_EQ(FoldsCase("d:\\missing\\deeper"), 1);
  EXPECT_EQ(FoldsCase("C:\\DIR"), 0);

  // Must open the stored file, not make a second one. The test stops here without a handle, since
  // the write and the close below need it.
  FileHandle handle = CreateFile("D:\\DIR\\report.DOC");  // over the stored spelling
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 0;
  EXPECT_EQ(WriteFile(handle, "new", 3, &moved), 0);
  CloseFile(handle);
  EXPECT_EQ(fake::Effects().front(), "created D:\\DIR\\Report.doc");
  // One entry in its first spelling: creating through another spelling neither added a name nor
  // renamed the old one.
  EXPECT_EQ(SearchNames("D:\\DIR\\*.*", kMaskAllFiles), std::vector<std::string>{"Report.doc"});

  const std::vector<std::string> one = {"Report.doc"};
  // C: does not fold, so it is the flag that lets this search match another case. The next two
  // searches find nothing without it, which also shows that kMaskEverything does not include the
  // flag.
  EXPECT_EQ(SearchNames("C:\\DIR\\REPORT.doc", kMaskAllFiles | kSearchAnyCase), one);
  EXPECT_EQ(SearchNames("C:\\DIR\\REPORT.doc", kMaskAllFiles), std::vector<std::string>{});
  EXPECT_EQ(SearchNames("C:\\DIR\\REPORT.doc", kMaskEverything), std::vector<std::string>{});
  // With folding off, the new contents are found under the stored spelling and the spelling used
  // for the write names nothing, so the bytes went into the old file.
  fake::SetFoldsCase('D', false);
  EXPECT_EQ(fake::Contents("D:\\DIR\\Report.doc"), "new");
  EXPECT_FALSE(fake::Exists("D:\\DIR\\report.DOC"));
}

// A namesake search that fails leaves the entry alone and says so.
TEST_F(CaseFoldingTest, AFailingNamesakeSearchKeepsTheFile) {
  fake::AddFile("C:\\SRC\\keep.txt", "k", kOlder);
  fake::AddFile("D:\\DST\\Report.doc", "text", kOlder);
  fake::SetFoldsCase('D');
  // The failing path is the destination's file name looked up in the source directory. No file
  // added to C: has that name in any case, so under /D the file would pass for an extra one; with
  // the search failed, its absence from the source is not established.
  fake::FailPath(Op::FindFirst, "C:\\SRC\\Report.doc");  // the search for its spellings
  fake::ClearConsole();
  RunOutcome run = RunWords({"C:\\SRC", "D:\\DST", "/D"});
  EXPECT_EQ(run.exitCode, 1);
  // The report names the directory searched, not the file looked for, and comes once.
  EXPECT_EQ(CountOf(run.console, "Reading directory C:\\SRC"), 1u) << run.console;
  EXPECT_TRUE(fake::Exists("D:\\DST\\Report.doc"));
}

}  // namespace
