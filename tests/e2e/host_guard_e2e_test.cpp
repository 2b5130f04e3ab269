// The program on disks that are not what its listing said: sources that
// change while copied, names that are fifos or devices, stamps outside the
// DOS words' reach, read-only files with stored bits as a normal user, and a
// FAT file system through FUSE that keeps no permission bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/folding_mount.h"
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

// A failed read, be it a missing attribute or a value longer than the 64 bytes, gives "(none)",
// which shows up plainly in a failed comparison. The value comes without a terminating null, so
// its length delimits the string.
std::string Stored(const std::string& path) {
  char value[64];
  ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return length < 0 ? std::string("(none)") : std::string(value, (size_t)length);
}

// Support depends on the file system below the directory, so this tries a real write on a scratch
// file and removes the file whatever the outcome.
bool HasUserXattrs(const std::string& directory) {
  std::string probe = directory + "/.xattr-probe";
  WriteFile(probe, "");
  bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

// ---- A source that changes while it is copied: the engine on the host's
// file services, the change made right after the copy's first read.

struct ReadHook {
  std::string path;  // the source to change
  std::function<void()> change;
  FileHandle handle = kNoHandle;
};
// The functions put into the table capture nothing, so they reach the running test's hook through
// this pointer. SetUp must set it before the engine opens a file.
ReadHook* readHook;

class ChangedWhileCopied : public HookedHostTest {
 protected:
  void SetUp() override {
    HookedHostTest::SetUp();
    readHook = &hook;
    // The hooks wait for the calls of a replacement made on the walk's thread.
    table.startReplacement = nullptr;
    table.openFile = [](const char* path) {
      FileHandle handle = walkCacheFileServices.openFile(path);
      if (readHook->path == path) readHook->handle = handle;
      return handle;
    };
    table.readFile = [](FileHandle handle, void* buffer, size_t count, size_t* moved) {
      int result = walkCacheFileServices.readFile(handle, buffer, count, moved);
      if (handle == readHook->handle && readHook->change) {
        auto change = readHook->change;
        readHook->change = nullptr;
        change();
      }
      return result;
    };
    // The host's copy reads inside the services: the change comes as it starts.
    table.copyData = [](FileHandle from, FileHandle to, void* buffer, size_t size, int progress,
                        FileSize total) {
      if (from == readHook->handle && readHook->change) {
        auto change = readHook->change;
        readHook->change = nullptr;
        change();
      }
      return walkCacheFileServices.copyData(from, to, buffer, size, progress, total);
    };
  }
  ReadHook hook;
};

TEST_F(ChangedWhileCopied, TheCopyFailsAndTheOldTargetStays) {
  const std::string first(100000, 'a');
  struct Case {
    const char* change;
    std::function<void(const std::string&)> apply;
    std::string after;  // the source once changed
  };
  // One case alters the size, from 100000 to 100004 bytes; the other keeps the size and alters
  // contents and time. A check of the size alone would miss the second.
  const std::vector<Case> cases = {
      {"appended to",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "tail", 4), 4);
         close(fd);
       },
       first + "tail"},
      {"rewritten in place",
       [&](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY);
         // Overwrites bytes 99000 to 99003, so the expected text takes up the original again at
         // 99004.
         ASSERT_EQ(pwrite(fd, "bbbb", 4, 99000), 4);
         close(fd);
         // Moves the time from kBaseTime + 200 to + 400, a difference that does not hang on the
         // clock or on how finely the file system keeps times.
         e2e::SetMtime(path, e2e::kBaseTime + 400);
       },
       first.substr(0, 99000) + "bbbb" + first.substr(99004)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::filesystem::remove_all(dir / "src");
    std::filesystem::remove_all(dir / "dst");
    WriteFile(dir / "src/a.txt", first, e2e::kBaseTime + 200);
    WriteFile(dir / "dst/a.txt", "the old version");
    hook.path = src + "\\a.txt";
    // A handle left from the previous case could match another file's, and the change would then
    // come at the wrong moment.
    hook.handle = kNoHandle;
    // Armed for the first run below; as the hook clears itself, the two runs after it copy and
    // compare undisturbed.
    hook.change = [&] { c.apply(dir / "src/a.txt"); };

    std::string console = Sync({src, dst});
    EXPECT_EQ(exitCode, 1) << console;
    EXPECT_TRUE(Has(console, "Error 1 : Copying " + src + "\\a.txt to " + dst + "\\a.txt")) << console;
    EXPECT_TRUE(Has(console, "# Files copied  : 0")) << console;
    // The target keeps its old text and no temporary file is left, so a copy given up halfway
    // leaves no trace on the disk.
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "the old version");
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());

    // The next run copies the file as it is now.
    console = Sync({src, dst});
    EXPECT_EQ(exitCode, 0) << console;
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), c.after);
    // The third run shows that the second left source and target matching, time included: nothing
    // is copied again.
    console = Sync({src, dst});
    EXPECT_TRUE(Has(console, "# Files copied  : 0")) << console;
  }
}

