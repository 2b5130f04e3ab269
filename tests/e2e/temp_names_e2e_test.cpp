// Copies' temporary names where the file system makes no unnamed files and
// keeps no extended attributes (the folding FUSE file system, as FAT, SMB and
// other FUSE file systems are): there every copy's temporary file is named,
// and only its name and its lock tell a live run's from a dead one's. Other
// runs over the same trees meet a stopped run's file, a killed run's, and
// names that prove no run; none is ever taken for a user's file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/folding_mount.h"
#include "text_match.h"

namespace {

using e2e::DosPath;
using e2e::Exists;
using e2e::FoldingMount;
using e2e::ReadFile;
using e2e::RunResult;
using e2e::TempDir;
using e2e::WriteFile;

constexpr char kTempPrefix[] = ".~synmir-";
// Big enough that a copy through the FUSE server is still under way when
// its temporary file is seen.
constexpr size_t kBigSize = size_t{300} << 20;
// Bounds on waiting for the background run, so that a hung one fails the
// test rather than the suite: none of them judges speed.
constexpr int kSeenWithinSeconds = 120;
constexpr int kEndsWithinSeconds = 900;

bool IsTempName(const std::string& name) { return name.rfind(kTempPrefix, 0) == 0; }

// The temporary names in directory `dir`, sorted.
std::vector<std::string> TempNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* directory = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(directory))
      if (IsTempName(entry->d_name)) names.push_back(entry->d_name);
    closedir(directory);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Removes everything in `dir` but temporary files.
void ClearAllButTemps(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (!IsTempName(entry.path().filename())) std::filesystem::remove_all(entry.path());
}

// A file of `size` bytes, none of them zero, so that no copy takes it for
// a sparse one.
void WriteBigFile(const std::string& path, size_t size) {
  e2e::MakeDir(std::filesystem::path(path).parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::vector<uint64_t> block((size_t{1} << 20) / sizeof(uint64_t));
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t written = 0; written < size; written += block.size() * sizeof(uint64_t)) {
    for (uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state | 0x0101010101010101ull;
    }
    const size_t chunk = std::min(size - written, block.size() * sizeof(uint64_t));
    ASSERT_EQ(std::fwrite(block.data(), 1, chunk, file), chunk);
  }
  ASSERT_EQ(std::fclose(file), 0);
  e2e::SetMtime(path, e2e::kBaseTime + 100);
}

bool SameContents(const std::string& a, const std::string& b) {
  FILE* one = std::fopen(a.c_str(), "rb");
  FILE* two = std::fopen(b.c_str(), "rb");
  bool same = one != nullptr && two != nullptr;
  std::vector<char> left(1 << 20), right(1 << 20);
  while (same) {
    const size_t got = std::fread(left.data(), 1, left.size(), one);
    same = std::fread(right.data(), 1, right.size(), two) == got &&
           std::equal(left.begin(), left.begin() + (long)got, right.begin());
    if (got == 0) break;
  }
  if (one != nullptr) std::fclose(one);
  if (two != nullptr) std::fclose(two);
  return same;
}

off_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The program run in the background, its output in a file. Whatever the
// test does, it is let go on and killed and reaped at the end, before the
// mount it writes into goes.
class Background {
 public:
  Background(const std::vector<std::string>& arguments, const std::string& cwd, const std::string& log)
      : log_(log) {
    pid_ = fork();
    if (pid_ != 0) return;
    std::vector<std::string> words = {SYNMIR_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ~Background() { Kill(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0 || ended_; }
  std::string output() const { return ReadFile(log_); }

  // True once it has ended (and been reaped).
  bool Ended() {
    if (pid_ > 0) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) Reaped(status);
    }
    return ended_;
  }
  // Stops it; false when it had ended before.
  bool Stop() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
    int status;
    if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    Reaped(status);
    return false;
  }
  void Continue() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }
  // Its exit status, waiting at most `seconds`; -1 when it was killed
  // (by the test, or here after the wait).
  int Wait(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!Ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended_) Kill();
    return exitCode_;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    int status;
    if (waitpid(pid_, &status, 0) == pid_) Reaped(status);
    pid_ = -1;
  }

 private:
  void Reaped(int status) {
    pid_ = -1;
    ended_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
};

