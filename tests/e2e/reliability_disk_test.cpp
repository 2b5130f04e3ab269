// Real-disk faults: a full file system, files and directories the user may
// not read or write, and files that vanish or change between the search and
// the copy. In every case the failure is reported, the other files are done,
// and no target holds anything but its old or its complete new version.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/hooked_host_fixture.h"
#include "fake/fake_platform.h"
#include "platform/host/host.h"
#include "text_match.h"

namespace {

using e2e::Exists;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::TempLeftovers;
using e2e::WriteFile;

// ---- A full file system.

class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::MakeDir(dir / "full");
    if (mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << strerror(errno)
                   << "); the full-disk test needs root";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount2((dir / "full").c_str(), MNT_DETACH);
  }
  TempDir dir;
  bool mounted = false;
};

TEST_F(FullFileSystem, ACopyThatDoesNotFitLeavesTheOldVersionAndTheRestIsDone) {
  WriteFile(dir / "src/a.txt", "alpha");
  WriteFile(dir / "src/b_big.bin", std::string(3 << 20, 'n'), e2e::kBaseTime + 100);
  WriteFile(dir / "src/c.txt", "charlie");
  WriteFile(dir / "src/sub/d.txt", "delta");
  WriteFile(dir / "full/dst/b_big.bin", "old version");

  e2e::RunResult run = e2e::RunSynmir({"src", "full/dst", "/S"}, dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "Error 1 : Copying src\\b_big.bin to full/dst\\b_big.bin")) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : 3")) << run.err;
  EXPECT_EQ(ReadFile(dir / "full/dst/b_big.bin"), "old version");
  EXPECT_EQ(ReadFile(dir / "full/dst/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir / "full/dst/c.txt"), "charlie");
  EXPECT_EQ(ReadFile(dir / "full/dst/sub/d.txt"), "delta");
  EXPECT_TRUE(TempLeftovers(dir / "full").empty());

  // Once there is room, a second run completes the tree.
  std::filesystem::remove(dir / "full/dst/a.txt");
  mount("tmpfs", (dir / "full").c_str(), "tmpfs", MS_REMOUNT, "size=8m");
  run = e2e::RunSynmir({"src", "full/dst", "/S"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "full/dst/b_big.bin"), ReadFile(dir / "src/b_big.bin"));
  EXPECT_EQ(e2e::Listing(dir / "src"), e2e::Listing(dir / "full/dst"));
}

// ---- Without permission: the program runs as an unprivileged user.

class Unprivileged : public ::testing::Test {
 protected:
  // Everything below the directory becomes the unprivileged user's, with the
  // given modes applied afterwards (so that root's setup can still write).
  void HandOver(const std::map<std::string, mode_t>& modes) { e2e::HandOver(dir, modes); }
  e2e::RunResult RunAsNobody(const std::vector<std::string>& arguments) {
    e2e::RunResult result;
    if (!e2e::RunUnprivileged(arguments, dir.path(), &result)) ADD_FAILURE() << "could not run";
    return result;
  }
  void SetUp() override {
    const std::string why = e2e::WhyNoUnprivilegedRun();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  TempDir dir;
};

TEST_F(Unprivileged, UnreadableSourcesAreReportedAndTheRestIsCopied) {
  WriteFile(dir / "src/a.txt", "alpha");
  WriteFile(dir / "src/secret.txt", "no read right");
  WriteFile(dir / "src/locked/inside.txt", "behind a locked door");
  WriteFile(dir / "src/open/b.txt", "bravo");
  HandOver({{"src/secret.txt", 0000}, {"src/locked", 0000}});

  e2e::RunResult run = RunAsNobody({"src", "dst", "/S"});
  // The locked directory fails both its searches, the files and the
  // subdirectories, and counts as one error.
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(Has(run.err, "Opening source file src\\secret.txt")) << run.err;
  EXPECT_TRUE(Has(run.err, "Reading directory src\\locked")) << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir / "dst/open/b.txt"), "bravo");
  EXPECT_FALSE(Exists(dir / "dst/secret.txt"));
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// A read-only directory of one's own takes changes; one of another user's
// is never made writable.
TEST_F(Unprivileged, UnwritableTargetsKeepTheirOldVersions) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
  WriteFile(dir / "src/a.txt", "new alpha", e2e::kBaseTime + 100);
  WriteFile(dir / "src/frozen/b.txt", "new bravo", e2e::kBaseTime + 100);
  WriteFile(dir / "src/frozen/c.txt", "charlie");
  WriteFile(dir / "src/d.txt", "delta");
  WriteFile(dir / "dst/a.txt", "old alpha");
  WriteFile(dir / "dst/frozen/b.txt", "old bravo");
  WriteFile(dir / "dst/frozen/extra.txt", "stays: its directory is read-only");
  HandOver({{"dst/frozen", 0555}});
  ASSERT_EQ(lchown((dir / "dst/frozen").c_str(), 0, 0), 0);

  e2e::RunResult run = RunAsNobody({"src", "dst", "/S", "/D"});
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_TRUE(Has(run.err, "Opening destination file dst\\frozen\\b.txt")) << run.err;
  EXPECT_TRUE(Has(run.err, "Opening destination file dst\\frozen\\c.txt")) << run.err;
  EXPECT_TRUE(Has(run.err, "Deleting file dst\\frozen\\extra.txt")) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : 2")) << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "new alpha");
  EXPECT_EQ(ReadFile(dir / "dst/d.txt"), "delta");
  EXPECT_EQ(ReadFile(dir / "dst/frozen/b.txt"), "old bravo");
  EXPECT_TRUE(Exists(dir / "dst/frozen/extra.txt"));
  EXPECT_EQ(e2e::Mode(dir / "dst/frozen") & 07777, 0555u);
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// Before the fix an unreadable namesake counted as missing: /E /D then
// deleted the source's file of the same name.
TEST_F(Unprivileged, ANamesakeBehindALockedDirectoryIsNeverTakenForMissing) {
  WriteFile(dir / "src/sub/f.txt", "the only readable copy", e2e::kBaseTime + 100);
  WriteFile(dir / "dst/sub/f.txt", "locked away");
  HandOver({{"dst/sub", 0000}});

  e2e::RunResult run = RunAsNobody({"src", "dst", "/E", "/D", "/S"});
  EXPECT_GE(run.exitCode, 1) << run.err;
  EXPECT_TRUE(Has(run.err, "Reading dst\\sub\\f.txt")) << run.err;
  EXPECT_EQ(ReadFile(dir / "src/sub/f.txt"), "the only readable copy");
  chmod((dir / "dst/sub").c_str(), 0755);
  EXPECT_EQ(ReadFile(dir / "dst/sub/f.txt"), "locked away");
}

// ---- Vanishing and changing files: the engine on the host's file services,
// with a hook run just before a chosen call on a chosen path.

struct Hooks {
  const FileServices* inner = &walkCacheFileServices;
  std::map<std::string, std::function<void()>> beforeReadStatus, beforeOpen, beforeCreateTemp,
      beforeFirstRead;
  std::map<FileHandle, std::string> handles;
};
Hooks* hooks;

void RunHook(std::map<std::string, std::function<void()>>& table, const char* path) {
  auto found = table.find(path);
  if (found == table.end()) return;
  std::function<void()> hook = found->second;
  table.erase(found);
  hook();
}

class VanishAndChange : public HookedHostTest {
 protected:
  void SetUp() override {
    HookedHostTest::SetUp();
    hooks = &state;
    // The hooks wait for the calls of a copy made on the walk's thread.
    table.startCopy = nullptr;
    table.startReplacement = nullptr;
    table.startDeletion = nullptr;
    table.readStatus = [](const char* path, FileStatus* status) {
      RunHook(hooks->beforeReadStatus, path);
      return hooks->inner->readStatus(path, status);
    };
    table.readStatusAsListed = [](const char* path, FileStatus* status) {
      RunHook(hooks->beforeReadStatus, path);
      return hooks->inner->readStatusAsListed(path, status);
    };
    table.openFile = [](const char* path) {
      RunHook(hooks->beforeOpen, path);
      FileHandle handle = hooks->inner->openFile(path);
      hooks->handles[handle] = path;
      return handle;
    };
    table.createTempFile = [](const char* target, FileHandle like, char* temp, size_t capacity) {
      RunHook(hooks->beforeCreateTemp, target);
      return hooks->inner->createTempFile(target, like, temp, capacity);
    };
    table.readFile = [](FileHandle handle, void* buffer, size_t count, size_t* moved) {
      auto name = hooks->handles.find(handle);
      if (name != hooks->handles.end()) RunHook(hooks->beforeFirstRead, name->second.c_str());
      return hooks->inner->readFile(handle, buffer, count, moved);
    };
    // The host's copy reads inside the services: its first read comes first.
    table.copyData = [](FileHandle from, FileHandle to, void* buffer, size_t size, int progress,
                        FileSize total) {
      auto name = hooks->handles.find(from);
      if (name != hooks->handles.end()) RunHook(hooks->beforeFirstRead, name->second.c_str());
      return hooks->inner->copyData(from, to, buffer, size, progress, total);
    };
  }
  Hooks state;
};

TEST_F(VanishAndChange, AFileThatVanishesIsReportedAndTheRestIsDone) {
  for (const char* moment : {"before the decision reads statuses", "before it is opened"}) {
    SCOPED_TRACE(moment);
    std::filesystem::remove_all(dir.path());
    WriteFile(dir / "src/a.txt", "alpha");
    WriteFile(dir / "src/b.txt", "bravo, new", e2e::kBaseTime + 100);
    WriteFile(dir / "src/c.txt", "charlie");
    WriteFile(dir / "dst/b.txt", "bravo, old");
    auto& table = std::string(moment) == "before it is opened" ? state.beforeOpen
                                                                : state.beforeReadStatus;
    // The decision takes the found file's status from the search and reads
    // its namesake's.
    const std::string key = std::string(moment) == "before it is opened" ? src + "\\b.txt" : dst + "\\b.txt";
    table[key] = [&] { std::filesystem::remove(dir / "src/b.txt"); };
    std::string console = Sync({src, dst});
    EXPECT_EQ(exitCode, 1) << console;
    EXPECT_TRUE(Has(console, "Error 1 : Opening source file " + src + "\\b.txt")) << console;
    EXPECT_EQ(ReadFile(dir / "dst/b.txt"), "bravo, old");
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dir / "dst/c.txt"), "charlie");
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());
  }
}