// ---- Names that are no regular files never make a run wait.

TEST(NoRegularFile, ACommandFileThatIsAFifoOrADeviceIsRefused) {
  TempDir dir;
  // Opening a fifo for reading blocks until a writer comes, and none does here. /dev/zero opens at
  // once but never reaches an end. Either would hang a program that simply read the file.
  ASSERT_EQ(mkfifo((dir / "fifo.cmd").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.cmd").c_str()), 0);
  for (const char* name : {"fifo.cmd", "zero.cmd"}) {
    SCOPED_TRACE(name);
    e2e::RunResult run = e2e::RunSynmir({std::string("@") + name}, dir.path());
    EXPECT_NE(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Has(run.err, std::string("Unable to read command file ") + name)) << run.err;
  }
}

TEST(NoRegularFile, ANetWareDescriptionThatIsAFifoIsSkipped) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "alpha");
  // Nobody writes to this fifo, so a plain blocking open would wait for good. The run has to
  // report it and still do its copy.
  ASSERT_EQ(mkfifo((dir / "netware").c_str(), 0644), 0);
  e2e::RunResult run = e2e::RunSynmir({"src", "dst"}, dir.path(), {{"SYNMIR_NETWARE", dir / "netware"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "synmir: " + (dir / "netware") +
                               ": cannot read the NetWare description (not a regular file); running "
                               "without a NetWare requester\n"))
      << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "alpha");
}

// ---- Versions are told apart by their UTC times.

