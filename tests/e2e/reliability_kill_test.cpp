// Kill safety: a large sync killed with SIGKILL at a random moment. After
// each kill every file under a real name on either side is absent, its old
// version or the complete new one; a re-run then completes and the trees are
// equal, with no temporary file left behind. With many copy threads the tree
// holds thousands of files, so that copies are in flight when the kill comes.
// On random trees where most of the work is replacements and deletions, the
// links out of the trees lead to nothing a kill or a run changes, a search
// shows no temporary file that a kill left, and a re-run with one job
// leaves what a run to its end leaves.
//
// SYNMIR_KILL_TRIALS sets the number of trials (default 20).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "text_match.h"

namespace {

using e2e::TempDir;

struct FileSpec {
  std::string contents;
  time_t mtime;
};
using TreeSpec = std::map<std::string, FileSpec>;  // relative path -> file

std::string Bytes(std::mt19937& random, size_t size, char tag) {
  std::string text(size, tag);
  for (size_t i = 0; i < size; i += 61) text[i] = (char)('a' + random() % 26);
  return text;
}

// A source with `smallFiles` small files in nested directories and some of
// several MiB; a destination holding older versions of some, newer versions
// of others, and files of its own.
void MakeTrees(bool twoWay, int smallFiles, TreeSpec* source, TreeSpec* dest) {
  std::mt19937 random(12345);
  const time_t base = e2e::kBaseTime;
  for (int i = 0; i < smallFiles; ++i) {
    std::string path = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                       std::to_string(i) + ".txt";
    // Past the first few hundred, files are kept small: many, quickly made.
    const size_t spread = i < 300 ? 8000 : 1500;
    (*source)[path] = {Bytes(random, 100 + random() % spread, 'n'), base + 1000};
    if (i % 3 == 0) (*dest)[path] = {Bytes(random, 100 + random() % spread, 'o'), base};
    if (twoWay && i % 10 == 1) (*dest)[path] = {Bytes(random, 100 + random() % spread, 'd'), base + 5000};
    if (i % 11 == 0) (*dest)["d" + std::to_string(i % 7) + "/extra" + std::to_string(i)] = {"extra", base};
  }
  for (int i = 0; i < 4; ++i) {
    std::string path = "big/b" + std::to_string(i) + ".bin";
    (*source)[path] = {Bytes(random, (3 << 20) + i * 4099, 'B'), base + 1000};
    if (i % 2 == 0) (*dest)[path] = {Bytes(random, 1 << 20, 'O'), base};
  }
  if (!twoWay) (*dest)["gone/deep/x.txt"] = {"a tree the source does not hold", base};
}

// Random trees of `files` files where most of the work is replacements and
// deletions: the destination holds older versions of most of the source's
// files, files and whole trees of its own and, two-way, newer versions of
// some; two-way the source has trees of its own too. One file in a hundred
// is large, of every kind, so that kills land in the middle of copies.
void MakeChurnTrees(unsigned seed, bool twoWay, int files, TreeSpec* source, TreeSpec* dest) {
  std::mt19937 random(seed);
  const time_t base = e2e::kBaseTime;
  std::vector<std::string> dirs = {""};  // "" or "d1/d4/"
  for (int i = 0; i < 16; ++i) {
    const std::string& parent = dirs[random() % dirs.size()];
    if (std::count(parent.begin(), parent.end(), '/') < 3) dirs.push_back(parent + "d" + std::to_string(i) + "/");
  }
  auto some = [&](char tag) { return Bytes(random, 50 + random() % 2000, tag); };
  for (int i = 0; i < files; ++i) {
    const std::string path = dirs[random() % dirs.size()] + (i % 2 ? "f" : "F") + std::to_string(i);
    const size_t size = i % 100 == 7 ? (1 << 20) + random() % (2 << 20) : 50 + random() % 2000;
    (*source)[path] = {Bytes(random, size, 'n'), base + 1000 + 2 * (time_t)(random() % 100)};
    const unsigned kind = random() % 20;
    if (kind < 13) (*dest)[path] = {some('o'), base};  // replaced
    else if (kind < 15) (*dest)[path] = (*source)[path];  // alike
    else if (kind < 17 && twoWay) (*dest)[path] = {some('d'), base + 5000};  // copied back
    // else the source's alone: copied one way, deleted from the source two-way
  }
  for (int i = 0; i < files / 4; ++i) (*dest)[dirs[random() % dirs.size()] + "extra" + std::to_string(i)] = {some('x'), base};
  for (TreeSpec* side : {dest, twoWay ? source : nullptr})
    for (int tree = 0; side != nullptr && tree < 3; ++tree)
      for (int i = 0; i < 60; ++i)
        (*side)[(side == dest ? "theirs" : "ours") + std::to_string(tree) + "/s" + std::to_string(i % 4) + "/o" +
                std::to_string(i)] = {some('w'), base};
}

// Links out of the trees, on the written side: to a directory and to a file
// the source lacks, which go as extras, and one under a source file's name,
// which its copy replaces. None may change what it leads to.
const std::vector<std::pair<std::string, std::string>> kLinksOut = {
    {"away", "../outside"}, {"far.txt", "../outside/o.txt"}, {"linked.txt", "../outside/in/i.txt"}};

void WriteTree(const std::string& root, const TreeSpec& tree) {
  std::filesystem::remove_all(root);
  e2e::MakeDir(root);
  for (const auto& [path, file] : tree) e2e::WriteFile(root + "/" + path, file.contents, file.mtime);
}

// Every regular file below `root`, by relative path; links are not read.
std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (!entry.is_symlink() && entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), root)] = e2e::ReadFile(entry.path());
  return files;
}

