// Copies' temporary files on real trees: which ones a run leaves out of its
// searches, which ones it removes and where, and that every legal target has
// room for one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "text_match.h"

namespace {

using e2e::Exists;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;

constexpr char kMarkName[] = "user.synmir.temp";
constexpr char kTempName[] = ".~synmir-00000000deadbeef.tmp";
// A name of the form "process number, serial" of a process that is not running.
constexpr char kNumberedName[] = ".~synmir-999999999-1.tmp";

std::string BootId() {
  std::string id = ReadFile("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

bool SetMark(const std::string& path, const std::string& value) {
  return setxattr(path.c_str(), kMarkName, value.data(), value.size(), 0) == 0;
}

// What sits under the temporary name before the run.
enum class Kind {
  kDeadRun,       // marked by a run of this boot, no lock held: a killed run's
  kLiveMarked,    // marked and locked by a run still writing it
  kLiveUnmarked,  // locked, unmarked: being made, or where no mark is kept
  kOtherBoot,     // marked by a run of another boot (or host)
  kUnproven,      // unmarked, unlocked, a name that proves no run: never a user's file
  kUsers,         // a user's file of a name that is no temporary one
};

struct CleanupCase {
  const char* name;
  Kind kind;
  const char* side;      // where the file is: "src" or "dst"
  const char* switches;
  bool kept;             // still there after the run
  bool reachesOtherSide;  // copied to the other tree
  int copied;            // the run's counts: a file left out is in neither
  int deleted;
  const char* fileName = kTempName;
};

void PrintTo(const CleanupCase& c, std::ostream* out) { *out << c.name; }

class TempCleanup : public ::testing::TestWithParam<CleanupCase> {};

// Both trees have a file that the run copies each way (src/new.txt to dst
// under any switches, dst/back.txt to src under /E), so the side holding
// the temporary name is written whenever the run may write it.
TEST_P(TempCleanup, OnlyADeadRunsFileOnAWrittenSideGoes) {
  const CleanupCase& c = GetParam();
  const std::string boot = BootId();
  if (boot.empty()) GTEST_SKIP() << "no /proc/sys/kernel/random/boot_id here";
  TempDir dir;
  WriteFile(dir / "src/new.txt", "new", e2e::kBaseTime + 100);
  WriteFile(dir / "dst/new.txt", "old", e2e::kBaseTime);
  WriteFile(dir / "dst/back.txt", "back", e2e::kBaseTime + 100);
  const std::string side = c.side;
  const std::string other = side == "src" ? "dst" : "src";
  const std::string temp = dir / (side + "/" + c.fileName);
  WriteFile(temp, "partial copy");
  if (c.kind != Kind::kUsers && c.kind != Kind::kUnproven && c.kind != Kind::kLiveUnmarked) {
    const std::string otherBoot = "00000000-0000-4000-8000-000000000000";
    const std::string mark = (c.kind == Kind::kOtherBoot ? otherBoot : boot) + " " + c.fileName;
    if (!SetMark(temp, mark)) GTEST_SKIP() << "no user extended attributes here (" << strerror(errno) << ")";
  }
  int held = -1;
  if (c.kind == Kind::kLiveMarked || c.kind == Kind::kLiveUnmarked) {
    held = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
  }

  e2e::RunResult run = e2e::RunSynmir(e2e::Words(std::string("src dst ") + c.switches), dir.path());
  if (held >= 0) close(held);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Exists(temp), c.kept) << run.err;
  if (c.kept) {
    EXPECT_EQ(ReadFile(temp), "partial copy");
  }
  const std::string copied = dir / (other + "/" + c.fileName);
  EXPECT_EQ(Exists(copied), c.reachesOtherSide) << run.err;
  if (c.reachesOtherSide) {
    EXPECT_EQ(ReadFile(copied), "partial copy");
  }
  EXPECT_TRUE(Has(run.err, "# Files copied  : " + std::to_string(c.copied) + "\n")) << run.err;
  if (c.deleted > 0) {
    EXPECT_TRUE(Has(run.err, "# Files deleted : " + std::to_string(c.deleted) + "\n")) << run.err;
  } else {
    EXPECT_FALSE(Has(run.err, "# Files deleted")) << run.err;
  }
  if (Has(c.switches, "/L")) EXPECT_TRUE(Has(run.err, "List mode! Nothing copied or deleted.")) << run.err;
  else EXPECT_EQ(ReadFile(dir / "dst/new.txt"), "new");
}

const CleanupCase kCleanupCases[] = {
    {"DeadOnWrittenSide", Kind::kDeadRun, "dst", "/S", false, false, 1, 0},
    {"DeadOnWrittenSideDelete", Kind::kDeadRun, "dst", "/S /D", false, false, 1, 1},
    {"DeadUnderListMode", Kind::kDeadRun, "dst", "/S /D /L", true, false, 1, 1},
    {"DeadOnReadSide", Kind::kDeadRun, "src", "/S /D", true, false, 1, 1},
    {"DeadOnSourceWrittenBothWays", Kind::kDeadRun, "src", "/E /S", false, false, 2, 0},
    {"DeadBothWaysUnderListMode", Kind::kDeadRun, "src", "/E /S /L", true, false, 2, 0},
    {"LiveOnWrittenSide", Kind::kLiveMarked, "dst", "/S /D", true, false, 1, 1},
    {"LiveOnReadSide", Kind::kLiveMarked, "src", "/S", true, false, 1, 0},
    {"LiveUnmarked", Kind::kLiveUnmarked, "dst", "/E /S", true, false, 2, 0},
    {"OtherBoot", Kind::kOtherBoot, "dst", "/S /D", true, false, 1, 1},
    {"OtherBootBothWays", Kind::kOtherBoot, "src", "/E /S", true, false, 2, 0},
    // What nothing proves a dead run's is left where it is, and no more.
    {"UnprovenIsNotCopied", Kind::kUnproven, "src", "/S", true, false, 1, 0},
    {"UnprovenIsNotCopiedBothWays", Kind::kUnproven, "dst", "/E /S", true, false, 2, 0},
    {"UnprovenIsNotDeleted", Kind::kUnproven, "dst", "/S /D", true, false, 1, 1},
    // A process number in the name proves nothing: numbers are reused, in
    // other PID namespaces too.
    {"NumberedNameUnderListMode", Kind::kUsers, "dst", "/S /D /L", true, false, 1, 2, kNumberedName},
    {"NumberedNameOnReadSide", Kind::kUsers, "src", "/S", true, true, 2, 0, kNumberedName},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TempCleanup, ::testing::ValuesIn(kCleanupCases),
                         [](const ::testing::TestParamInfo<CleanupCase>& info) {
                           return std::string(info.param.name);
                         });

// A tree removal is not stopped by a dead run's file, which no search shows.
TEST(TempCleanupTree, ADeadRunsFileDoesNotKeepADirectory) {
  const std::string boot = BootId();
  if (boot.empty()) GTEST_SKIP() << "no /proc/sys/kernel/random/boot_id here";
  TempDir dir;
  WriteFile(dir / "src/keep.txt", "keep");
  WriteFile(dir / "dst/keep.txt", "keep");
  WriteFile(dir / "dst/gone/deep/x.txt", "x");
  const std::string temp = dir / (std::string("dst/gone/deep/") + kTempName);
  WriteFile(temp, "partial");
  if (!SetMark(temp, boot + " " + kTempName)) GTEST_SKIP() << "no user extended attributes here";

  e2e::RunResult run = e2e::RunSynmir(e2e::Words("src dst /S /D"), dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Exists(dir / "dst/gone")) << run.err;
  EXPECT_FALSE(Has(run.err, kTempName)) << run.err;
}

// A finished copy carries no mark, and no temporary file stays behind.
TEST(TempFiles, ACopyLeavesNoMarkAndNoTemporaryFile) {
  TempDir dir;
  WriteFile(dir / "src/plain.txt", "plain");
  WriteFile(dir / "src/locked.txt", "read-only");
  chmod((dir / "src/locked.txt").c_str(), 0444);
  e2e::MakeDir(dir / "dst");
  e2e::RunResult run = e2e::RunSynmir(e2e::Words("src dst /S"), dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : {"plain.txt", "locked.txt"}) {
    const std::string path = dir / (std::string("dst/") + name);
    EXPECT_TRUE(Exists(path)) << name;
    char value[128];
    EXPECT_LT(getxattr(path.c_str(), kMarkName, value, sizeof value), 0) << name << " keeps the mark";
  }
  EXPECT_EQ(e2e::Mode(dir / "dst/locked.txt") & 0777, 0444u);
  for (auto& entry : std::filesystem::directory_iterator(dir / "dst"))
    EXPECT_NE(entry.path().filename().string().rfind(".~synmir-", 0), 0u) << entry.path();
}

// Where the services cannot read the boot id, no file is proven a dead
// run's, so none is removed; without /proc at all they cannot link an
// unnamed file either, and copies go through a named one, locked at once.
struct HiddenCase {
  const char* name;
  const char* hidden;  // a directory that a tmpfs covers for the run
};

void PrintTo(const HiddenCase& c, std::ostream* out) { *out << c.name; }

class TempFilesWithoutProc : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(TempFilesWithoutProc, CopiesAndRemovesNothingUnproven) {
  const HiddenCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "covering part of /proc needs root";
#if defined(__SANITIZE_ADDRESS__)
  if (std::string(c.hidden) == "/proc") GTEST_SKIP() << "a sanitizer's runtime cannot start without /proc";
#endif
  if (std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no unshare(1) for a mount namespace";
  const std::string boot = BootId();
  if (boot.empty()) GTEST_SKIP() << "no /proc/sys/kernel/random/boot_id here";
  TempDir dir;
  WriteFile(dir / "src/a.txt", "new", e2e::kBaseTime + 100);
  WriteFile(dir / "dst/a.txt", "old", e2e::kBaseTime);
  const std::string dead = dir / (std::string("dst/") + kTempName);
  WriteFile(dead, "partial");
  if (!SetMark(dead, boot + " " + kTempName)) GTEST_SKIP() << "no user extended attributes here";
  const std::string command = "cd '" + dir.path() + "' && unshare -m sh -c 'mount -t tmpfs none " + c.hidden +
                              " && exec " + SYNMIR_BINARY + " src dst /S' >out.txt 2>&1";
  int status = std::system(command.c_str());
  const std::string out = ReadFile(dir / "out.txt");
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "new") << out;
  EXPECT_TRUE(Exists(dead)) << out;
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir / "dst"))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kTempName, "a.txt"}));
}

