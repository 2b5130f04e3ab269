// Read-only directories as an unprivileged user: as on DOS they still take
// changes. A made one gets its write bits after its contents; an existing one
// of the user's own is made writable for each change and given its mode back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "text_match.h"

namespace {

using e2e::Exists;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::TempLeftovers;
using e2e::WriteFile;

class ReadOnlyDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = e2e::WhyNoUnprivilegedRun();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Everything below the test directory becomes the unprivileged user's, then
  // the modes are applied (so that root's setup could still write).
  void HandOver(const std::map<std::string, mode_t>& modes) { e2e::HandOver(dir, modes); }
  // The program as `nobody` when this process is root, else as itself.
  e2e::RunResult Run(const std::string& command) {
    e2e::RunResult result;
    if (!e2e::RunUnprivileged(e2e::Words(command), dir.path(), &result)) ADD_FAILURE() << "could not run";
    return result;
  }
  mode_t ModeOf(const std::string& relative) { return e2e::Mode(dir / relative) & 07777; }
  std::string Tree(const std::string& relative) { return e2e::Listing(dir / relative, true); }
  TempDir dir;
};

// A 0555 source directory, with a 0555 directory inside it: the files arrive
// in both, both end 0555, and the next run finds nothing to do.
TEST_F(ReadOnlyDirectories, AReadOnlySourceTreeIsCopiedWithItsModes) {
  WriteFile(dir / "src/ro/a.txt", "alpha");
  WriteFile(dir / "src/ro/inner/b.txt", "bravo");
  WriteFile(dir / "src/top.txt", "top");
  HandOver({{"src/ro/inner", 0555}, {"src/ro", 0555}});

  e2e::RunResult first = Run("src dst /S");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(Has(first.err, "# Files copied  : 3")) << first.err;
  EXPECT_EQ(ReadFile(dir / "dst/ro/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir / "dst/ro/inner/b.txt"), "bravo");
  EXPECT_EQ(ModeOf("dst/ro"), 0555u);
  EXPECT_EQ(ModeOf("dst/ro/inner"), 0555u);
  const std::string tree = Tree("dst");

  e2e::RunResult second = Run("src dst /S");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(Has(second.err, "# Files copied  : 0")) << second.err;
  EXPECT_EQ(Tree("dst"), tree);
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// A run killed before it gave a made directory its read-only bit leaves the
// directory writable: the next run gives it the bit (that bit alone, after
// the files that went in), with /S and with /C; a writable source directory
// leaves a read-only namesake as it is.
TEST_F(ReadOnlyDirectories, AMadeDirectoryLeftWritableIsPutRight) {
  for (const char* switches : {"/S", "/C"}) {
    SCOPED_TRACE(switches);
    std::filesystem::remove_all(dir.path());
    WriteFile(dir / "src/ro/a.txt", "alpha");
    WriteFile(dir / "dst/ro/old.txt", "old");
    WriteFile(dir / "src/kept/k.txt", "kilo");
    e2e::MakeDir(dir / "dst/kept");
    HandOver({{"src/ro", 0555}, {"dst/ro", 0750}, {"dst/kept", 0555}});

    e2e::RunResult first = Run(std::string("src dst ") + switches);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(ModeOf("dst/ro"), 0550u);
    EXPECT_EQ(ModeOf("dst/kept"), 0555u);
    if (std::string(switches) == "/S") {
      EXPECT_EQ(ReadFile(dir / "dst/ro/a.txt"), "alpha");
      EXPECT_EQ(ReadFile(dir / "dst/kept/k.txt"), "kilo");
    }
    EXPECT_EQ(ReadFile(dir / "dst/ro/old.txt"), "old");
    e2e::RunResult second = Run(std::string("src dst ") + switches);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(Has(second.err, "# Files copied  : 0")) << second.err;
    HandOver({{"src/ro", 0755}, {"dst/ro", 0750}, {"dst/kept", 0755}});
  }
}

// Changes in existing read-only directories of the user's own, each a table
// row: what the tree holds, the command, what the tree holds after it.
struct ChangeCase {
  const char* name;
  std::map<std::string, std::string> newer;  // files with a later stamp
  std::map<std::string, std::string> older;
  std::vector<std::string> readOnly;         // directories made 0555, inner ones first
  const char* command;
  std::map<std::string, std::string> after;  // file contents expected
  std::vector<std::string> gone;
  const char* counts;                        // a summary line expected
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyChanges : public ReadOnlyDirectories,
                        public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ReadOnlyChanges, TakeTheChangeAndKeepTheirMode) {
  const ChangeCase& c = GetParam();
  for (auto& [path, text] : c.older) WriteFile(dir / path, text);
  for (auto& [path, text] : c.newer) WriteFile(dir / path, text, e2e::kBaseTime + 100);
  std::map<std::string, mode_t> modes;
  for (const std::string& path : c.readOnly) modes[path] = 0555;
  HandOver(modes);

  e2e::RunResult run = Run(c.command);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, c.counts)) << run.err;
  for (auto& [path, text] : c.after) EXPECT_EQ(ReadFile(dir / path), text) << path;
  for (const std::string& path : c.gone) EXPECT_FALSE(Exists(dir / path)) << path;
  // Those that stay keep their mode.
  for (const std::string& path : c.readOnly)
    if (Exists(dir / path)) {
      EXPECT_EQ(ModeOf(path), 0555u) << path;
    }
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());

  // Nothing is left to do.
  const std::string tree = Tree(".");
  e2e::RunResult again = Run(c.command);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(Has(again.err, "# Files copied  : 0")) << again.err;
  EXPECT_EQ(Tree("."), tree);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyChanges,
    ::testing::Values(
        ChangeCase{"DeleteAndReplace",
                   {{"src/ro/a.txt", "new alpha"}},
                   {{"src/ro/b.txt", "bravo"},
                    {"dst/ro/a.txt", "old alpha"},
                    {"dst/ro/extra.txt", "extra"},
                    {"dst/ro/old/x.txt", "old tree"}},
                   {"dst/ro/old", "dst/ro"},
                   "src dst /S /D",
                   {{"dst/ro/a.txt", "new alpha"}, {"dst/ro/b.txt", "bravo"}},
                   {"dst/ro/extra.txt", "dst/ro/old"},
                   "# Files deleted : 2"},
        ChangeCase{"MakeDirectoryInside",
                   {},
                   {{"src/ro/sub/c.txt", "charlie"}, {"dst/ro/keep.txt", "kept"}},
                   {"dst/ro"},
                   "src dst /S",
                   {{"dst/ro/sub/c.txt", "charlie"}, {"dst/ro/keep.txt", "kept"}},
                   {},
                   "# Dirs created  : 1"}));

