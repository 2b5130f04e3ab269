// The program on storage that misbehaves: a disk that loses written data at
// close (as NFS reports a write-back error), one whose fsync fails, one that
// renames as an SMB client does (tests/e2e/faulty_fs.py); destinations that
// fold case but show it in no name of their own; names with wildcard
// characters; destination links that lead nowhere.
//
// What each case caught when a copy was renamed into place while still open,
// its close unchecked:
// - CloseFailure: the close's ENOSPC went unseen: exit 0, "# Files copied  :
//   3", each target holding half of its new data.
// - SmbRenames: "Opening destination file ... (Device or resource busy)" for
//   every copy, temporary files left, and an update lost every old version
//   it replaced (unlinked, then the rename refused).
// - Letterless*Destinations: a destination with no letter in its name (or the
//   mount's root), empty, was taken for one that tells cases apart: both
//   names went into one file; under /E the source's Report.doc came back as
//   report.doc's data.
// - WildcardCharactersInNames: names with "?" or "*" matched others as
//   patterns ("Names ...\a?c and ...\abc differ only in case").
// - DanglingLinks: SIGSEGV (exit 139) at either link, before the summary.
// FsyncFailure: a copy is not synced (kCopiesAreSynced); its close is what
// reports a failed write.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/faulty_mount.h"
#include "e2e/folding_mount.h"

using namespace e2e;

namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The console's "Error N : ..." lines, without their numbers.
std::vector<std::string> ErrorLines(const std::string& console) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = console.find("Error ", at)) != std::string::npos) {
    const size_t end = console.find('\n', at);
    const std::string line = console.substr(at, end - at);
    const size_t colon = line.find(" : ");
    if (colon != std::string::npos) lines.push_back(line.substr(colon + 3));
    at = end;
  }
  return lines;
}

std::string ErrorCount(long count) { return "# Errors        : " + std::to_string(count) + "\n"; }
std::string CopiedCount(long count) { return "# Files copied  : " + std::to_string(count) + "\n"; }

// The names in `directory` as it lists them, sorted.
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (struct dirent* entry = readdir(listing))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunResult Sync(const std::string& source, const std::string& dest, const std::string& switches,
               const std::string& cwd) {
  return RunSynmir(Words(DosPath(source) + " " + DosPath(dest) + " " + switches), cwd);
}

// ---- A close that fails (write-back lost): the copy failed.

struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  const char* reason;  // the host's reason that follows each error line
};

// Three copies, one over an old target, on a disk whose every written file
// loses its data at the fault: each copy is an error of its own, reported as
// the copy's, and leaves the destination as it was.
void ExpectEveryCopyFails(const FaultCase& c) {
  SCOPED_TRACE(c.name);
  FaultyMount mount(c.faults);
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TempDir host;
  const std::string old = "the old version, which must survive whole";
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    WriteFile(host / ("src/" + std::string(name)), std::string("new data of ") + name, kBaseTime + 100);
  WriteFile(mount.Backing("dst/b.txt"), old, kBaseTime);

  RunResult run = Sync(host / "src", mount / "dst", "/S", host.path());
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_TRUE(Has(run.err, ErrorCount(3)));
  EXPECT_TRUE(Has(run.err, CopiedCount(0)));
  std::vector<std::string> wanted;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    wanted.push_back("Copying " + DosPath(host / "src/" + name) + " to " + DosPath(mount / "dst/" + name) + " (" +
                     c.reason + ")");
  EXPECT_EQ(ErrorLines(run.err), wanted);
  EXPECT_EQ(ReadFile(mount.Backing("dst/b.txt")), old);
  EXPECT_EQ(Mtime(mount.Backing("dst/b.txt")), kBaseTime);
  EXPECT_EQ(Names(mount.Backing("dst")), std::vector<std::string>{"b.txt"}) << "a failed copy left a target";
  EXPECT_TRUE(TempLeftovers(mount.Backing("dst")).empty());
}