const HiddenCase kHiddenCases[] = {
    {"NoBootId", "/proc/sys/kernel/random"},
    {"NoProc", "/proc"},
};

INSTANTIATE_TEST_SUITE_P(Hidden, TempFilesWithoutProc, ::testing::ValuesIn(kHiddenCases),
                         [](const ::testing::TestParamInfo<HiddenCase>& info) {
                           return std::string(info.param.name);
                         });

// The directory `relative` below `base`, made (with `make`) and opened one
// component at a time: its whole path may be too long for one host call.
int OpenDeep(const std::string& base, const std::string& relative, bool make) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (fd >= 0 && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    if (make) mkdirat(fd, part.c_str(), 0755);
    int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    start = end + 1;
  }
  return fd;
}

// The names in the directory open as `fd` (which it closes).
std::vector<std::string> NamesIn(int fd) {
  std::vector<std::string> names;
  DIR* directory = fdopendir(fd);
  if (directory == nullptr) return names;
  while (struct dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(directory);
  return names;
}

// Removes `name` below the directory open as `parent`, at any depth.
void RemoveDeep(int parent, const std::string& name) {
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    int again = dup(fd);
    for (const std::string& child : NamesIn(fd)) RemoveDeep(again, child);
    close(again);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  } else {
    unlinkat(parent, name.c_str(), 0);
  }
}

