// Trees on an SMB share as Linux desktops mount one: smbd on 127.0.0.1 and
// smbnetfs (FUSE over libsmbclient) on a temporary mount point. The share
// refuses to rename or remove an open file (EBUSY), loses a time stamp set
// on a file that is still open and written, keeps whole seconds, keeps no
// permission bit but the owner's write (read-only) and no user extended
// attributes, folds case, and when a rename over an existing name fails has
// already deleted that name (libsmbclient unlinks the target first).
//
// After every run: its exit status and summary, the trees on both sides
// (contents, modification times at two-second resolution, read-only) as seen
// through the mount and as the server's directory holds them, no temporary
// file anywhere, and every file that was there before either as it was or
// whole and new.
//
// What these cases caught when a copy was renamed into place while still
// open: each copy onto the share failed with "Opening destination file ...
// (Device or resource busy)" and left its temporary file behind, and where a
// target existed that rename had already deleted it ("share: a.txt is
// lost"); a rerun after a kill failed the same way, deleted the old versions
// and left the killed run's temporary file, which no mark could prove a dead
// run's (the share keeps no user attributes). Skipped where smbnetfs or smbd
// is missing or FUSE cannot mount for this user.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/smb_mount.h"

namespace {

using e2e::SmbMount;
using e2e::TempDir;

// A file as a tree's text gives it: contents, modification time as an
// offset from kBaseTime (a fraction gives nanoseconds), read-only.
struct FileState {
  std::string contents;
  double offset = 0;
  bool readOnly = false;
};

// "path contents +offset [r]" per line, or "path/" for a directory; a path
// with "-" before it (in a change) is removed.
std::map<std::string, FileState> ParseTree(const std::string& text) {
  std::map<std::string, FileState> tree;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string path, offset, flag;
    FileState state;
    if (!(words >> path)) continue;
    if (path[0] != '-' && path.back() != '/') {
      words >> state.contents >> offset >> flag;
      state.offset = std::stod(offset);
      state.readOnly = flag == "r";
    }
    tree[path] = state;
  }
  return tree;
}

// Through the mount, a time set right after a close can reach the server
// before the file's handle there is closed (FUSE releases a file after
// close(2) returns), and that close stamps it anew: until the server's own
// directory (`backing`) shows the time, it is set again.
void SetTimeThrough(const std::string& full, const std::string& backing, time_t whole, long nanoseconds) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    e2e::SetMtimeNs(full, whole, nanoseconds);
    struct stat info;
    if (backing.empty() || (stat(backing.c_str(), &info) == 0 && info.st_mtime == whole)) return;
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void Apply(const std::string& root, const std::string& changes, const std::string& backing = "") {
  for (const auto& [path, state] : ParseTree(changes)) {
    const std::string full = root + "/" + path;
    if (path[0] == '-') {
      std::filesystem::remove_all(root + "/" + path.substr(1));
    } else if (path.back() == '/') {
      e2e::MakeDir(full);
    } else {
      // A read-only file that changes becomes writable for it first.
      if (e2e::Exists(full)) chmod(full.c_str(), 0644);
      e2e::WriteFile(full, state.contents);
      const double seconds = (double)e2e::kBaseTime + state.offset;
      const time_t whole = (time_t)seconds;
      SetTimeThrough(full, backing.empty() ? "" : backing + "/" + path, whole,
                     (long)((seconds - (double)whole) * 1e9 + 0.5));
      // Read-only last: on the share a time set later clears it.
      if (state.readOnly) chmod(full.c_str(), 0444);
    }
  }
}

