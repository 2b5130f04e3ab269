// The synchronisation engine on real trees: which file version wins, what
// happens to directories, what a copy carries, and what outside oracles say.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> Command(const std::string& paths, const std::string& switches) {
  return Words(paths + " " + switches);
}

// ---------------------------------------------------------------------------
// The file decision: one pair of each kind, every switch combination.

struct Version {
  const char* contents;
  time_t mtime;
  mode_t mode;
};

struct Pair {
  const char* name;
  Version source;  // contents null: absent on that side
  Version dest;
};

const Pair kPairs[] = {
    {"eq.txt", {"same", kBaseTime, 0644}, {"same", kBaseTime, 0644}},
    {"srcnew.txt", {"srcnew S", kBaseTime + 100, 0644}, {"srcnew D", kBaseTime, 0600}},
    {"dstnew.txt", {"dstnew S", kBaseTime, 0444}, {"dstnew D", kBaseTime + 100, 0644}},
    {"size.txt", {"size S long", kBaseTime, 0644}, {"size D", kBaseTime, 0644}},
    {"srconly.txt", {"srconly S", kBaseTime, 0644}, {nullptr, 0, 0}},
    {"dstonly.txt", {nullptr, 0, 0}, {"dstonly D", kBaseTime, 0444}},  // read-only goes too
};

void WriteVersion(const std::string& path, const Version& v) {
  WriteFile(path, v.contents, v.mtime);
  chmod(path.c_str(), v.mode);
}

struct DecisionCase {
  const char* switches;
  // Per pair in kPairs order, the source side's then the destination side's
  // version afterwards: S the original source file, D the original
  // destination file, - absent.
  const char* outcome;
  int copied;
  int deleted;  // -1: no "# Files deleted" line
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << "\"" << c.switches << "\""; }

class FileDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(FileDecision, KeepsTheVersionsTheSwitchesChoose) {
  const DecisionCase& c = GetParam();
  TempDir dir, expected;
  MakeDir(dir / "src");
  MakeDir(dir / "dst");
  MakeDir(expected / "src");
  MakeDir(expected / "dst");
  std::istringstream outcome(c.outcome);
  for (const Pair& pair : kPairs) {
    if (pair.source.contents) WriteVersion(dir / "src/" + pair.name, pair.source);
    if (pair.dest.contents) WriteVersion(dir / "dst/" + pair.name, pair.dest);
    std::string sides;
    outcome >> sides;
    ASSERT_EQ(sides.size(), 2u);
    for (int side = 0; side < 2; ++side) {
      const std::string path = expected / ((side == 0 ? "src/" : "dst/") + std::string(pair.name));
      if (sides[side] == 'S') WriteVersion(path, pair.source);
      if (sides[side] == 'D') WriteVersion(path, pair.dest);
    }
  }
  RunResult r = RunSynmir(Command("src dst", c.switches), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir / "src", true), Listing(expected / "src", true));
  EXPECT_EQ(Listing(dir / "dst", true), Listing(expected / "dst", true));
  std::string summary = "\n\n# Files copied  : " + std::to_string(c.copied) + "\n";
  if (c.deleted >= 0) summary += "# Files deleted : " + std::to_string(c.deleted) + "\n";
  EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
}