// Every legal target has room for its temporary file: a name of the host's
// longest, and short names at the host's longest path, where a temporary
// name longer than the target's would not fit.
struct LongCase {
  const char* name;
  size_t pathLength;  // of the target, relative to the run's directory
  size_t nameLength;
};

void PrintTo(const LongCase& c, std::ostream* out) { *out << c.name; }

class TempRoom : public ::testing::TestWithParam<LongCase> {};

TEST_P(TempRoom, ALegalTargetIsCopied) {
  const LongCase& c = GetParam();
  TempDir dir;
  // Components of 200 bytes, then one that brings the directory to its length.
  const size_t directoryLength = c.pathLength - 1 - c.nameLength;  // "dst/...", no name
  std::string relative;
  while (4 + relative.size() + 201 + 1 < directoryLength) relative += std::string(200, 'd') + "/";
  relative += std::string(directoryLength - 4 - relative.size(), 'e');
  ASSERT_EQ(4 + relative.size(), directoryLength);
  const std::string name(c.nameLength, 'n');
  ASSERT_EQ(("dst/" + relative + "/" + name).size(), c.pathLength);
  {
    int source = OpenDeep(dir.path(), "src/" + relative, true);
    int dest = OpenDeep(dir.path(), "dst/" + relative, true);
    ASSERT_GE(source, 0) << strerror(errno);
    ASSERT_GE(dest, 0) << strerror(errno);
    int file = openat(source, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0) << strerror(errno);
    ASSERT_EQ(write(file, "data", 4), 4);
    close(file);
    close(source);
    close(dest);
  }
  e2e::RunResult run = e2e::RunSynmir(e2e::Words("src dst /S"), dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  int dest = OpenDeep(dir.path(), "dst/" + relative, false);
  ASSERT_GE(dest, 0);
  char buffer[8] = {};
  int file = openat(dest, name.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(file, 0) << "not copied: " << run.err;
  if (file >= 0) {
    EXPECT_EQ(read(file, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "data");
    close(file);
  }
  EXPECT_EQ(NamesIn(dest), std::vector<std::string>{name});
  int base = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  RemoveDeep(base, "src");
  RemoveDeep(base, "dst");
  close(base);
}

// A walk searches "directory\*.*", so a directory path leaves four bytes;
// the longest target path is the host's 4095.
const LongCase kLongCases[] = {
    {"LongestName", 300, 255},
    {"LongestNameNearPathLimit", 4095, 255},
    {"ShortNameNearPathLimit", 4093, 3},
    {"OneByteNameNearPathLimit", 4093, 1},
};

INSTANTIATE_TEST_SUITE_P(Targets, TempRoom, ::testing::ValuesIn(kLongCases),
                         [](const ::testing::TestParamInfo<LongCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