TEST_F(VanishAndChange, AFileChangedBeforeTheCopyArrivesWhole) {
  const std::string bigger(100000, 'g');
  WriteFile(dir / "src/a.txt", "alpha, as searched");
  WriteFile(dir / "src/b.txt", std::string(50000, 's'));
  state.beforeOpen[src + "\\a.txt"] = [&] {
    WriteFile(dir / "src/a.txt", bigger, e2e::kBaseTime + 200);
  };
  // Cut short after it was opened: the reads hold no one version, so the
  // copy fails and the next run copies the file as it is then.
  state.beforeFirstRead[src + "\\b.txt"] = [&] {
    truncate((dir / "src/b.txt").c_str(), 1000);
  };
  std::string console = Sync({src, dst});
  EXPECT_EQ(exitCode, 1) << console;
  EXPECT_TRUE(Has(console, "Error 1 : Copying " + src + "\\b.txt to " + dst + "\\b.txt")) << console;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), bigger);
  EXPECT_EQ(e2e::Mtime(dir / "dst/a.txt"), e2e::kBaseTime + 200);
  EXPECT_FALSE(e2e::Exists(dir / "dst/b.txt"));
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
  fake::ClearConsole();
  Sync({src, dst});
  EXPECT_EQ(exitCode, 0) << fake::ConsoleText();
  EXPECT_EQ(ReadFile(dir / "dst/b.txt"), std::string(1000, 's'));
  // A third run finds nothing to do.
  fake::ClearConsole();
  Sync({src, dst});
  EXPECT_TRUE(Has(fake::ConsoleText(), "# Files copied  : 0"));
}