// Waits until `run` has a temporary file in `dir` (a backing directory, not
// the mount: a look there takes no turn from the FUSE server) and stops it
// there. Empty when the run ended first or none appeared in time.
std::string StopAtItsTemp(Background* run, const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeenWithinSeconds);
  while (!run->Ended() && std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> names = TempNamesIn(dir);
    if (!names.empty()) {
      if (!run->Stop()) return std::string();
      // Still there when stopped: else the copy had just been put in place.
      return Exists(dir + "/" + names[0]) ? names[0] : std::string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::string();
}

// The process number that a temporary name carries: its first six digits.
long ProcessOfName(const std::string& name) {
  return std::strtol(name.substr(sizeof kTempPrefix - 1, 6).c_str(), nullptr, 16);
}

// One run over two trees in the mount, "tree" (which holds the temporary
// file of the run in the background) and "other". The run's source holds
// new.txt newer than its destination's, and the destination back.txt of
// its own, so that it writes into its destination always and into both
// sides under /E.
struct MeetCase {
  const char* name;
  bool fromTree;  // "tree other" rather than "other tree"
  const char* switches;
  int copied;
  int deleted;  // -1: the summary has no such line
  bool leftoverGoes;  // a dead run's file is removed (where there is one)
};

// Runs `c` with its files laid anew and checks what every case shares: the
// run's own work, counted and done, and no temporary file named in the
// console. Its callers check the temporary files that each tree holds.
void RunCase(const MeetCase& c, const FoldingMount& mount, const std::string& cwd) {
  const std::string from = c.fromTree ? "tree" : "other";
  const std::string to = c.fromTree ? "other" : "tree";
  ClearAllButTemps(mount / from);
  ClearAllButTemps(mount / to);
  WriteFile(mount / (from + "/new.txt"), "new", e2e::kBaseTime + 100);
  WriteFile(mount / (to + "/new.txt"), "old", e2e::kBaseTime);
  WriteFile(mount / (to + "/back.txt"), "back", e2e::kBaseTime + 100);
  RunResult run = e2e::RunSynmir(
      e2e::Words(DosPath(mount / from) + " " + DosPath(mount / to) + " " + c.switches + " /V"), cwd);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Has(run.out + run.err, kTempPrefix)) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : " + std::to_string(c.copied) + "\n")) << run.err;
  if (c.deleted >= 0) {
    EXPECT_TRUE(Has(run.err, "# Files deleted : " + std::to_string(c.deleted) + "\n")) << run.err;
  } else {
    EXPECT_FALSE(Has(run.err, "# Files deleted")) << run.err;
  }
  const bool listOnly = Has(c.switches, "/L");
  EXPECT_EQ(ReadFile(mount / (to + "/new.txt")), listOnly ? "old" : "new");
  const bool bothWays = Has(c.switches, "/E");
  EXPECT_EQ(Exists(mount / (from + "/back.txt")), bothWays && !listOnly) << run.err;
}

// Both directions, with deletions and in list mode, from the temporary
// file's tree and into it.
const MeetCase kMeetCases[] = {
    {"IntoItBothWays", false, "/E /S", 2, -1, true},
    {"IntoItDeletingExtras", false, "/S /D", 1, 1, true},
    {"IntoItListed", false, "/S /D /L", 1, 1, false},
    {"FromItDeletingExtras", true, "/S /D", 1, 1, false},
    {"FromItBothWays", true, "/E /S", 2, -1, true},
    {"FromItBothWaysListed", true, "/E /S /L", 2, -1, false},
};

