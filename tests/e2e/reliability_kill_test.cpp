// Kill safety: a large sync killed with SIGKILL at a random moment. After
// each kill every file under a real name on either side is absent, its old
// version or the complete new one; a re-run then completes and the trees are
// equal, with no temporary file left behind. With many copy threads the tree
// holds thousands of files, so that copies are in flight when the kill comes;
// one such tree is mostly older versions to replace and files to delete,
// which the threads then replace and delete.
//
// SYNMIR_KILL_TRIALS sets the number of trials (default 20).
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
// of others, and files of its own. With `changes`, the destination holds an
// older version of two files in three and a file of its own beside one in
// four: a run that mostly replaces and deletes.
void MakeTrees(bool twoWay, bool changes, int smallFiles, TreeSpec* source, TreeSpec* dest) {
  std::mt19937 random(12345);
  const time_t base = e2e::kBaseTime;
  for (int i = 0; i < smallFiles; ++i) {
    std::string path = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" +
                       std::to_string(i) + ".txt";
    // Past the first few hundred, files are kept small: many, quickly made.
    const size_t spread = i < 300 ? 8000 : 1500;
    (*source)[path] = {Bytes(random, 100 + random() % spread, 'n'), base + 1000};
    if (i % 3 == 0 || (changes && i % 3 == 1)) (*dest)[path] = {Bytes(random, 100 + random() % spread, 'o'), base};
    if (twoWay && i % 10 == 1) (*dest)[path] = {Bytes(random, 100 + random() % spread, 'd'), base + 5000};
    if (i % 11 == 0 || (changes && i % 4 == 0))
      (*dest)["d" + std::to_string(i % 7) + "/extra" + std::to_string(i)] = {"extra", base};
  }
  for (int i = 0; i < 4; ++i) {
    std::string path = "big/b" + std::to_string(i) + ".bin";
    (*source)[path] = {Bytes(random, (3 << 20) + i * 4099, 'B'), base + 1000};
    if (i % 2 == 0) (*dest)[path] = {Bytes(random, 1 << 20, 'O'), base};
  }
  if (!twoWay) (*dest)["gone/deep/x.txt"] = {"a tree the source does not hold", base};
}

void WriteTree(const std::string& root, const TreeSpec& tree) {
  std::filesystem::remove_all(root);
  e2e::MakeDir(root);
  for (const auto& [path, file] : tree) e2e::WriteFile(root + "/" + path, file.contents, file.mtime);
}

// Every regular file below `root`, by relative path.
std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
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
  bool changes = false;  // mostly replacements and deletions (MakeTrees)
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KillSafety : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillSafety, AKilledSyncLosesNothingAndARerunCompletes) {
  const KillCase& c = GetParam();
  TempDir dir;
  TreeSpec source, dest;
  MakeTrees(c.twoWay, c.changes, c.smallFiles, &source, &dest);
  const std::map<std::string, std::string> jobs = {{"SYNMIR_JOBS", c.jobs}};
  std::vector<std::string> arguments = {"src", "dst"};
  arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());

  // A run to its end: how long one takes, and what it leaves.
  WriteTree(dir / "src", source);
  WriteTree(dir / "dst", dest);
  auto started = std::chrono::steady_clock::now();
  e2e::RunResult clean = e2e::RunSynmir(arguments, dir.path(), jobs);
  const auto duration = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  const std::string finished = e2e::Listing(dir / "dst");
  ASSERT_EQ(e2e::Listing(dir / "src"), finished);

  // Trials run until that many kills landed while the program ran. The
  // delays are drawn from a span that shrinks when a run ended before its
  // kill, so that a busy machine still gets its kills in.
  // The large trees take longer to lay out: half as many trials.
  const int trials = c.smallFiles > 300 ? (Trials() + 1) / 2 : Trials();
  int killedMidway = 0, attempts = 0, leftovers = 0;
  std::mt19937 random(2024);
  double span = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  for (; killedMidway < trials && attempts < 4 * trials; ++attempts) {
    SCOPED_TRACE("attempt " + std::to_string(attempts));
    WriteTree(dir / "src", source);
    WriteTree(dir / "dst", dest);
    auto delay = std::chrono::nanoseconds(
        (long long)(std::uniform_real_distribution<double>(0.0, 1.0)(random) * span));
    pid_t pid = Start(arguments, dir.path(), c.jobs);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
      ++killedMidway;
    else
      span *= 0.6;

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

    if (!c.twoWay) {
      std::map<std::string, std::string> before;
      for (const auto& [path, file] : source) before[path] = file.contents;
      EXPECT_EQ(ReadTree(dir / "src"), before) << "the source changed";
    }

    e2e::RunResult rerun = e2e::RunSynmir(arguments, dir.path(), jobs);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_EQ(e2e::Listing(dir / "dst"), finished);
    EXPECT_EQ(e2e::Listing(dir / "src"), finished);
    std::map<std::string, std::string> after = ReadTree(dir / "dst");
    EXPECT_EQ(after, ReadTree(dir / "src"));
    for (const auto& [path, contents] : after) EXPECT_FALSE(IsTempName(path)) << path << " stays";
  }
  EXPECT_EQ(killedMidway, trials) << "kills that landed during the run, of " << attempts;
  std::printf("[ figures  ] %s: %d kill trials, %d killed mid-run, %d temporary files left by kills "
              "(all removed by the re-run); one run takes %.0f ms\n",
              c.name, attempts, killedMidway, leftovers,
              std::chrono::duration<double, std::milli>(duration).count());
}

INSTANTIATE_TEST_SUITE_P(Syncs, KillSafety,
                         ::testing::Values(KillCase{"OneWayDelete", false, {"/S", "/D"}, "1", 300},
                                           KillCase{"TwoWay", true, {"/E", "/S"}, "1", 300},
                                           KillCase{"OneWayDeleteEightJobs", false, {"/S", "/D"}, "8", 3000},
                                           KillCase{"TwoWayEightJobs", true, {"/E", "/S"}, "8", 3000},
                                           KillCase{"ReplaceAndDeleteEightJobs", false, {"/S", "/D"}, "8", 3000, true}),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
