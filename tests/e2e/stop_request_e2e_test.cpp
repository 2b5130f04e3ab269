// Stop requests and closed streams. A run asked to stop (SIGINT, SIGTERM,
// SIGHUP) in the middle of thousands of copies ends at its next safe point:
// killed by that signal, no temporary file left, every file placed whole and
// shown in the log, the log ending with the line that says the run stopped; a
// rerun completes. A console or standard output whose reader has gone kills
// nothing: the run goes on to its end and exits with its own code.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

using e2e::TempDir;

constexpr char kStoppedLine[] = "Interrupted: the run stopped before its end\n";

// Small files in directories before and after one of large files, so that a
// stop that comes once the first large file is placed finds copies in
// progress and many still to come.
std::map<std::string, std::string> SourceTree() {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 3000; ++i) {
    const std::string directory = (i < 1500 ? "a" : "z") + std::to_string(i % 3);
    files[directory + "/f" + std::to_string(i) + ".txt"] = std::string(100 + i % 900, (char)('a' + i % 26));
  }
  for (int i = 0; i < 6; ++i) files["m/b" + std::to_string(i) + ".bin"] = std::string((8 << 20) + i, (char)('0' + i));
  return files;
}

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  std::filesystem::remove_all(root);
  e2e::MakeDir(root);
  for (const auto& [path, contents] : files) e2e::WriteFile(root + "/" + path, contents);
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[std::filesystem::relative(entry.path(), root)] = e2e::ReadFile(entry.path());
  return files;
}

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The program in `cwd` with `arguments`, standard output to /dev/null,
// the console to `errPath` (or to `errFd` when that is not -1, likewise
// `outFd` for standard output).
pid_t Start(const std::vector<std::string>& arguments, const std::string& cwd, const char* jobs,
            const std::string& errPath, int outFd = -1, int errFd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("SYNMIR_JOBS", jobs, 1);
    std::vector<std::string> words = {SYNMIR_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_RDWR);
    const int err = errFd >= 0 ? errFd : errPath.empty() ? null : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct StopCase {
  const char* name;
  int signal;
  const char* jobs;  // SYNMIR_JOBS
  bool verbose;      // under /V every copy is shown, and none runs apart
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopRequests : public testing::TestWithParam<StopCase> {};

TEST_P(StopRequests, EndTheRunAtASafePointAsKilledByTheSignal) {
  const StopCase& c = GetParam();
  TempDir dir;
  const std::map<std::string, std::string> source = SourceTree();
  WriteTree(dir / "src", source);
  std::vector<std::string> arguments = {"src", "dst", "/S"};
  if (c.verbose) arguments.push_back("/V");

  const pid_t pid = Start(arguments, dir.path(), c.jobs, dir / "log");
  ASSERT_GT(pid, 0);
  // As soon as the first large file is placed under its name, the others
  // are being copied or wait.
  int status = 0;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!e2e::Exists(dir / "dst/m/b0.bin") && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(exited) << "the run ended before it was asked to stop";
  kill(pid, c.signal);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);

  const std::string log = e2e::ReadFile(dir / "log");
  EXPECT_EQ(log.rfind(e2e::kBanner, 0), 0u) << log.substr(0, 200);
  ASSERT_GE(log.size(), sizeof kStoppedLine);
  EXPECT_EQ(log.substr(log.size() - (sizeof kStoppedLine - 1)), kStoppedLine) << log.substr(log.size() - 300);
  // A copy abandoned at the stop is no failure.
  EXPECT_EQ(log.find("Error "), std::string::npos) << log.substr(log.find("Error "), 300);
  EXPECT_EQ(e2e::TempLeftovers(dir.path()), std::vector<std::string>{});

  // What a copy line names on its right, under /V.
  std::set<std::string> shown;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string left, mark, right;
    if (words >> left >> mark >> right && mark == "-+->") shown.insert(right);
  }
  const std::map<std::string, std::string> placed = ReadTree(dir / "dst");
  EXPECT_LT(placed.size(), source.size()) << "the stop came after the last copy";
  for (const auto& [path, contents] : placed) {
    auto original = source.find(path);
    ASSERT_NE(original, source.end()) << path;
    EXPECT_TRUE(original->second == contents) << path << " holds " << contents.size() << " bytes of "
                                               << original->second.size();
    if (c.verbose) {
      EXPECT_EQ(shown.count("dst\\" + Backslashed(path)), 1u) << path << " placed but not shown";
    }
  }

  e2e::RunResult rerun = e2e::RunSynmir(arguments, dir.path(), {{"SYNMIR_JOBS", c.jobs}});
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err.substr(0, 500);
  EXPECT_TRUE(ReadTree(dir / "dst") == source) << "the rerun left the trees apart";
  EXPECT_EQ(e2e::TempLeftovers(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequests,
                         testing::Values(StopCase{"InterruptShown", SIGINT, "1", true},
                                         StopCase{"HangUpShown", SIGHUP, "1", true},
                                         StopCase{"TerminateShownEightJobs", SIGTERM, "8", true},
                                         StopCase{"InterruptEightJobs", SIGINT, "8", false},
                                         StopCase{"TerminateEightJobs", SIGTERM, "8", false}),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The walk's own steps are safe points too: a tree removal that a stop
// request meets leaves the rest of the tree, for the rerun to remove.
TEST(StopRequestInARemoval, LeavesTheRestOfTheTree) {
  TempDir dir;
  WriteTree(dir / "src", {{"keep.txt", "kept"}});
  std::map<std::string, std::string> extra;
  for (int i = 0; i < 3000; ++i) extra["x/d" + std::to_string(i % 3) + "/f" + std::to_string(i)] = "extra";
  WriteTree(dir / "dst", extra);
  const std::vector<std::string> arguments = {"src", "dst", "/S", "/D", "/V"};
  const pid_t pid = Start(arguments, dir.path(), "1", dir / "log");
  ASSERT_GT(pid, 0);
  int status = 0;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (e2e::Exists(dir / "dst/x/d0/f0") && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(exited) << "the run ended before it was asked to stop";
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  const std::string log = e2e::ReadFile(dir / "log");
  ASSERT_GE(log.size(), sizeof kStoppedLine);
  EXPECT_EQ(log.substr(log.size() - (sizeof kStoppedLine - 1)), kStoppedLine) << log.substr(log.size() - 300);
  const size_t left = ReadTree(dir / "dst").size();
  EXPECT_GT(left, 1u) << "the removal went on to its end";
  EXPECT_LT(left, extra.size() + 1);

  e2e::RunResult rerun = e2e::RunSynmir(arguments, dir.path());
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err.substr(0, 500);
  EXPECT_TRUE(ReadTree(dir / "dst") == ReadTree(dir / "src"));
}

struct ClosedStreamCase {
  const char* command;
  bool closeOut;  // standard output a pipe without a reader
  bool closeErr;  // the console likewise
  int exitCode;   // as the run ends with both streams read
};

void PrintTo(const ClosedStreamCase& c, std::ostream* out) {
  *out << "\"" << c.command << "\"" << (c.closeOut ? " out" : "") << (c.closeErr ? " err" : "");
}

class ClosedStreams : public testing::TestWithParam<ClosedStreamCase> {};

// Writes to a pipe whose reader is gone fail (EPIPE) instead of killing the
// program by SIGPIPE; it writes nothing more there and ends as it would.
TEST_P(ClosedStreams, EndTheRunQuietlyWithItsOwnExitCode) {
  const ClosedStreamCase& c = GetParam();
  TempDir dir;
  // Enough lines under /V for many writes to the console.
  std::map<std::string, std::string> source;
  for (int i = 0; i < 400; ++i) source["s" + std::to_string(i % 4) + "/f" + std::to_string(i)] = "x";
  WriteTree(dir / "src", source);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  close(pipes[0]);
  const pid_t pid = Start(e2e::Words(c.command), dir.path(), "1", "", c.closeOut ? pipes[1] : -1,
                          c.closeErr ? pipes[1] : -1);
  close(pipes[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "");
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
  if (c.exitCode == 0 && std::string(c.command).rfind("src dst", 0) == 0) {
    EXPECT_TRUE(ReadTree(dir / "dst") == source) << "the run did not go on to its end";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedStreams,
                         testing::Values(ClosedStreamCase{"src dst /S /V", false, true, 0},
                                         ClosedStreamCase{"src dst /S /V", true, true, 0},
                                         ClosedStreamCase{"nosuch dst", false, true, 1},
                                         ClosedStreamCase{"--help", true, false, 0},
                                         ClosedStreamCase{"src dst /Y", true, true, 1}),
                         [](const testing::TestParamInfo<ClosedStreamCase>& info) {
                           std::string name;
                           for (char c : std::string(info.param.command))
                             if (isalnum((unsigned char)c)) name += c;
                           return name + (info.param.closeOut ? "_Out" : "") + (info.param.closeErr ? "_Err" : "");
                         });

}  // namespace