// A run stopped in the middle of its copy is alive: its temporary file is
// left where it is, is not copied to the other tree, and counts for
// nothing, and a file elsewhere of its name is left too, since the name
// alone proves a live run. Let go on, the run puts a whole copy in place
// and leaves no temporary file; once it has ended, its name proves it dead.
TEST(TempNamesOnFuse, ALiveRunsFileIsLeftAloneAndItsCopyEndsWhole) {
  FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TempDir host;
  WriteBigFile(host / "feed/big.bin", kBigSize);
  e2e::MakeDir(mount / "tree");
  e2e::MakeDir(mount / "other");
  Background first({DosPath(host / "feed"), DosPath(mount / "tree"), "/S"}, host.path(), host / "first.log");
  ASSERT_TRUE(first.started());
  const pid_t firstPid = first.pid();
  const std::string temp = StopAtItsTemp(&first, mount.Backing("tree"));
  if (temp.empty()) GTEST_SKIP() << "the copy ended before it could be stopped with its temporary file";
  EXPECT_EQ(ProcessOfName(temp), (long)firstPid) << temp;
  const off_t stoppedSize = SizeOf(mount.Backing("tree/" + temp));
  // The same name elsewhere, with no lock: only its name speaks for it.
  WriteFile(mount / ("other/" + temp), "twin");

  for (const MeetCase& c : kMeetCases) {
    SCOPED_TRACE(c.name);
    RunCase(c, mount, host.path());
    EXPECT_EQ(TempNamesIn(mount.Backing("tree")), std::vector<std::string>{temp});
    EXPECT_EQ(SizeOf(mount.Backing("tree/" + temp)), stoppedSize);
    EXPECT_EQ(TempNamesIn(mount.Backing("other")), std::vector<std::string>{temp});
    EXPECT_EQ(ReadFile(mount.Backing("other/" + temp)), "twin");
  }

  first.Continue();
  EXPECT_EQ(first.Wait(kEndsWithinSeconds), 0) << first.output();
  EXPECT_TRUE(Has(first.output(), "# Files copied  : 1\n")) << first.output();
  EXPECT_TRUE(SameContents(host / "feed/big.bin", mount.Backing("tree/big.bin")));
  EXPECT_EQ(TempNamesIn(mount.Backing("tree")), std::vector<std::string>{});

  // Its process gone, the name proves the twin a dead run's file.
  std::filesystem::remove(mount / "tree/big.bin");
  RunCase({"IntoTheTwin", true, "/S", 1, -1, true}, mount, host.path());
  EXPECT_EQ(TempNamesIn(mount.Backing("other")), std::vector<std::string>{});
  EXPECT_EQ(TempNamesIn(mount.Backing("tree")), std::vector<std::string>{});
}

// A run killed in the middle of its copy leaves its temporary file, proven
// a dead run's by its name alone: it goes when a run writes into its
// directory, and stays under /L and on a side that is only read; it is
// never copied. A rerun of the killed copy puts it in place whole.
TEST(TempNamesOnFuse, AKilledRunsFileIsRemovedWhereARunWrites) {
  FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TempDir host;
  WriteBigFile(host / "feed/big.bin", kBigSize);
  e2e::MakeDir(mount / "tree");
  e2e::MakeDir(mount / "other");
  const std::vector<std::string> copy = {DosPath(host / "feed"), DosPath(mount / "tree"), "/S"};
  std::string temp;
  {
    Background first(copy, host.path(), host / "first.log");
    ASSERT_TRUE(first.started());
    temp = StopAtItsTemp(&first, mount.Backing("tree"));
    if (temp.empty()) GTEST_SKIP() << "the copy ended before it could be stopped with its temporary file";
    first.Kill();
  }
  const std::string leftover = mount.Backing("tree/" + temp);
  ASSERT_TRUE(Exists(leftover));
  // The same file again after each case that removed it.
  const std::string kept = mount.Backing("kept");
  ASSERT_EQ(link(leftover.c_str(), kept.c_str()), 0);
  auto restore = [&] { return Exists(leftover) || link(kept.c_str(), leftover.c_str()) == 0; };
  const off_t leftSize = SizeOf(leftover);

  for (const MeetCase& c : kMeetCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(restore());
    RunCase(c, mount, host.path());
    EXPECT_EQ(Exists(leftover), !c.leftoverGoes);
    if (!c.leftoverGoes) {
      EXPECT_EQ(SizeOf(leftover), leftSize);
    }
    EXPECT_EQ(TempNamesIn(mount.Backing("other")), std::vector<std::string>{});
  }

  ASSERT_TRUE(restore());
  ClearAllButTemps(mount / "tree");
  RunResult rerun = e2e::RunSynmir(copy, host.path());
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_TRUE(Has(rerun.err, "# Files copied  : 1\n")) << rerun.err;
  EXPECT_TRUE(SameContents(host / "feed/big.bin", mount.Backing("tree/big.bin")));
  EXPECT_EQ(TempNamesIn(mount.Backing("tree")), std::vector<std::string>{});
}