TEST(StorageFaultsE2e, CloseFailure) {
  ExpectEveryCopyFails({"close reports ENOSPC, half the data lost", {"close"}, "No space left on device"});
}

// Whether a copy syncs its data before it takes the target's place. Not
// yet: a disk that fails only fsync then fails no copy.
constexpr bool kCopiesAreSynced = false;

TEST(StorageFaultsE2e, FsyncFailure) {
  const FaultCase c = {"fsync reports EIO", {"fsync"}, "Input/output error"};
  if (kCopiesAreSynced) return ExpectEveryCopyFails(c);
  FaultyMount mount(c.faults);
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TempDir host;
  WriteFile(host / "src/a.txt", "new a", kBaseTime + 100);
  WriteFile(host / "src/b.txt", "new b", kBaseTime + 100);
  WriteFile(mount.Backing("dst/b.txt"), "old b", kBaseTime);
  RunResult run = Sync(host / "src", mount / "dst", "/S", host.path());
  const std::vector<std::string> calls = mount.Calls();
  EXPECT_FALSE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call.compare(0, 5, "fsync") == 0;
  })) << "the program syncs now: set kCopiesAreSynced";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, CopiedCount(2)));
  EXPECT_EQ(ReadFile(mount.Backing("dst/a.txt")), "new a");
  EXPECT_EQ(ReadFile(mount.Backing("dst/b.txt")), "new b");
  EXPECT_TRUE(TempLeftovers(mount.Backing("dst")).empty());
}

// ---- Renames as an SMB client makes them.

TEST(StorageFaultsE2e, SmbRenames) {
  struct Case {
    const char* name;
    bool fromStart;  // the first copy already on the SMB model, else on plain passthrough
  };
  const Case cases[] = {
      {"a first copy and an update, both over SMB", true},
      {"an update over SMB of a tree copied before", false},
  };
  const std::vector<std::string> files = {"a.txt",     "b.txt",     "c.txt",     "d.txt",
                                          "sub/e.txt", "sub/f.txt", "sub/g.txt", "h.txt"};
  const std::vector<std::string> edited = {"a.txt", "c.txt", "sub/e.txt", "sub/f.txt", "h.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyMount mount(c.fromStart ? std::vector<std::string>{"smbrename"} : std::vector<std::string>{});
    if (!mount.mounted()) GTEST_SKIP() << mount.reason();
    TempDir host;
    auto old = [](const std::string& file) { return "first version of " + file; };
    auto edit = [](const std::string& file) { return "second, longer version of " + file; };
    for (const std::string& file : files) WriteFile(host / ("src/" + file), old(file), kBaseTime);
    WriteFile(host / "src/gone.txt", "deleted from the source later", kBaseTime);

    RunResult first = Sync(host / "src", mount / "dst", "/S", host.path());
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_TRUE(Has(first.err, CopiedCount(9)));

    mount.SetFaults({"smbrename"});
    for (const std::string& file : edited) WriteFile(host / ("src/" + file), edit(file), kBaseTime + 100);
    unlink((host / "src/gone.txt").c_str());
    RunResult update = Sync(host / "src", mount / "dst", "/S /D", host.path());
    // Whatever the run reports, no old version is lost or cut short.
    for (const std::string& file : edited) {
      const std::string target = mount.Backing("dst/" + file);
      EXPECT_TRUE(Exists(target)) << file << " is missing";
      if (Exists(target)) {
        EXPECT_TRUE(ReadFile(target) == old(file) || ReadFile(target) == edit(file)) << file;
      }
    }
    EXPECT_EQ(update.exitCode, 0) << update.err;
    EXPECT_TRUE(Has(update.err, CopiedCount(5)));
    EXPECT_TRUE(Has(update.err, "# Files deleted : 1\n"));
    for (const std::string& file : files) {
      const bool changed = std::find(edited.begin(), edited.end(), file) != edited.end();
      EXPECT_EQ(ReadFile(mount.Backing("dst/" + file)), changed ? edit(file) : old(file)) << file;
    }
    EXPECT_FALSE(Exists(mount.Backing("dst/gone.txt")));
    EXPECT_TRUE(TempLeftovers(mount.Backing("dst")).empty());

    RunResult again = Sync(host / "src", mount / "dst", "/S /D", host.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Has(again.err, CopiedCount(0)));
    EXPECT_FALSE(Has(again.err, "Error"));
  }
}