bool IsTempName(const std::string& path) {
  return std::filesystem::path(path).filename().string().rfind(".~synmir-", 0) == 0;
}

pid_t Start(const std::vector<std::string>& arguments, const std::string& cwd, const char* jobs) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("SYNMIR_JOBS", jobs, 1);
    std::vector<std::string> words = {SYNMIR_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Trials() {
  const char* text = std::getenv("SYNMIR_KILL_TRIALS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 20;
}

struct KillCase {
  const char* name;
  bool twoWay;
  std::vector<std::string> switches;
  const char* jobs;  // SYNMIR_JOBS
  int smallFiles;
  // Random trees of this seed and the next two, in turn, with links out of
  // the trees; the fixed trees when 0.
  unsigned seed = 0;
  const char* rerunJobs = nullptr;  // SYNMIR_JOBS of the re-run; `jobs` when null
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KillSafety : public ::testing::TestWithParam<KillCase> {};

// The trees of a trial, and what a run to its end leaves.
struct TrialTrees {
  TreeSpec source, dest;
  bool linksOut = false;
  std::string laidOut, finished;  // the destination's listings
  std::vector<std::string> largeCopies;  // large files the run copies to the destination
};

// Waits until `path` names another file than the one of inode `before` (0:
// none), as a copy leaves it, or the program ends; false when it ended.
bool AwaitPlacement(pid_t pid, const std::string& path, ino_t before, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) return false;
    if (lstat(path.c_str(), &st) == 0 && st.st_ino != before) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

void LayOut(const std::string& root, const TrialTrees& trees) {
  WriteTree(root + "/src", trees.source);
  WriteTree(root + "/dst", trees.dest);
  if (trees.linksOut)
    for (const auto& [name, target] : kLinksOut) std::filesystem::create_symlink(target, root + "/dst/" + name);
}

TEST_P(KillSafety, AKilledSyncLosesNothingAndARerunCompletes) {
  const KillCase& c = GetParam();
  TempDir dir;
  const std::map<std::string, std::string> jobs = {{"SYNMIR_JOBS", c.jobs}};
  const std::map<std::string, std::string> rerunJobs = {{"SYNMIR_JOBS", c.rerunJobs ? c.rerunJobs : c.jobs}};
  std::vector<std::string> arguments = {"src", "dst"};
  arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
  std::vector<std::string> listing = arguments;
  listing.push_back("/L");
  if (std::find(listing.begin(), listing.end(), "/V") == listing.end()) listing.push_back("/V");
  // What the links lead to, which nothing may change.
  e2e::WriteFile(dir / "outside/o.txt", "outside the trees");
  e2e::WriteFile(dir / "outside/in/i.txt", "deeper outside the trees");
  const std::string outside = e2e::TreeSnapshot(dir / "outside");

  // Runs to their end: how long one takes, and what they leave.
  std::vector<TrialTrees> kinds(c.seed == 0 ? 1 : 3);
  std::chrono::steady_clock::duration duration{};
  for (size_t k = 0; k < kinds.size(); ++k) {
    TrialTrees& trees = kinds[k];
    if (c.seed == 0) {
      MakeTrees(c.twoWay, c.smallFiles, &trees.source, &trees.dest);
    } else {
      MakeChurnTrees(c.seed + (unsigned)k, c.twoWay, c.smallFiles, &trees.source, &trees.dest);
      trees.source["linked.txt"] = {"what replaces a link", e2e::kBaseTime + 1000};
      trees.linksOut = true;
      for (const auto& [path, file] : trees.source) {
        const auto target = trees.dest.find(path);
        if (file.contents.size() > (1 << 20) &&
            (target == trees.dest.end() ? !c.twoWay : target->second.mtime < file.mtime))
          trees.largeCopies.push_back(path);
      }
    }
    LayOut(dir.path(), trees);
    trees.laidOut = e2e::Listing(dir / "dst");
    auto started = std::chrono::steady_clock::now();
    e2e::RunResult clean = e2e::RunSynmir(arguments, dir.path(), jobs);
    if (k == 0) duration = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(clean.exitCode, 0) << "trees " << k << ": " << clean.err;
    trees.finished = e2e::Listing(dir / "dst");
    ASSERT_EQ(e2e::Listing(dir / "src"), trees.finished) << "trees " << k;
  }

  // Trials run until that many kills landed while the program ran. The
  // delays are drawn from a span that shrinks when a run ended before its
  // kill, so that a busy machine still gets its kills in.
  // The large trees take longer to lay out: half as many trials.
  const int trials = c.smallFiles > 300 ? (Trials() + 1) / 2 : Trials();
  int killedMidway = 0, attempts = 0, leftovers = 0, halfway = 0, atPlacements = 0;
  std::mt19937 random(2024);
  double span = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  for (; killedMidway < trials && attempts < 4 * trials; ++attempts) {
    const TrialTrees& trees = kinds[(size_t)attempts % kinds.size()];
    const TreeSpec& source = trees.source;
    const TreeSpec& dest = trees.dest;
    SCOPED_TRACE("attempt " + std::to_string(attempts) +
                 (c.seed ? ", trees of seed " + std::to_string(c.seed + (unsigned)attempts % kinds.size()) : ""));
    LayOut(dir.path(), trees);
    auto delay = std::chrono::nanoseconds(
        (long long)(std::uniform_real_distribution<double>(0.0, 1.0)(random) * span));
    // Every other kill of the random trees comes just as a large file takes
    // its place: a copy written under its own name would be caught half done.
    const bool placement = !trees.largeCopies.empty() && attempts % 2 == 1;
    const std::string watched =
        placement ? dir / ("dst/" + trees.largeCopies[random() % trees.largeCopies.size()]) : std::string();
    struct stat st;
    const ino_t before = placement && lstat(watched.c_str(), &st) == 0 ? st.st_ino : 0;
    pid_t pid = Start(arguments, dir.path(), c.jobs);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool running = true;
    if (placement) running = AwaitPlacement(pid, watched, before, &status);
    else std::this_thread::sleep_for(delay);
    if (running) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    if (WIFSIGNALED(status)) {
      ++killedMidway;
      atPlacements += placement;
    } else if (!placement) {
      span *= 0.6;
    }
    const std::string killedAt = e2e::Listing(dir / "dst");
    if (killedAt != trees.laidOut && killedAt != trees.finished) ++halfway;

    // Every file under a real name: absent, the old version or the new one.
    for (const char* side : {"src", "dst"}) {
      const TreeSpec& own = std::string(side) == "src" ? source : dest;
      const TreeSpec& other = std::string(side) == "src" ? dest : source;
      for (const auto& [path, contents] : ReadTree(dir / side)) {
        if (IsTempName(path)) {
          ++leftovers;
          continue;
        }
        auto old = own.find(path);
        auto copied = other.find(path);
        bool isOld = old != own.end() && old->second.contents == contents;
        bool isNew = copied != other.end() && copied->second.contents == contents;
        // One way, the source is only read.
        if (!c.twoWay && std::string(side) == "src") isNew = false;
        EXPECT_TRUE(isOld || isNew) << side << "/" << path << " holds " << contents.size()
                                    << " bytes that are neither version";
      }
    }
    // A link is there as it was, or gone.
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_symlink()) {
        const std::string path = entry.path().lexically_relative(dir.path());
        const std::pair<std::string, std::string> link = {path.substr(4), std::filesystem::read_symlink(entry.path())};
        EXPECT_TRUE(trees.linksOut && path.rfind("dst/", 0) == 0 &&
                    std::find(kLinksOut.begin(), kLinksOut.end(), link) != kLinksOut.end())
            << path << " is a link to " << link.second;
      }
    // Nothing outside the trees changed, and nothing was made beside them.
    EXPECT_EQ(e2e::TreeSnapshot(dir / "outside"), outside);
    std::set<std::string> top;
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) top.insert(entry.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"dst", "outside", "src"}));

    if (!c.twoWay) {
      std::map<std::string, std::string> before;
      for (const auto& [path, file] : source) before[path] = file.contents;
      EXPECT_EQ(ReadTree(dir / "src"), before) << "the source changed";
    }

    // No search shows what the kill left: a list-only run names no temporary
    // file, and changes nothing.
    const std::string killed = e2e::TreeSnapshot(dir.path());
    e2e::RunResult listed = e2e::RunSynmir(listing, dir.path(), {{"SYNMIR_JOBS", "1"}});
    EXPECT_FALSE(Has(listed.err + listed.out, ".~synmir-")) << listed.err;
    EXPECT_EQ(e2e::TreeSnapshot(dir.path()), killed) << "a list-only run changed the trees";

    e2e::RunResult rerun = e2e::RunSynmir(arguments, dir.path(), rerunJobs);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(e2e::Listing(dir / "dst"), trees.finished);
    EXPECT_EQ(e2e::Listing(dir / "src"), trees.finished);
    std::map<std::string, std::string> after = ReadTree(dir / "dst");
    EXPECT_EQ(after, ReadTree(dir / "src"));
    EXPECT_EQ(e2e::TempLeftovers(dir.path()), std::vector<std::string>{});
    if (HasFailure()) break;  // one trial's faults are enough to read
  }
  EXPECT_EQ(killedMidway, trials) << "kills that landed during the run, of " << attempts;
  std::printf("[ figures  ] %s: %d kill trials, %d killed mid-run (%d as a large file took its place), %d with "
              "the destination half done, %d temporary files left by kills (all removed by the re-run); one run "
              "takes %.0f ms\n",
              c.name, attempts, killedMidway, atPlacements, halfway, leftovers,
              std::chrono::duration<double, std::milli>(duration).count());
}

// The random trees' rows kill eight jobs and re-run with one.
INSTANTIATE_TEST_SUITE_P(
    Syncs, KillSafety,
    ::testing::Values(KillCase{"OneWayDelete", false, {"/S", "/D"}, "1", 300},
                      KillCase{"TwoWay", true, {"/E", "/S"}, "1", 300},
                      KillCase{"OneWayDeleteEightJobs", false, {"/S", "/D"}, "8", 3000},
                      KillCase{"TwoWayEightJobs", true, {"/E", "/S"}, "8", 3000},
                      KillCase{"ReplaceAndDeleteEightJobs", false, {"/S", "/D"}, "8", 1200, 31, "1"},
                      KillCase{"BothWaysReplaceAndDeleteEightJobs", true, {"/E", "/S", "/D"}, "8", 1200, 71, "1"}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