TEST_F(VanishAndChange, ATargetDirectoryThatVanishesFailsOnlyItsFiles) {
  WriteFile(dir / "src/sub/a.txt", "alpha");
  WriteFile(dir / "src/sub/b.txt", "bravo");
  WriteFile(dir / "src/z.txt", "zulu");
  WriteFile(dir / "dst/sub/old.txt", "old");
  state.beforeCreateTemp[dst + "\\sub\\a.txt"] = [&] { std::filesystem::remove_all(dir / "dst/sub"); };
  std::string console = Sync({src, dst, "/S"});
  EXPECT_EQ(exitCode, 2) << console;
  EXPECT_TRUE(Has(console, "Opening destination file " + dst + "\\sub\\a.txt")) << console;
  EXPECT_TRUE(Has(console, "Opening destination file " + dst + "\\sub\\b.txt")) << console;
  EXPECT_EQ(ReadFile(dir / "dst/z.txt"), "zulu");
}

TEST_F(VanishAndChange, AFileReplacedByADirectoryIsReported) {
  WriteFile(dir / "src/a.txt", "alpha");
  WriteFile(dir / "src/b.txt", "bravo");
  WriteFile(dir / "dst/a.txt", "old alpha");
  state.beforeOpen[src + "\\a.txt"] = [&] {
    std::filesystem::remove(dir / "src/a.txt");
    e2e::MakeDir(dir / "src/a.txt");
  };
  std::string console = Sync({src, dst, "/P"});
  EXPECT_EQ(exitCode, 2) << console;
  // Only a regular file opens.
  EXPECT_TRUE(Has(console, "Error 1 : Opening source file " + src + "\\a.txt")) << console;
  EXPECT_TRUE(Has(console, "Error 2 : Directory name " + dst + "\\a.txt is in use by a file"));
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "old alpha");
  EXPECT_EQ(ReadFile(dir / "dst/b.txt"), "bravo");
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// Found by fuzzing the wildcard matcher: a dot-directory named as the source
// matched nothing, so nothing was synchronised and nothing was said.
TEST(DotNames, ADotDirectoryNamedAsSourceIsSynchronised) {
  TempDir dir;
  WriteFile(dir / "home/.config/app.ini", "settings");
  e2e::RunResult run = e2e::RunSynmir({"home/.config", "backup", "/S"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "backup/app.ini"), "settings");
}

}  // namespace