// New copies onto a file system with neither RENAME_NOREPLACE nor hard
// links, where another program makes names meanwhile (after the walk read
// the directory, before the copies take their places), files that a fresh
// look finds equal to their sources: each stays the other program's, whether
// its copy came before or after the file system refused those ways. Refused
// once, a way is not asked again.
TEST(StorageFaultsE2e, NamesMadeMeanwhileStayWhereNoNameCanBeRefused) {
  FaultyMount mount(std::vector<std::string>{"smbrename"});
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TempDir host;
  const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"};
  const std::vector<std::string> meanwhile = {"b.txt", "d.txt", "e.txt"};
  auto theirs = [](const std::string& file) { return "theirs: " + file; };  // as long as "copy of ..."
  for (const std::string& file : files) WriteFile(host / ("src/" + file), "copy of " + file, kBaseTime);
  std::vector<std::pair<std::string, std::string>> made;
  for (const std::string& file : meanwhile) {
    WriteFile(host / ("theirs/" + file), theirs(file), kBaseTime);
    made.emplace_back("dst/" + file, host / ("theirs/" + file));
  }
  MakeDir(mount.Backing("dst"));
  mount.MakeMeanwhile(made);

  RunResult run = Sync(host / "src", mount / "dst", "/S", host.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, CopiedCount((long)(files.size() - meanwhile.size())))) << run.err;
  for (const std::string& file : files) {
    const bool theirsMade = std::find(meanwhile.begin(), meanwhile.end(), file) != meanwhile.end();
    EXPECT_EQ(ReadFile(mount.Backing("dst/" + file)), theirsMade ? theirs(file) : "copy of " + file) << file;
  }
  EXPECT_TRUE(TempLeftovers(mount.Backing("dst")).empty());
  const std::vector<std::string> calls = mount.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.compare(0, 5, "link ") == 0; }),
            1)
      << "a refused link was asked again";
}

// A copy's move into its target's name fails, on a file system that deletes
// that name first: every old version is whole again, the failures are the
// copies' errors, no temporary file stays, and the next run copies them.
TEST(StorageFaultsE2e, AFailedPlacementKeepsTheOldVersion) {
  FaultyMount mount(std::vector<std::string>{});
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TempDir host;
  const std::vector<std::string> files = {"a.txt", "b.txt", "sub/c.txt"};
  for (const std::string& file : files) {
    WriteFile(host / ("src/" + file), "new " + file, kBaseTime + 100);
    WriteFile(mount.Backing("dst/" + file), "old " + file, kBaseTime);
  }
  mount.SetFaults({"smbrename", "placefail"});
  RunResult run = Sync(host / "src", mount / "dst", "/S", host.path());
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(ErrorLines(run.err).size(), 3u) << run.err;
  for (const std::string& file : files) {
    EXPECT_EQ(ReadFile(mount.Backing("dst/" + file)), "old " + file) << file << "\n" << run.err;
    EXPECT_EQ(Mtime(mount.Backing("dst/" + file)), kBaseTime) << file;
  }
  EXPECT_TRUE(TempLeftovers(mount.Backing("dst")).empty());

  mount.SetFaults({"smbrename"});
  RunResult again = Sync(host / "src", mount / "dst", "/S", host.path());
  EXPECT_EQ(again.exitCode, 0) << again.err;
  for (const std::string& file : files) EXPECT_EQ(ReadFile(mount.Backing("dst/" + file)), "new " + file);
  EXPECT_TRUE(TempLeftovers(mount.Backing("dst")).empty());
}