// Names that prove no run of this boot and namespace: no process number;
// one past any process number; init's number with checks that do not hold.
// They are neither copied nor deleted, whatever the run: held by the source
// alone, by both (the source's newer and longer), or by the destination alone.
const char* const kUnprovenNames[] = {
    ".~synmir-00000000deadbeef.tmp",
    ".~synmir-fffffe0000000000.tmp",
    ".~synmir-000001abcdef0000.tmp",
};

struct Holding {
  const char* directory;  // on both sides
  const char* source;     // the contents there, or nullptr for none
  const char* dest;
};

const Holding kHoldings[] = {
    {"forth", "partial copy of a source", nullptr},
    {"both", "partial copy of a source", "older partial"},
    {"back", nullptr, "older partial"},
};

struct UnprovenCase {
  const char* name;
  const char* switches;
  int copied;
  int deleted;
};

void PrintTo(const UnprovenCase& c, std::ostream* out) { *out << c.name; }

class UnprovenTempNamesOnFuse : public ::testing::TestWithParam<UnprovenCase> {};

TEST_P(UnprovenTempNamesOnFuse, AreNeitherCopiedNorDeleted) {
  const UnprovenCase& c = GetParam();
  FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  WriteFile(mount / "src/new.txt", "new", e2e::kBaseTime + 100);
  WriteFile(mount / "dst/new.txt", "old", e2e::kBaseTime);
  WriteFile(mount / "dst/back.txt", "back", e2e::kBaseTime + 100);
  for (const Holding& h : kHoldings) {
    e2e::MakeDir(mount / (std::string("src/") + h.directory));
    e2e::MakeDir(mount / (std::string("dst/") + h.directory));
    for (const char* name : kUnprovenNames) {
      const std::string path = std::string(h.directory) + "/" + name;
      if (h.source != nullptr) WriteFile(mount / ("src/" + path), h.source, e2e::kBaseTime + 100);
      if (h.dest != nullptr) WriteFile(mount / ("dst/" + path), h.dest, e2e::kBaseTime);
    }
  }
  TempDir host;
  RunResult run = e2e::RunSynmir(
      e2e::Words(DosPath(mount / "src") + " " + DosPath(mount / "dst") + " " + c.switches + " /V"), host.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // /V shows each where it lies, and says nothing else of them.
  size_t shown = 0;
  std::istringstream lines(run.out + run.err);
  for (std::string line; std::getline(lines, line);) {
    if (!Has(line, kTempPrefix)) continue;
    EXPECT_TRUE(Has(line, " was left by an interrupted run")) << line;
    ++shown;
  }
  EXPECT_EQ(shown, 4 * std::size(kUnprovenNames)) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : " + std::to_string(c.copied) + "\n")) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files deleted : " + std::to_string(c.deleted) + "\n")) << run.err;
  EXPECT_EQ(ReadFile(mount / "dst/new.txt"), "new");
  std::vector<std::string> all(std::begin(kUnprovenNames), std::end(kUnprovenNames));
  std::sort(all.begin(), all.end());
  for (const Holding& h : kHoldings) {
    for (const auto& [side, contents] : {std::pair{"src", h.source}, std::pair{"dst", h.dest}}) {
      const std::string dir = mount.Backing(std::string(side) + "/" + h.directory);
      SCOPED_TRACE(dir);
      EXPECT_EQ(TempNamesIn(dir), contents != nullptr ? all : std::vector<std::string>{});
      if (contents == nullptr) continue;
      for (const char* name : kUnprovenNames) EXPECT_EQ(ReadFile(dir + "/" + name), contents) << name;
    }
  }
}

const UnprovenCase kUnprovenCases[] = {
    {"OneWayDeletingExtras", "/S /D", 1, 1},
    // Both ways, a deletion wins over a copy back: back.txt goes.
    {"BothWaysDeletingExtras", "/E /S /D", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Runs, UnprovenTempNamesOnFuse, ::testing::ValuesIn(kUnprovenCases),
                         [](const ::testing::TestParamInfo<UnprovenCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