// Pairs in order: eq, srcnew, dstnew, size (same stamp, other size),
// srconly, dstonly.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileDecision,
    testing::Values(
        // One-way: /P copies every difference, /N the newer, /O the older;
        // a same stamp with another size counts the found file as newer.
        DecisionCase{"", "SD SS SS SS SS -D", 4, -1}, DecisionCase{"/P", "SD SS SS SS SS -D", 4, -1},
        DecisionCase{"/N", "SD SS SD SS SS -D", 3, -1}, DecisionCase{"/O", "SD SD SS SD SS -D", 2, -1},
        DecisionCase{"/N /O", "SD SD SS SD SS -D", 2, -1}, DecisionCase{"/O /P", "SD SS SS SS SS -D", 4, -1},
        DecisionCase{"/X", "SD SD SD SD SS -D", 1, -1}, DecisionCase{"/U", "SD SS SS SS S- -D", 3, -1},
        // /D deletes what the source lacks and leaves pairs to the forward pass.
        DecisionCase{"/D", "SD SS SS SS SS --", 4, 1}, DecisionCase{"/N /D", "SD SS SD SS SS --", 3, 1},
        DecisionCase{"/O /D", "SD SD SS SD SS --", 2, 1}, DecisionCase{"/X /D", "SD SD SD SD SS --", 1, 1},
        DecisionCase{"/U /D", "SD SS SS SS S- --", 3, 1},
        // Two-way: the newest (or with /O the oldest) wins on both sides.
        DecisionCase{"/E", "SD SS DD SS SS DD", 5, -1}, DecisionCase{"/E /N", "SD SS DD SS SS DD", 5, -1},
        DecisionCase{"/E /P /N", "SD SS DD SS SS DD", 5, -1},
        DecisionCase{"/E /O", "SD DD SS SD SS DD", 4, -1}, DecisionCase{"/E /X", "SD SD SD SD SS DD", 2, -1},
        DecisionCase{"/E /U", "SD SS DD SS S- -D", 3, -1},
        // Two-way with /D: one-sided files go from their side.
        DecisionCase{"/E /D", "SD SS DD SS -- --", 3, 2}, DecisionCase{"/E /O /D", "SD DD SS SD -- --", 2, 2},
        DecisionCase{"/E /X /D", "SD SD SD SD -- --", 0, 2},
        DecisionCase{"/E /U /D", "SD SS DD SS -- --", 3, 2},
        // List mode changes nothing and counts what a real run would do;
        // since nothing was copied, the reverse pass sees the old pairs.
        DecisionCase{"/L", "SD SD SD SD S- -D", 4, -1}, DecisionCase{"/L /D", "SD SD SD SD S- -D", 4, 1},
        DecisionCase{"/E /L", "SD SD SD SD S- -D", 6, -1},
        DecisionCase{"/E /O /L", "SD SD SD SD S- -D", 4, -1},
        DecisionCase{"/E /D /L", "SD SD SD SD S- -D", 4, 2}));

// ---------------------------------------------------------------------------
// Source and destination texts.