// ---- Destinations that fold case, with no letter of their own to show it.

// Onto `root`, a folding file system, empty: into a directory named without
// letters, or into the root itself, one way or both ways. Two source names
// that differ only in case would become one file there: neither is copied.
void ExpectCasePairKept(const std::string& root) {
  struct Case {
    const char* dest;  // under `root`; "" for the root itself
    const char* switches;
  };
  const Case cases[] = {{"2024-3-5", "/S"}, {"", "/S"}, {"2024-3-5", "/E"}, {"", "/E"}};
  const time_t t0 = kBaseTime, t1 = kBaseTime + 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dest) + " " + c.switches);
    TempDir host;
    const std::string dest = *c.dest != '\0' ? root + "/" + c.dest : root;
    for (const std::string& name : Names(root)) std::filesystem::remove_all(root + "/" + name);
    if (*c.dest != '\0') MakeDir(dest);
    WriteFile(host / "src/Report.doc", "the capital one", t0);
    WriteFile(host / "src/report.doc", "the small one, newer", t1);
    WriteFile(host / "src/notes.txt", "copied as ever", t0);

    RunResult run = Sync(host / "src", dest, c.switches, host.path());
    const std::string pair = "Names " + DosPath(host / "src/Report.doc") + " and " + DosPath(host / "src/report.doc") +
                             " differ only in case";
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ErrorLines(run.err), std::vector<std::string>{pair});
    EXPECT_TRUE(Has(run.err, CopiedCount(1))) << run.err;
    EXPECT_EQ(Names(dest), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(ReadFile(host / "src/Report.doc"), "the capital one");
    EXPECT_EQ(Mtime(host / "src/Report.doc"), t0);
    EXPECT_EQ(ReadFile(host / "src/report.doc"), "the small one, newer");
    EXPECT_EQ(Names(host / "src"), (std::vector<std::string>{"Report.doc", "notes.txt", "report.doc"}));
  }
}

TEST(StorageFaultsE2e, LetterlessFoldingDestinations) {
  FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  ExpectCasePairKept(mount.path());
}

TEST(StorageFaultsE2e, LetterlessFatDestinations) {
  TempDir dir;
  FatImageMount fat(dir / "fat");
  if (!fat.mounted()) GTEST_SKIP() << fat.reason();
  ExpectCasePairKept(fat.path());
}

// ---- Names that hold wildcard characters are names like any other.

TEST(StorageFaultsE2e, WildcardCharactersInNames) {
  // Distinct in any case: no two of them are one name on a folding disk.
  const std::map<std::string, std::string> pair = {{"a?c", "question mark"}, {"abc", "letters"}};
  const std::map<std::string, std::string> three = {{"a?c", "question mark"}, {"a*c", "star"}, {"abc", "letters"}};
  struct Case {
    bool destFolds;
    const char* switches;
    const std::map<std::string, std::string>& files;
  };
  const Case cases[] = {{true, "/S /D", pair}, {true, "/E", pair},      {true, "/S /D", three},
                        {true, "/E", three},   {false, "/S /D", three}, {false, "/E", three}};
  FoldingMount mount;
  int number = 0;
  for (const Case& c : cases) {
    if (c.destFolds && !mount.mounted()) continue;
    SCOPED_TRACE(std::string(c.destFolds ? "folding " : "plain ") + c.switches + " " + std::to_string(c.files.size()) +
                 " names");
    TempDir host;
    const std::string name = "dst" + std::to_string(++number);
    const std::string dest = c.destFolds ? mount / name : host / name;
    MakeDir(dest);
    std::vector<std::string> names;
    for (const auto& [file, contents] : c.files) {
      WriteFile(host / ("src/" + file), contents);
      names.push_back(file);
    }
    for (int pass = 0; pass < 2; ++pass) {
      RunResult run = Sync(host / "src", dest, c.switches, host.path());
      EXPECT_EQ(run.exitCode, 0) << "pass " << pass << "\n" << run.err;
      EXPECT_TRUE(Has(run.err, CopiedCount(pass == 0 ? (long)c.files.size() : 0))) << "pass " << pass;
    }
    for (const auto& [file, contents] : c.files) {
      EXPECT_EQ(ReadFile(host / ("src/" + file)), contents) << file;
      EXPECT_EQ(ReadFile(dest + "/" + file), contents) << file;
    }
    EXPECT_EQ(Names(dest), names);
  }
  if (!mount.mounted()) GTEST_SKIP() << "the folding cases: " << mount.reason();
}