TEST(UtcOrder, StampsTheDosWordsCannotTellApartStillDiffer) {
  if (!Exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data for Europe/Berlin";
  struct Case {
    const char* what;
    time_t source, target;
    const char* preserve;
    bool copied;
  };
  // 02:30 local time on 29 October 2023 in Berlin, once in summer time and
  // once an hour later in winter time.
  constexpr time_t kSummer = 1698539400, kWinter = 1698543000;
  // DOS date words reach from 1980 to 2107, so 1970 and 1975 both lie before their range, 2110 and
  // 2200 both after it. The two Berlin stamps are 3600 seconds apart yet read 02:30 on the local
  // clock. With /N the rows expect a copy just when the source is later; with /P an earlier source
  // replaces the target too.
  const std::vector<Case> cases = {
      {"1975 over 1970", 157766400, 0, "/P", true},
      {"1970 over 1975", 0, 157766400, "/P", true},
      {"2200 over 2110", 7258118400, 4417977600, "/N", true},
      {"2110 over 2200", 4417977600, 7258118400, "/N", false},
      {"the repeated hour, later over earlier", kWinter, kSummer, "/N", true},
      {"the repeated hour, earlier over later", kSummer, kWinter, "/N", false},
      {"the repeated hour, earlier over later, all", kSummer, kWinter, "/P", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "src/a.txt", "source", c.source);
    WriteFile(dir / "dst/a.txt", "target", c.target);
    // A file system with a narrower range of times may alter a stamp. Checking here keeps that
    // from looking like a wrong choice by the program, and the other rows still run.
    if (e2e::Mtime(dir / "src/a.txt") != c.source || e2e::Mtime(dir / "dst/a.txt") != c.target) {
      ADD_FAILURE() << "the file system does not keep the time";
      continue;
    }
    // The zone is set for the program's run, since the repeated hour exists only under Berlin's
    // rules.
    e2e::RunResult run = e2e::RunSynmir({"src", "dst", c.preserve}, dir.path(), {{"TZ", "Europe/Berlin"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), c.copied ? "source" : "target") << run.err;
    if (c.copied) {
      // The copy carries the source's exact UTC second, even where DOS words could not express it.
      EXPECT_EQ(e2e::Mtime(dir / "dst/a.txt"), c.source);
    }
  }
}

// ---- As a normal user: read-only files with stored bits are copied.

TEST(StoredBitsUnprivileged, ReadOnlyFilesWithStoredBitsAreCopied) {
  const std::string why = e2e::WhyNoUnprivilegedRun();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  if (!HasUserXattrs(dir.path())) GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  WriteFile(dir / "src/.profile", "a read-only dot file");
  WriteFile(dir / "src/archived.txt", "read-only, archive bit");
  WriteFile(dir / "src/system.txt", "writable, system bit");
  WriteFile(dir / "dst/system.txt", "old, read-only, archive bit");
  // Lengths leave out the terminating null: 4 for "0x21", 3 for "0x4". 0x21 is read-only (0x01)
  // with archive (0x20); 0x4 is system.
  ASSERT_EQ(setxattr((dir / "src/archived.txt").c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
  ASSERT_EQ(setxattr((dir / "src/system.txt").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  ASSERT_EQ(setxattr((dir / "dst/system.txt").c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
  // The later stamp makes this the newer version, so the run must replace a target that is itself
  // read-only.
  e2e::SetMtime(dir / "src/system.txt", e2e::kBaseTime + 100);
  // Comes after the setup, because an ordinary user could no longer write contents or attributes
  // to files of mode 0444.
  e2e::HandOver(dir, {{"src/.profile", 0444}, {"src/archived.txt", 0444}, {"dst/system.txt", 0444}});

  e2e::RunResult run;
  ASSERT_TRUE(e2e::RunUnprivileged({"src", "dst"}, dir.path(), &run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Two files are new in dst and the third replaces the old system.txt.
  EXPECT_TRUE(Has(run.err, "# Files copied  : 3")) << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/.profile"), "a read-only dot file");
  EXPECT_EQ(e2e::Mode(dir / "dst/.profile") & 0777, 0444u);
  EXPECT_EQ(ReadFile(dir / "dst/archived.txt"), "read-only, archive bit");
  EXPECT_EQ(e2e::Mode(dir / "dst/archived.txt") & 0777, 0444u);
  EXPECT_EQ(Stored(dir / "dst/archived.txt"), "0x21");
  EXPECT_EQ(ReadFile(dir / "dst/system.txt"), "writable, system bit");
  // The source's 0x4 has taken the place of the target's 0x20; the old bits are not merged in.
  EXPECT_EQ(Stored(dir / "dst/system.txt"), "0x4");
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// ---- A FAT file system through FUSE keeps no permission bits.

class FuseFat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fat.mounted()) GTEST_SKIP() << fat.reason();
  }
  TempDir dir;
  e2e::FatImageMount fat{dir / "mnt"};
};

TEST_F(FuseFat, CopiesGoThroughWithoutPermissionBits) {
  WriteFile(dir / "src/a.txt", "alpha");
  WriteFile(dir / "src/read-only.txt", "kept read-only where it can be");
  WriteFile(dir / "src/sub/b.txt", "bravo");
  // Stored bits, where the source keeps them, find no place there either.
  setxattr((dir / "src/read-only.txt").c_str(), "user.DOSATTRIB", "0x20", 4, 0);
  // Follows the attribute, since an ordinary user cannot set one on a read-only file.
  chmod((dir / "src/read-only.txt").c_str(), 0444);
  chmod((dir / "src/sub").c_str(), 0555);
  e2e::RunResult run = e2e::RunSynmir({"src", "mnt/dst", "/S"}, dir.path());
  // Write permission returns before the checks, so that an ordinary user can empty the directory
  // when dir is removed.
  chmod((dir / "src/sub").c_str(), 0755);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : 3")) << run.err;
  // Modes that FAT cannot hold must not be reported as failures to set attributes.
  EXPECT_FALSE(Has(run.err, "Setting attributes")) << run.err;
  EXPECT_EQ(ReadFile(dir / "mnt/dst/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir / "mnt/dst/read-only.txt"), "kept read-only where it can be");
  EXPECT_EQ(ReadFile(dir / "mnt/dst/sub/b.txt"), "bravo");
  EXPECT_TRUE(TempLeftovers(dir / "mnt").empty());
}

}  // namespace