struct ResolveCase {
  const char* command;  // {abs} is the test directory as an absolute DOS path
  const char* copied;   // names in dst afterwards; null: dst not made
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << "\"" << c.command << "\""; }

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, SelectsTheFilesThePatternNames) {
  TempDir dir;
  for (const char* name : {"a.txt", "b.TXT", "c.doc", "REPORT.DOC", "REPORT1.DOC", "REPORT12.DOC"})
    WriteFile(dir / "src/" + name, name);
  std::string command = GetParam().command;
  for (size_t at; (at = command.find("{abs}")) != std::string::npos;)
    command.replace(at, 5, DosPath(dir.path()));
  RunResult r = RunSynmir(Words(command), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (GetParam().copied == nullptr) {
    EXPECT_FALSE(Exists(dir / "dst"));
    return;
  }
  TempDir expected;
  MakeDir(expected / "dst");
  for (const std::string& name : Words(GetParam().copied)) WriteFile(expected / "dst/" + name, name);
  EXPECT_EQ(Listing(dir / "dst"), Listing(expected / "dst"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    testing::Values(ResolveCase{"src dst", "a.txt b.TXT c.doc REPORT.DOC REPORT1.DOC REPORT12.DOC"},
                    ResolveCase{"src\\ dst\\", "a.txt b.TXT c.doc REPORT.DOC REPORT1.DOC REPORT12.DOC"},
                    ResolveCase{"src/ dst", "a.txt b.TXT c.doc REPORT.DOC REPORT1.DOC REPORT12.DOC"},
                    ResolveCase{"{abs}\\src {abs}\\dst",
                                "a.txt b.TXT c.doc REPORT.DOC REPORT1.DOC REPORT12.DOC"},
                    ResolveCase{"src\\*.TXT dst", "a.txt b.TXT"},
                    ResolveCase{"src\\report?.doc dst", "REPORT.DOC REPORT1.DOC"},
                    // A file named without wildcards is that one file.
                    ResolveCase{"src\\a.txt dst", "a.txt"},
                    ResolveCase{"src\\REPORT.DOC dst", "REPORT.DOC"},
                    // /U without /C makes no destination; /U /C does.
                    ResolveCase{"src dst /U", nullptr}, ResolveCase{"src dst /U /C", ""},
                    ResolveCase{"src dst /L", nullptr}));

// A file named alone is the pair of that one file, in both directions: /D
// deletes nothing else, and under /E a name that only the destination holds
// comes back.
TEST(Resolve, ANamedFileIsItsOwnPair) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "new A", kBaseTime + 100);
  WriteFile(dir / "src/b.txt", "B");
  WriteFile(dir / "dst/a.txt", "old A");
  WriteFile(dir / "dst/keep.txt", "K");
  WriteFile(dir / "dst/back.txt", "back");
  RunResult r = RunSynmir(Words("src\\a.txt dst /D /S"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "new A");
  EXPECT_TRUE(Exists(dir / "dst/keep.txt"));
  EXPECT_FALSE(Exists(dir / "dst/b.txt"));
  r = RunSynmir(Words("src\\back.txt dst /E"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "src/back.txt"), "back");
  EXPECT_FALSE(Exists(dir / "src/keep.txt"));
  // Neither side has it: a typo, not an empty pass.
  r = RunSynmir(Words("src\\nosuch.txt dst /E"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.find("Error 1 : Source src\\nosuch.txt not found") != std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// What a copy carries.

TEST(Copy, CarriesExactTimeAndPermissions) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "new a");
  SetMtimeNs(dir / "src/a.txt", kBaseTime + 100, 123456789);
  chmod((dir / "src/a.txt").c_str(), 0640);
  WriteFile(dir / "src/ro.txt", "read-only source", kBaseTime + 100);
  chmod((dir / "src/ro.txt").c_str(), 0444);
  WriteFile(dir / "src/empty", "", kBaseTime + 100);
  chmod((dir / "src/empty").c_str(), 0755);
  // A read-only target is replaced and takes the source's bits.
  WriteFile(dir / "dst/a.txt", "old a");
  chmod((dir / "dst/a.txt").c_str(), 0444);
  RunResult r = RunSynmir(Words("src dst"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const char* name : {"a.txt", "ro.txt", "empty"}) {
    const std::string from = dir / "src/" + name, to = dir / "dst/" + name;
    EXPECT_EQ(ReadFile(to), ReadFile(from)) << name;
    EXPECT_EQ(MtimeNs(to), MtimeNs(from)) << name;
    EXPECT_EQ(Mode(to), Mode(from)) << name;
  }
  // The temporary file took the target's place: nothing else is left.
  EXPECT_EQ(Listing(dir / "dst", true), Listing(dir / "src", true));
}

// Stamps are compared as DOS words: two-second resolution.
TEST(Copy, EqualDosStampsAndSizesAreLeftAlone) {
  TempDir dir;
  WriteFile(dir / "src/odd.txt", "source", kBaseTime + 1);
  WriteFile(dir / "dst/odd.txt", "target", kBaseTime);
  WriteFile(dir / "src/frac.txt", "source");
  SetMtimeNs(dir / "src/frac.txt", kBaseTime, 900000000);
  WriteFile(dir / "dst/frac.txt", "target");
  WriteFile(dir / "src/even.txt", "source", kBaseTime + 2);
  WriteFile(dir / "dst/even.txt", "target", kBaseTime);
  RunResult r = RunSynmir(Words("src dst /P"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "dst/odd.txt"), "target");
  EXPECT_EQ(ReadFile(dir / "dst/frac.txt"), "target");
  EXPECT_EQ(ReadFile(dir / "dst/even.txt"), "source");
  EXPECT_NE(r.err.find("# Files copied  : 1\n"), std::string::npos) << r.err;
}

// The DOS bits kept in user.DOSATTRIB ("0x" and the byte in hexadecimal);
// -1 when none are stored.
int DosBits(const std::string& path) {
  char value[32] = {};
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (n < 2 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return -1;
  return (int)std::strtol(value + 2, nullptr, 16);
}

bool SetDosBits(const std::string& path, const char* text) {
  return setxattr(path.c_str(), "user.DOSATTRIB", text, std::string(text).size(), 0) == 0;
}

// Hidden, system and archive travel with a copy (a name without a leading
// dot keeps its hidden bit in the extended attribute).
// Fault: the temporary file's dot name makes the host drop the hidden bit
// when the attributes are set on it, so the target ends without it.
TEST(Copy, CarriesDosAttributes) {
  TempDir dir;
  WriteFile(dir / "src/f.txt", "f");
  if (!SetDosBits(dir / "src/f.txt", "0x26")) GTEST_SKIP() << "no extended attributes here";
  RunResult r = RunSynmir(Words("src dst"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(DosBits(dir / "dst/f.txt") & 0x27, 0x26);
}

// A directory that is made takes the found directory's attributes; an
// existing pair keeps its own.
TEST(Copy, MadeDirectoryTakesDosAttributes) {
  TempDir dir;
  MakeDir(dir / "src/made");
  MakeDir(dir / "src/kept");
  MakeDir(dir / "dst/kept");
  if (!SetDosBits(dir / "src/made", "0x16") || !SetDosBits(dir / "src/kept", "0x12"))
    GTEST_SKIP() << "no extended attributes here";
  RunResult r = RunSynmir(Words("src dst /S"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(DosBits(dir / "dst/made") & 0x07, 0x06);
  const int kept = DosBits(dir / "dst/kept");
  EXPECT_TRUE(kept < 0 || (kept & 0x07) == 0) << kept;
}

// A write that fails in the middle (the file size limit stands in for a full
// disk): reported, the old target stays as it was, not counted.
TEST(Copy, FailedCopyLeavesTheOldTarget) {
  TempDir dir;
  WriteFile(dir / "src/big.bin", std::string(100000, 'b'), kBaseTime + 100);
  WriteFile(dir / "src/small.txt", "small", kBaseTime + 100);
  WriteFile(dir / "dst/big.bin", "old big");
  const std::string oldTarget = Listing(dir / "dst", true);
  RunResult r = RunSynmirWithFileLimit(Words("src dst"), dir.path(), 8192);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(kBanner) + "Error 1 : Copying src\\big.bin to dst\\big.bin (File too large)" +
                       "\n\n# Files copied  : 1\n# Errors        : 1\n");
  EXPECT_EQ(ReadFile(dir / "dst/small.txt"), "small");
  std::remove((dir / "dst/small.txt").c_str());
  EXPECT_EQ(Listing(dir / "dst", true), oldTarget);
}

// A target that cannot be made (a directory holds its name): reported, not
// counted, the directory untouched; the message starts a line of its own.
TEST(Copy, TargetNameTakenByDirectory) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A", kBaseTime + 100);
  WriteFile(dir / "dst/a.txt/inner.txt", "I");
  SetMtime(dir / "dst/a.txt", kBaseTime);
  const std::string before = Listing(dir / "dst");
  RunResult r = RunSynmir(Words("src dst /V"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(ReportLine("src\\a.txt", "   -P->  ", "dst\\a.txt") +
                       "\nError 1 : Opening destination file dst\\a.txt (Is a directory)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(CountLine(0, "src", "   --->  ", "dst")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n\n# Files copied  : 0\n# Errors        : 1\n"), std::string::npos);
  EXPECT_EQ(Listing(dir / "dst"), before);
}

// An existing file as destination is fatal before anything is done: every
// copy into it would fail on its own.
TEST(Copy, DestinationThatIsAFile) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "afile", "F");
  RunResult r = RunSynmir(Words("src afile"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(kBanner) + "Error 1 : Destination afile is not a directory\n");
  EXPECT_EQ(ReadFile(dir / "afile"), "F");
}

// A directory whose namesake is a file: one error, and under /S nothing
// inside it is tried.
TEST(Copy, DirectoryNameTakenByFile) {
  TempDir dir;
  WriteFile(dir / "src/sub/x.txt", "X");
  WriteFile(dir / "dst/sub", "a file");
  const std::string before = Listing(dir / "dst");
  RunResult r = RunSynmir(Words("src dst /S"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(kBanner) + "Error 1 : Directory name dst\\sub is in use by a file" +
                       "\n\n# Files copied  : 0\n# Dirs created  : 0\n# Dirs removed  : 0" +
                       "\n# Errors        : 1\n");
  EXPECT_EQ(Listing(dir / "dst"), before);
}

// ---------------------------------------------------------------------------
// Subdirectories: making, descending, removing whole trees.

// The fixture's entries by tag; a trailing "/" makes a directory.
struct Entry {
  const char* tag;
  const char* path;
  const char* contents;
  time_t mtime;
  mode_t mode;
};

const Entry kEntries[] = {
    {"a", "a.txt", "a", kBaseTime, 0644},
    {"z", "z.txt", "z", kBaseTime, 0644},
    {"keep/", "keep/", nullptr, 0, 0755},
    {"k+", "keep/k.txt", "k new", kBaseTime + 100, 0644},
    {"k-", "keep/k.txt", "k old", kBaseTime, 0644},
    {"k2", "keep/k2.txt", "k2", kBaseTime, 0644},
    {"new/", "new/", nullptr, 0, 0755},
    {"n", "new/n.txt", "n", kBaseTime, 0644},
    {"new/deep/", "new/deep/", nullptr, 0, 0700},
    {"d", "new/deep/d.txt", "d", kBaseTime, 0644},
    {"extra/", "extra/", nullptr, 0, 0755},
    {"e", "extra/e.txt", "e", kBaseTime, 0444},
    {"h", "extra/.hidden", "h", kBaseTime, 0644},
    {"extra/inner/", "extra/inner/", nullptr, 0, 0555},  // read-only directory
    {"i", "extra/inner/i.txt", "i", kBaseTime, 0444},
};

void BuildTree(const std::string& root, const std::string& tags) {
  MakeDir(root);
  std::vector<const Entry*> dirs;
  for (const std::string& tag : Words(tags)) {
    const Entry* entry = nullptr;
    for (const Entry& e : kEntries)
      if (tag == e.tag) entry = &e;
    ASSERT_NE(entry, nullptr) << tag;
    if (entry->contents == nullptr) {
      MakeDir(root + "/" + entry->path);
      dirs.push_back(entry);
    } else {
      WriteVersion(root + "/" + entry->path, {entry->contents, entry->mtime, entry->mode});
    }
  }
  for (const Entry* e : dirs) chmod((root + "/" + e->path).c_str(), e->mode);
}

const char kSourceTree[] = "a keep/ k+ k2 new/ n new/deep/ d";
const char kDestTree[] = "z keep/ k- extra/ e h extra/inner/ i";

struct DirectoryCase {
  const char* switches;
  const char* source;  // tags afterwards
  const char* dest;
  const char* summary;  // the end of the console text
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << "\"" << c.switches << "\""; }

class Directories : public testing::TestWithParam<DirectoryCase> {};

TEST_P(Directories, MakeDescendAndRemoveAsSwitched) {
  const DirectoryCase& c = GetParam();
  TempDir dir, expected;
  BuildTree(dir / "src", kSourceTree);
  BuildTree(dir / "dst", kDestTree);
  BuildTree(expected / "src", c.source);
  BuildTree(expected / "dst", c.dest);
  RunResult r = RunSynmir(Command("src dst", c.switches), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(dir / "src", true), Listing(expected / "src", true));
  EXPECT_EQ(Listing(dir / "dst", true), Listing(expected / "dst", true));
  EXPECT_TRUE(EndsWith(r.err, c.summary)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Directories,
    testing::Values(
        // Without /S or /C subdirectories are left alone on both sides.
        DirectoryCase{"/D", kSourceTree, "a keep/ k- extra/ e h extra/inner/ i",
                      "\n\n# Files copied  : 1\n# Files deleted : 1\n"},
        // /C makes (and with /D removes) one level, descending into none.
        DirectoryCase{"/C", kSourceTree, "a z keep/ k- new/ extra/ e h extra/inner/ i",
                      "\n\n# Files copied  : 1\n# Dirs created  : 1\n# Dirs removed  : 0\n"},
        DirectoryCase{"/C /D", kSourceTree, "a keep/ k- new/",
                      "\n\n# Files copied  : 1\n# Files deleted : 4\n# Dirs created  : 1\n"
                      "# Dirs removed  : 2\n"},
        DirectoryCase{"/S", kSourceTree, "a z keep/ k+ k2 new/ n new/deep/ d extra/ e h extra/inner/ i",
                      "\n\n# Files copied  : 5\n# Dirs created  : 2\n# Dirs removed  : 0\n"},
        // Removal clears read-only files and directories first.
        DirectoryCase{"/S /D", kSourceTree, "a keep/ k+ k2 new/ n new/deep/ d",
                      "\n\n# Files copied  : 5\n# Files deleted : 4\n# Dirs created  : 2\n"
                      "# Dirs removed  : 2\n"},
        // /U neither makes nor enters a missing subdirectory; /U /C makes it
        // and descends, still creating no file.
        DirectoryCase{"/U /S", kSourceTree, "z keep/ k+ extra/ e h extra/inner/ i",
                      "\n\n# Files copied  : 1\n# Dirs created  : 0\n# Dirs removed  : 0\n"},
        DirectoryCase{"/U /S /C", kSourceTree, "z keep/ k+ new/ new/deep/ extra/ e h extra/inner/ i",
                      "\n\n# Files copied  : 1\n# Dirs created  : 2\n# Dirs removed  : 0\n"},
        // A destination-only directory is made in the source, not entered.
        DirectoryCase{"/E /S", "a z keep/ k+ k2 new/ n new/deep/ d extra/",
                      "a z keep/ k+ k2 new/ n new/deep/ d extra/ e h extra/inner/ i",
                      "\n\n# Files copied  : 6\n# Dirs created  : 3\n# Dirs removed  : 0\n"},
        DirectoryCase{"/E /D /S", "keep/ k+", "keep/ k+",
                      "\n\n# Files copied  : 1\n# Files deleted : 8\n# Dirs created  : 0\n"
                      "# Dirs removed  : 4\n"},
        // List mode walks the trees to remove and counts what would be done.
        DirectoryCase{"/C /L", kSourceTree, kDestTree,
                      "\n\n# Files copied  : 1\n# Dirs created  : 1\n# Dirs removed  : 0\n"
                      "List mode! Nothing copied or deleted.\n"},
        DirectoryCase{"/S /D /L", kSourceTree, kDestTree,
                      "\n\n# Files copied  : 5\n# Files deleted : 4\n# Dirs created  : 2\n"
                      "# Dirs removed  : 2\nList mode! Nothing copied or deleted.\n"},
        DirectoryCase{"/E /S /L", kSourceTree, kDestTree,
                      "\n\n# Files copied  : 6\n# Dirs created  : 3\n# Dirs removed  : 0\n"
                      "List mode! Nothing copied or deleted.\n"},
        DirectoryCase{"/E /D /S /L", kSourceTree, kDestTree,
                      "\n\n# Files copied  : 1\n# Files deleted : 8\n# Dirs created  : 0\n"
                      "# Dirs removed  : 4\nList mode! Nothing copied or deleted.\n"}));

// Immutable entries stand in for what cannot be deleted or written; the
// flags are cleared again before the directory goes.
class Immutable {
 public:
  explicit Immutable(std::vector<std::string> paths) : paths_(std::move(paths)) {
    for (const std::string& path : paths_) supported_ = supported_ && SetImmutable(path, true);
  }
  ~Immutable() {
    for (const std::string& path : paths_) SetImmutable(path, false);
  }
  bool supported() const { return supported_; }

 private:
  std::vector<std::string> paths_;
  bool supported_ = true;
};

// A deletion or removal that fails is reported and not counted.
TEST(Failures, FailedDeletionsAreNotCounted) {
  TempDir dir;
  MakeDir(dir / "src");
  WriteFile(dir / "dst/stuck.txt", "s");
  WriteFile(dir / "dst/extra/ok.txt", "o");
  WriteFile(dir / "dst/extra/stuck2.txt", "s");
  Immutable guard({dir / "dst/stuck.txt", dir / "dst/extra/stuck2.txt"});
  if (!guard.supported()) GTEST_SKIP() << "no immutable flag here";
  RunResult r = RunSynmir(Words("src dst /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, std::string(kBanner) + "Error 1 : Deleting file dst\\stuck.txt (Operation not permitted)\n" +
                       "Error 2 : Deleting file dst\\extra\\stuck2.txt (Operation not permitted)\n" +
                       "Error 3 : Removing directory dst\\extra (Directory not empty)" +
                       "\n\n# Files copied  : 0\n# Files deleted : 1\n# Dirs created  : 0" +
                       "\n# Dirs removed  : 0\n# Errors        : 3\n");
  EXPECT_EQ(Listing(dir / "dst"),
            "d extra/\nf extra/stuck2.txt 1 1700000000 s\nf stuck.txt 1 1700000000 s\n");
}

// A directory that cannot be made is reported and not counted.
TEST(Failures, FailedDirectoryCreationIsNotCounted) {
  TempDir dir;
  MakeDir(dir / "src/new");
  MakeDir(dir / "dst");
  Immutable guard({dir / "dst"});
  if (!guard.supported()) GTEST_SKIP() << "no immutable flag here";
  RunResult r = RunSynmir(Words("src dst /C"), dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(kBanner) + "Error 1 : Creating directory dst\\new (Operation not permitted)" +
                       "\n\n# Files copied  : 0\n# Dirs created  : 0\n# Dirs removed  : 0" +
                       "\n# Errors        : 1\n");
  EXPECT_EQ(Listing(dir / "dst"), "");
}

// ---------------------------------------------------------------------------
// Outside oracles.

std::string RunRsync(const std::string& source, const std::string& dest) {
  std::string command = "rsync -a -O -c -n -i --delete '" + source + "/' '" + dest + "/' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// After a one-way mirror rsync finds nothing left to do: contents, exact
// times, permissions, empty directories, deletions.
TEST(Oracle, MirrorLeavesNothingForRsync) {
  if (system("rsync --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsync is not installed";
  TempDir dir;
  WriteFile(dir / "src/a.txt", "new a");
  SetMtimeNs(dir / "src/a.txt", kBaseTime + 100, 250000000);
  WriteFile(dir / "src/.hidden", "hidden");
  chmod((dir / "src/.hidden").c_str(), 0600);
  WriteFile(dir / "src/empty", "");
  WriteFile(dir / "src/run.sh", "#!/bin/sh\n");
  chmod((dir / "src/run.sh").c_str(), 0755);
  WriteFile(dir / "src/ro.txt", "read-only");
  chmod((dir / "src/ro.txt").c_str(), 0444);
  WriteFile(dir / "src/older.txt", "older source", kBaseTime);
  WriteFile(dir / "src/sub/b.txt", "b");
  WriteFile(dir / "src/sub/deeper/c.txt", "c");
  SetMtimeNs(dir / "src/sub/deeper/c.txt", kBaseTime - 3600, 999999999);
  MakeDir(dir / "src/sub/deeper/empty");
  WriteFile(dir / "src/private/p.txt", "p");
  chmod((dir / "src/private").c_str(), 0700);

  WriteFile(dir / "dst/a.txt", "old a", kBaseTime);
  WriteFile(dir / "dst/older.txt", "newer target", kBaseTime + 500);
  WriteFile(dir / "dst/stale.txt", "stale");
  chmod((dir / "dst/stale.txt").c_str(), 0444);
  WriteFile(dir / "dst/sub/b.txt", "b, another size");
  WriteFile(dir / "dst/sub/gone.txt", "gone");
  WriteFile(dir / "dst/olddir/x.txt", "x");
  chmod((dir / "dst/olddir/x.txt").c_str(), 0444);
  WriteFile(dir / "dst/olddir/inner/y.txt", "y");
  chmod((dir / "dst/olddir/inner").c_str(), 0555);

  RunResult r = RunSynmir(Words("src dst /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RunRsync(dir / "src", dir / "dst"), "");
}

// Two-way twice: both trees hold the same files, each in its newest version.
TEST(Oracle, TwoWayTwiceMakesTreesEqual) {
  TempDir dir, expected;
  struct {
    const char* path;
    const char* contents;
    time_t mtime;
    bool inSource, inDest, newest;
  } files[] = {
      {"common.txt", "common S", kBaseTime + 100, true, false, true},
      {"common.txt", "common D", kBaseTime, false, true, false},
      {"both.txt", "both S", kBaseTime, true, false, false},
      {"both.txt", "both D", kBaseTime + 100, false, true, true},
      {"sonly.txt", "sonly", kBaseTime, true, false, true},
      {"donly.txt", "donly", kBaseTime, false, true, true},
      {"sdir/s1.txt", "s1", kBaseTime, true, false, true},
      {"ddir/d1.txt", "d1", kBaseTime, false, true, true},
      {"shared/x.txt", "x S", kBaseTime + 100, true, false, true},
      {"shared/x.txt", "x D", kBaseTime, false, true, false},
      {"shared/sx.txt", "sx", kBaseTime, true, false, true},
      {"shared/dx.txt", "dx", kBaseTime, false, true, true},
  };
  for (const auto& f : files) {
    if (f.inSource) WriteFile(dir / "src/" + f.path, f.contents, f.mtime);
    if (f.inDest) WriteFile(dir / "dst/" + f.path, f.contents, f.mtime);
    if (f.newest) WriteFile(expected / f.path, f.contents, f.mtime);
  }
  for (int run = 0; run < 2; ++run) {
    RunResult r = RunSynmir(Words("src dst /E /S"), dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(Listing(dir / "src", true), Listing(expected.path(), true));
  EXPECT_EQ(Listing(dir / "dst", true), Listing(expected.path(), true));
  RunResult r = RunSynmir(Words("src dst /E /S"), dir.path());
  EXPECT_TRUE(EndsWith(r.err, "\n\n# Files copied  : 0\n# Dirs created  : 0\n# Dirs removed  : 0\n"))
      << r.err;
}

}  // namespace