// A read-only directory on the destination side only: its namesake in the
// source is made read-only at once (no descent follows), and the next run
// copies the files into it.
TEST_F(ReadOnlyDirectories, ADirectoryMadeReadOnlyTakesItsFilesOnTheNextRun) {
  e2e::MakeDir(dir / "src");
  WriteFile(dir / "dst/ro/f.txt", "foxtrot");
  HandOver({{"dst/ro", 0555}});

  e2e::RunResult first = Run("src dst /E /S");
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(ModeOf("src/ro"), 0555u);
  EXPECT_FALSE(Exists(dir / "src/ro/f.txt"));

  e2e::RunResult second = Run("src dst /E /S");
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_TRUE(Has(second.err, "# Files copied  : 1")) << second.err;
  EXPECT_EQ(ReadFile(dir / "src/ro/f.txt"), "foxtrot");
  EXPECT_EQ(ModeOf("src/ro"), 0555u);
  EXPECT_EQ(ModeOf("dst/ro"), 0555u);

  e2e::RunResult third = Run("src dst /E /S");
  EXPECT_EQ(third.exitCode, 0) << third.err;
  EXPECT_TRUE(Has(third.err, "# Files copied  : 0")) << third.err;
}

// A read-only file whose stored hidden bit must be written: the attribute
// wants write permission on the file, which it is given for that alone. The
// same for a hidden read-only directory made without a descent.
TEST_F(ReadOnlyDirectories, StoredBitsReachReadOnlyEntries) {
  WriteFile(dir / "src/h.txt", "hidden");
  e2e::MakeDir(dir / "src/hd");
  const char hidden[] = "0x2";
  if (setxattr((dir / "src/h.txt").c_str(), "user.DOSATTRIB", hidden, 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here (" << strerror(errno) << ")";
  ASSERT_EQ(setxattr((dir / "src/hd").c_str(), "user.DOSATTRIB", hidden, 3, 0), 0);
  HandOver({{"src/h.txt", 0444}, {"src/hd", 0555}});

  e2e::RunResult run = Run("src dst /C");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* path : {"dst/h.txt", "dst/hd"}) {
    char value[16] = {};
    ssize_t length = getxattr((dir / path).c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    // Read-only is stored beside hidden, for Samba.
    EXPECT_EQ(std::string(value, length > 0 ? (size_t)length : 0), "0x3") << path;
  }
  EXPECT_EQ(ModeOf("dst/h.txt"), 0444u);
  EXPECT_EQ(ModeOf("dst/hd"), 0555u);
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

}  // namespace

// A change that fails in a read-only directory of the user's own (a source
// it cannot read, a target that is a directory) leaves the directory as able
// to take the next ones as before, and no temporary file in it.
TEST_F(ReadOnlyDirectories, AFailedChangeLeavesTheDirectoryTakingTheNextOnes) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) {
    WriteFile(dir / ("src/many/" + std::string(name)), std::string("new ") + name, e2e::kBaseTime + 100);
    if (std::string(name) != "c.txt") WriteFile(dir / ("dst/many/" + std::string(name)), "old", e2e::kBaseTime);
  }
  WriteFile(dir / "dst/many/c.txt/inside", "a directory where the file goes");
  HandOver({{"src/many/b.txt", 0000}, {"src/many", 0555}, {"dst/many", 0555}});

  e2e::RunResult run = Run("src dst /S");
  EXPECT_NE(run.exitCode, 0) << run.err;
  for (const char* name : {"a.txt", "d.txt", "e.txt"})
    EXPECT_EQ(ReadFile(dir / ("dst/many/" + std::string(name))), std::string("new ") + name) << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/many/b.txt"), "old");
  EXPECT_EQ(ReadFile(dir / "dst/many/c.txt/inside"), "a directory where the file goes");
  EXPECT_EQ(ModeOf("dst/many"), 0555u);
  EXPECT_EQ(TempLeftovers(dir / "dst"), std::vector<std::string>{});
}