// A name made by another program after the walk listed its directory: a
// deletion looks its namesake up afresh and keeps the file; a copy may take
// the listing's word for the absence, and its placement then meets the name,
// which is judged as a namesake found at once would be: under /N an older
// one replaced, a newer one kept.
TEST_F(VanishAndChange, ANameMadeAfterTheListingIsLookedUpBeforeADeletion) {
  WriteFile(dir / "src/a.txt", "alpha");
  WriteFile(dir / "src/n.txt", "new, from the source", e2e::kBaseTime + 100);
  WriteFile(dir / "src/m.txt", "older, from the source", e2e::kBaseTime + 100);
  WriteFile(dir / "dst/a.txt", "alpha");
  WriteFile(dir / "dst/x.txt", "extra, whose namesake comes");
  state.beforeReadStatus[src + "\\x.txt"] = [&] { WriteFile(dir / "src/x.txt", "made meanwhile"); };
  state.beforeReadStatus[dst + "\\n.txt"] = [&] { WriteFile(dir / "dst/n.txt", "made meanwhile"); };
  state.beforeReadStatus[dst + "\\m.txt"] = [&] {
    WriteFile(dir / "dst/m.txt", "newer, made meanwhile", e2e::kBaseTime + 200);
  };
  std::string console = Sync({src, dst, "/D", "/N"});
  EXPECT_EQ(exitCode, 0) << console;
  EXPECT_EQ(ReadFile(dir / "dst/x.txt"), "extra, whose namesake comes");
  EXPECT_EQ(ReadFile(dir / "src/x.txt"), "made meanwhile");
  EXPECT_EQ(ReadFile(dir / "dst/n.txt"), "new, from the source");
  EXPECT_EQ(ReadFile(dir / "dst/m.txt"), "newer, made meanwhile");
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}