// ---- Destination links that lead nowhere are left alone.

TEST(StorageFaultsE2e, DanglingLinks) {
  // "": as if unset, the cores' count; "4": threads even on one core.
  for (const char* jobs : {"1", "", "4"}) {
    SCOPED_TRACE(std::string("SYNMIR_JOBS=") + jobs);
    TempDir dir;
    WriteFile(dir / "src/name", "a file where a link to nothing is");
    WriteFile(dir / "src/self", "a file where a link to itself is");
    WriteFile(dir / "src/other.txt", "copied as ever");
    WriteFile(dir / "src/sub/deeper.txt", "copied as ever");
    MakeDir(dir / "dst");
    ASSERT_EQ(symlink("/nonexistent", (dir / "dst/name").c_str()), 0);
    ASSERT_EQ(symlink("self", (dir / "dst/self").c_str()), 0);

    RunResult run = RunSynmir({"src", "dst", "/S"}, dir.path(), {{"SYNMIR_JOBS", jobs}});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(ErrorLines(run.err),
              (std::vector<std::string>{"Name dst\\name is a link that leads nowhere: not replaced",
                                        "Name dst\\self is a link that leads nowhere: not replaced"}));
    EXPECT_TRUE(Has(run.err, CopiedCount(2)));
    EXPECT_TRUE(Has(run.err, ErrorCount(2)));
    char target[64] = {};
    EXPECT_EQ(readlink((dir / "dst/name").c_str(), target, sizeof target - 1), 12);
    EXPECT_STREQ(target, "/nonexistent");
    EXPECT_EQ(readlink((dir / "dst/self").c_str(), target, sizeof target - 1), 4);
    EXPECT_EQ(std::string(target, 4), "self");
    EXPECT_EQ(ReadFile(dir / "dst/other.txt"), "copied as ever");
    EXPECT_EQ(ReadFile(dir / "dst/sub/deeper.txt"), "copied as ever");
    EXPECT_TRUE(TempLeftovers(dir / "dst").empty());
  }
}

// Under /V, a link that leads nowhere on a side that is only read is shown,
// not counted; one on a written side that nothing would replace passes, as
// do names the other side does not hold. Both ways, both sides are written.
TEST(StorageFaultsE2e, LinksThatLeadNowhereAreShownWhereOnlyRead) {
  struct Case {
    const char* switches;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"/S /V", {"Name src\\gone is a link that leads nowhere", "Name src\\sub\\loop is a link that leads nowhere"}},
      {"/S", {}},
      {"/E /S /V", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    TempDir dir;
    WriteFile(dir / "src/kept.txt", "copied as ever");
    MakeDir(dir / "src/sub");
    MakeDir(dir / "dst");
    ASSERT_EQ(symlink("/nonexistent", (dir / "src/gone").c_str()), 0);
    ASSERT_EQ(symlink("loop", (dir / "src/sub/loop").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (dir / "dst/stale").c_str()), 0);
    RunResult run = RunSynmir(Words(std::string("src dst ") + c.switches), dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> shown;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      if (Has(line, "leads nowhere")) shown.push_back(line.substr(line.find_first_not_of(' ')));
    EXPECT_EQ(shown, c.shown) << run.err;
    EXPECT_TRUE(Has(run.err, CopiedCount(1))) << run.err;
    EXPECT_FALSE(Has(run.err, "# Errors")) << run.err;
  }
}

}  // namespace