// The tree below `root` in the same text: times at the DOS two-second
// resolution (an odd offset shows as the even one below; the share keeps
// whole seconds, cut down), read-only from the mode where `modes` (the
// server's directory keeps it in Samba's record, its mode stays 0744).
std::string TreeText(const std::string& root, bool modes = true) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    struct stat info;
    if (lstat(it->path().c_str(), &info) != 0) {
      lines.push_back(relative + " (cannot stat)");
    } else if (S_ISDIR(info.st_mode)) {
      lines.push_back(relative + "/");
    } else {
      const long long even = (long long)info.st_mtime - ((long long)info.st_mtime % 2 + 2) % 2;
      std::string line = relative + " " + e2e::ReadFile(it->path()) + " +" +
                         std::to_string(even - (long long)e2e::kBaseTime);
      if (modes && (info.st_mode & S_IWUSR) == 0) line += " r";
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The expected text: offsets made even as TreeText shows them, lines sorted.
std::string Expected(const std::string& text, bool modes = true) {
  std::vector<std::string> lines;
  for (const auto& [path, state] : ParseTree(text)) {
    if (path.back() == '/') {
      lines.push_back(path);
      continue;
    }
    const long long seconds = (long long)((double)e2e::kBaseTime + state.offset) - (long long)e2e::kBaseTime;
    const long long even = seconds - ((seconds % 2) + 2) % 2;
    std::string line = path + " " + state.contents + " +" + std::to_string(even);
    if (modes && state.readOnly) line += " r";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string result;
  for (const std::string& line : lines) result += line + "\n";
  return result;
}

// Regular files below `root` by relative path, with their contents.
std::map<std::string, std::string> Contents(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files[std::filesystem::relative(it->path(), root)] = e2e::ReadFile(it->path());
  return files;
}

// Regular files below `root` by relative path, each as its size and a hash
// of its data: large files, shown short when they differ.
std::map<std::string, std::string> Fingerprints(const std::string& root) {
  std::map<std::string, std::string> prints;
  for (const auto& [path, contents] : Contents(root))
    prints[path] = std::to_string(contents.size()) + " bytes #" +
                   std::to_string(std::hash<std::string>{}(contents) % 1000000007);
  return prints;
}

// The number on the summary line that begins with `label`; -1 without one.
long SummaryCount(const std::string& console, const std::string& label) {
  const size_t at = console.find("\n" + label);
  if (at == std::string::npos) return -1;
  return std::atol(console.c_str() + at + 1 + label.size());
}

// A run's exit status and summary counts, to compare in one line.
std::string Outcome(int exitCode, long copied, long deleted, long errors) {
  return "exit " + std::to_string(exitCode) + ", copied " + std::to_string(copied) + ", deleted " +
         (deleted < 0 ? std::string("(no line)") : std::to_string(deleted)) + ", errors " +
         (errors < 0 ? std::string("(no line)") : std::to_string(errors));
}

std::string Outcome(const e2e::RunResult& run) {
  return Outcome(run.exitCode, SummaryCount(run.err, "# Files copied  :"),
                 SummaryCount(run.err, "# Files deleted :"), SummaryCount(run.err, "# Errors        :"));
}

bool IsTempName(const std::string& path) {
  return std::filesystem::path(path).filename().string().rfind(".~synmir-", 0) == 0;
}

// One share mounted for the whole suite: a server and a mount for each test
// would cost seconds each.
class SmbShare : public testing::Test {
 protected:
  static void SetUpTestSuite() { mount = new SmbMount; }
  static void TearDownTestSuite() {
    delete mount;
    mount = nullptr;
  }
  void SetUp() override {
    if (!mount->mounted()) GTEST_SKIP() << "no SMB share mounted through smbnetfs: " << mount->reason();
    static int serial = 0;
    name_ = "case" + std::to_string(++serial);
    e2e::MakeDir(local());
    e2e::MakeDir(share());
  }
  std::string local() const { return dir_ / "src"; }
  std::string share() const { return *mount / name_; }
  std::string backing() const { return mount->Backing(name_); }
  e2e::RunResult Sync(const std::string& switches) {
    return e2e::RunSynmir(e2e::Words("src Z:" + share() + " " + switches), dir_.path());
  }
  // Temporary files left on either side, as the mount and the server show them.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const std::string& root : {local(), share(), backing()})
      for (const std::string& path : e2e::TempLeftovers(root)) found.push_back(path);
    return found;
  }

  static SmbMount* mount;
  TempDir dir_;
  std::string name_;
};

SmbMount* SmbShare::mount = nullptr;

struct Pass {
  const char* localChanges;  // made before the run, as text of a tree
  const char* shareChanges;  // made through the mount
  const char* switches;
  long copied;
  long deleted;  // -1: no "# Files deleted" line (no /D)
};

struct ShareCase {
  const char* what;
  const char* both;  // laid on both sides first, the share's through the mount
  std::vector<Pass> passes;
  const char* local;  // the trees after the last pass
  const char* share;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.what; }

class SmbShareRuns : public SmbShare, public testing::WithParamInterface<ShareCase> {};

const char kTree[] =
    "a.txt one +0\n"
    "b.txt two +2\n"
    "sub/\n"
    "sub/c.txt three +4\n"
    "sub/d.txt four +6\n"
    "sub/deep/\n"
    "sub/deep/e.txt five +8\n"
    "sub/deep/f.txt six +10\n"
    "g.txt seven +12\n";

const ShareCase kShareCases[] = {
    {"a first copy fills the share", "",
     {{kTree, "", "/S", 7, -1}},
     kTree, kTree},
    {"a second run finds nothing to do (a time with nanoseconds too)", "",
     {{"a.txt one +1.75\n"
       "sub/\n"
       "sub/b.txt two +2\n",
       "", "/S", 2, -1},
      {"", "", "/S", 0, -1}},
     "a.txt one +1.75\nsub/\nsub/b.txt two +2\n", "a.txt one +0\nsub/\nsub/b.txt two +2\n"},
    {"five edits and a deletion replace the old versions and the extra under /S /D", kTree,
     {{"a.txt ONE +100\n"
       "sub/c.txt THREE +100\n"
       "sub/deep/e.txt FIVE +100\n"
       "sub/deep/f.txt SIX +100\n"
       "g.txt SEVEN +100\n"
       "-b.txt\n",
       "", "/S /D", 5, 1}},
     "a.txt ONE +100\nsub/\nsub/c.txt THREE +100\nsub/d.txt four +6\nsub/deep/\n"
     "sub/deep/e.txt FIVE +100\nsub/deep/f.txt SIX +100\ng.txt SEVEN +100\n",
     "a.txt ONE +100\nsub/\nsub/c.txt THREE +100\nsub/d.txt four +6\nsub/deep/\n"
     "sub/deep/e.txt FIVE +100\nsub/deep/f.txt SIX +100\ng.txt SEVEN +100\n"},
    {"an extra tree on the share goes under /S /D", "a.txt one +0\n",
     {{"", "old/\nold/x.txt gone +0\nold/in/\nold/in/y.txt gone +0\n", "/S /D", 0, 2}},
     "a.txt one +0\n", "a.txt one +0\n"},
    {"both ways under /E /S, with edits made on the share", kTree,
     {{"b.txt TWO +100\n",
       "a.txt ONE +100\nsub/deep/f.txt SIX +200\nnew.txt made +20\nsub/n.txt made +22\n",
       "/E /S", 5, -1}},
     "a.txt ONE +100\nb.txt TWO +100\nnew.txt made +20\nsub/\nsub/n.txt made +22\n"
     "sub/c.txt three +4\nsub/d.txt four +6\nsub/deep/\nsub/deep/e.txt five +8\n"
     "sub/deep/f.txt SIX +200\ng.txt seven +12\n",
     "a.txt ONE +100\nb.txt TWO +100\nnew.txt made +20\nsub/\nsub/n.txt made +22\n"
     "sub/c.txt three +4\nsub/d.txt four +6\nsub/deep/\nsub/deep/e.txt five +8\n"
     "sub/deep/f.txt SIX +200\ng.txt seven +12\n"},
    {"a read-only file stays read-only on the share; a read-only target is replaced",
     "old.txt old +0 r\n",
     {{"ro.txt data +0 r\nold.txt new +10\n", "", "/S", 2, -1}, {"", "", "/S", 0, -1}},
     "old.txt new +10\nro.txt data +0 r\n", "old.txt new +10\nro.txt data +0 r\n"},
};

TEST_P(SmbShareRuns, LeaveBothTreesWholeAndAsExpected) {
  const ShareCase& c = GetParam();
  Apply(local(), c.both);
  Apply(share(), c.both, backing());
  int number = 0;
  for (const Pass& pass : c.passes) {
    SCOPED_TRACE("run " + std::to_string(++number) + ": " + pass.switches);
    Apply(local(), pass.localChanges);
    Apply(share(), pass.shareChanges, backing());
    const auto localBefore = Contents(local()), shareBefore = Contents(share());
    const bool deletes = std::string(pass.switches).find("/D") != std::string::npos;

    e2e::RunResult run = Sync(pass.switches);
    EXPECT_EQ(Outcome(run), Outcome(0, pass.copied, pass.deleted, -1)) << run.err;
    EXPECT_EQ(testing::PrintToString(Leftovers()), "{}");

    // Every file there before: as it was, or whole with the other side's
    // contents; only /D takes away a file the source lacks.
    const auto localAfter = Contents(local()), shareAfter = Contents(share());
    for (const auto& [sides, before, after, other] :
         {std::tuple{"host", &localBefore, &localAfter, &shareBefore},
          std::tuple{"share", &shareBefore, &shareAfter, &localBefore}}) {
      for (const auto& [path, old] : *before) {
        auto now = after->find(path);
        if (now == after->end()) {
          EXPECT_TRUE(deletes && std::string(sides) == "share" && localBefore.count(path) == 0)
              << sides << ": " << path << " is lost";
          continue;
        }
        auto copy = other->find(path);
        EXPECT_TRUE(now->second == old || (copy != other->end() && now->second == copy->second))
            << sides << ": " << path << " holds neither version: " << now->second;
      }
    }
  }
  EXPECT_EQ(TreeText(local()), Expected(c.local));
  EXPECT_EQ(TreeText(share()), Expected(c.share));
  // The server's own directory: no cache of the mount's in between.
  EXPECT_EQ(TreeText(backing(), false), Expected(c.share, false));
  for (const auto& [path, state] : ParseTree(c.share)) {
    if (!state.readOnly) continue;
    const std::string attributes = mount->server().Info(name_ + "\\" + path, "attributes:");
    EXPECT_NE(attributes.find("R"), std::string::npos) << path << ": Samba's record " << attributes;
  }
}

INSTANTIATE_TEST_SUITE_P(Share, SmbShareRuns, testing::ValuesIn(kShareCases));

pid_t Start(const std::vector<std::string>& arguments, const std::string& cwd, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> words = {SYNMIR_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    FILE* out = std::fopen(log.c_str(), "w");
    if (out == nullptr || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(fileno(out), 1);
    dup2(fileno(out), 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The largest temporary file being written in `root`, in bytes.
long long GrowingCopy(const std::string& root) {
  long long largest = -1;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (IsTempName(it->path())) largest = std::max(largest, (long long)it->file_size(ec));
  return largest;
}

// Killed while a large file is on its way to the share, the run leaves every
// target as it was or whole; a run after it converges.
TEST_F(SmbShare, AKilledCopyLeavesTargetsWholeAndARerunConverges) {
  for (int i = 0; i < 3; ++i) {
    const std::string path = "big/b" + std::to_string(i) + ".bin";
    e2e::WriteFile(local() + "/" + path, std::string((size_t)(6 << 20) + (size_t)i * 4099, (char)('A' + i)),
                   e2e::kBaseTime + 100);
    // Old versions laid in the server's directory: quicker than through the mount.
    if (i < 2) e2e::WriteFile(backing() + "/" + path, std::string((size_t)(1 << 20), (char)('o' + i)));
  }
  e2e::WriteFile(backing() + "/keep.txt", "kept");
  const auto source = Fingerprints(local()), old = Fingerprints(backing());

  const std::string log = dir_ / "killed.log";
  pid_t pid = Start({"src", "Z:" + share(), "/S"}, dir_.path(), log);
  ASSERT_GT(pid, 0);
  // Until a copy is on its way (a megabyte of it written), or the run ends.
  bool ended = false;
  int status = 0;
  for (int wait = 0; wait < 6000 && !ended && GrowingCopy(backing()) < (1 << 20); ++wait) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    struct timespec pause = {0, 10 * 1000 * 1000};
    if (!ended) nanosleep(&pause, nullptr);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    std::printf("[ notice   ] the run ended before its kill:\n%s\n", e2e::ReadFile(log).c_str());
  }

  // Under every real name: the old version or the whole new one.
  const auto killed = Fingerprints(backing());
  for (const auto& [path, print] : killed) {
    if (IsTempName(path)) continue;
    auto before = old.find(path);
    auto copy = source.find(path);
    EXPECT_TRUE((before != old.end() && before->second == print) || (copy != source.end() && copy->second == print))
        << path << " holds " << print << ", neither version";
  }
  for (const auto& [path, print] : old) EXPECT_EQ(killed.count(path), 1u) << path << " is lost after the kill";
  EXPECT_EQ(Fingerprints(local()), source) << "the source changed";

  e2e::RunResult rerun = Sync("/S");
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_EQ(SummaryCount(rerun.err, "# Errors        :"), -1) << rerun.err;
  auto expected = source;
  expected["keep.txt"] = old.at("keep.txt");
  EXPECT_EQ(Fingerprints(backing()), expected);
  EXPECT_EQ(Fingerprints(share()), expected);
  for (const auto& [path, print] : source)
    EXPECT_EQ(e2e::Mtime(share() + "/" + path), e2e::kBaseTime + 100) << path;
  EXPECT_EQ(testing::PrintToString(Leftovers()), "{}");
}

struct Process {
  pid_t parent, group;
  char state;
  std::string name;
};

// Every process this user may see, by id.
std::map<pid_t, Process> Processes() {
  std::map<pid_t, Process> all;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return all;
  while (struct dirent* entry = readdir(proc)) {
    const pid_t pid = (pid_t)std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string stat = e2e::ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (name) state parent group ...": the name may hold blanks.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Process process;
    std::istringstream rest(stat.substr(close + 1));
    rest >> process.state >> process.parent >> process.group;
    process.name = stat.substr(open + 1, close - open - 1);
    all[pid] = process;
  }
  closedir(proc);
  return all;
}

bool Mounted(const std::string& point) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);)
    if (line.find(" " + point + " ") != std::string::npos) return true;
  return false;
}

// What the fixture starts it ends: the server, smbnetfs and their helpers
// gone and reaped (none left a zombie), the mount gone.
TEST(SmbMountFixture, LeavesNoProcessMountOrZombieBehind) {
  std::set<pid_t> groups;
  std::string point;
  {
    SmbMount mount;
    if (!mount.mounted()) GTEST_SKIP() << "no SMB share mounted through smbnetfs: " << mount.reason();
    e2e::WriteFile(mount / "f.txt", "through the mount");
    EXPECT_EQ(e2e::ReadFile(mount.Backing("f.txt")), "through the mount");
    point = std::filesystem::path(mount.path()).parent_path().parent_path();
    EXPECT_TRUE(Mounted(point)) << point;
    for (const auto& [pid, process] : Processes())
      if (process.parent == getpid()) groups.insert(process.group);
    EXPECT_EQ(groups.size(), 2u) << "smbd's group and smbnetfs's";
  }
  std::vector<std::string> left;
  for (const auto& [pid, process] : Processes())
    if (process.parent == getpid() || groups.count(process.group) != 0)
      left.push_back(std::to_string(pid) + " " + process.name + " " + process.state);
  EXPECT_EQ(testing::PrintToString(left), "{}");
  EXPECT_FALSE(Mounted(point)) << point;
}

}  // namespace
