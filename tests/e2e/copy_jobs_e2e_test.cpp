// The number of copy threads (SYNMIR_JOBS) changes nothing a run does: the
// same command over identical trees, once with one thread and once with
// eight, leaves the same standard output, console text and exit code, and
// trees alike to the byte (names, kinds, data, modes, owners, modification
// times to the nanosecond, user extended attributes), with no temporary file.
// The trees are random but seeded; a failure names its seed.
#include <fcntl.h>
#include <sched.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "text_match.h"

namespace {

using e2e::TempDir;

// ---- The trees, as a plan that can be laid out any number of times.

struct PlannedFile {
  std::string path;  // relative to the trial's directory: "src/a/b.txt"
  std::string data;
  time_t seconds;
  long nanoseconds;
  mode_t mode;
  std::string note;  // a user extended attribute, or empty
};

struct Plan {
  std::vector<std::string> dirs;                  // made in this order
  std::map<std::string, mode_t> dirModes;         // applied last, deepest first
  std::vector<PlannedFile> files;
  std::vector<std::pair<std::string, std::string>> links;  // path -> target
};

std::string Data(std::mt19937& random, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = (char)('a' + random() % 26);
  return data;
}

// Mostly small files, some of tens of KiB, a few of a few hundred.
size_t DrawSize(std::mt19937& random) {
  const unsigned kind = random() % 100;
  if (kind < 8) return 0;
  if (kind < 70) return 1 + random() % 4096;
  if (kind < 95) return 4096 + random() % 40960;
  return 100000 + random() % 200000;
}

// A source of a few hundred files over nested directories, and a destination
// that holds older, newer and equal versions of some of them, files and a
// tree of its own, a read-only directory, and pairs the engine refuses: a
// file against a directory, and a link to a directory on the written side.
Plan MakePlan(unsigned seed, bool unreadableSource) {
  std::mt19937 random(seed);
  Plan plan;
  const char* const kDirNames[] = {"docs", "Mixed", ".hidden", "a b", "sub", "Data.d"};
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 14; ++i) {
    const std::string& parent = dirs[random() % dirs.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
    dirs.push_back(parent + "/" + kDirNames[random() % 6] + std::to_string(i));
  }
  for (const std::string& dir : dirs) plan.dirs.push_back("src" + dir);
  plan.dirs.push_back("dst");
  const char* const kNames[] = {"f%d.txt", ".dot%d", "Upper%d.TXT", "n%d.dat", "x%d.tar.gz", "noext%d"};
  const time_t base = e2e::kBaseTime;
  for (int i = 0; i < 260; ++i) {
    const std::string dir = dirs[random() % dirs.size()];
    char name[32];
    std::snprintf(name, sizeof name, kNames[random() % 6], i);
    const std::string rel = dir + "/" + name;
    PlannedFile file{"src" + rel, Data(random, DrawSize(random)), base + 2 * (time_t)(random() % 500),
                     (long)(random() % 1000000000), random() % 8 == 0 ? 0444u : 0644u, ""};
    if (random() % 10 == 0) file.mode = 0640;
    if (random() % 8 == 0) file.note = "note " + std::to_string(i);
    plan.files.push_back(file);
    // The destination's side of the pair.
    const unsigned kind = random() % 10;
    if (kind >= 4) continue;  // absent: a copy to a new file
    PlannedFile target = file;
    target.path = "dst" + rel;
    target.note.clear();
    target.mode = 0644;
    if (kind == 0) {  // older
      target.data = Data(random, DrawSize(random));
      target.seconds -= 100;
    } else if (kind == 1) {  // newer
      target.data = Data(random, DrawSize(random));
      target.seconds += 100;
    } else if (kind == 2) {  // the same stamp and size, other bytes: alike
      for (char& c : target.data) c = (char)(c == 'z' ? 'a' : c + 1);
    } else {  // the same stamp, another size
      target.data += "longer";
    }
    plan.files.push_back(target);
  }
  // Every directory of the source that holds a pair exists on the other
  // side; some of the rest do not.
  for (size_t i = 1; i < dirs.size(); ++i)
    if (random() % 2 == 0) plan.dirs.push_back("dst" + dirs[i]);
  std::sort(plan.dirs.begin(), plan.dirs.end());
  for (int i = 0; i < 12; ++i)
    plan.files.push_back({"dst/" + std::string(i % 3 == 0 ? "own/" : "") + "extra" + std::to_string(i) + ".txt",
                          Data(random, random() % 3000), base + 2 * i, 0, 0644, i % 4 == 0 ? "own" : ""});
  plan.dirs.push_back("dst/own");

  // A tree the destination lacks: its directories are made as the copies go.
  for (int i = 0; i < 24; ++i) {
    const std::string dir = "src/fresh" + std::string(i % 3 == 0 ? "" : "/deeper") + (i % 3 == 2 ? "/deepest" : "");
    plan.dirs.push_back(dir);
    plan.files.push_back({dir + "/new" + std::to_string(i) + ".txt", Data(random, DrawSize(random)),
                          base + 2 * i, (long)(random() % 1000000000), i % 5 == 0 ? 0444u : 0644u,
                          i % 4 == 0 ? "fresh" : ""});
  }

  // A read-only destination directory with a target to replace and one to
  // make.
  plan.dirs.push_back("src/locked");
  plan.dirs.push_back("dst/locked");
  plan.files.push_back({"src/locked/r.txt", "new, into a read-only directory", base + 400, 5, 0644, ""});
  plan.files.push_back({"src/locked/n.txt", "made in a read-only directory", base, 7, 0644, ""});
  plan.files.push_back({"dst/locked/r.txt", "old", base, 0, 0644, ""});
  plan.dirModes["dst/locked"] = 0555;

  // A file against a directory, both ways.
  plan.files.push_back({"src/clash1.txt", "a file where the destination has a directory", base, 0, 0644, ""});
  plan.dirs.push_back("dst/clash1.txt");
  plan.files.push_back({"dst/clash1.txt/inner.txt", "inside", base, 0, 0644, ""});
  plan.dirs.push_back("src/clash2");
  plan.files.push_back({"src/clash2/inner.txt", "inside", base, 0, 0644, ""});
  plan.files.push_back({"dst/clash2", "a file where the source has a directory", base, 0, 0644, ""});

  // Links: followed on the side only read, a dangling one skipped, one to a
  // directory on the written side reported.
  plan.dirs.push_back("outside");
  plan.files.push_back({"outside/o.txt", "outside the trees", base, 0, 0644, ""});
  plan.links.push_back({"src/link.txt", "link-target.txt"});
  plan.files.push_back({"src/link-target.txt", "what the link shows", base + 20, 0, 0644, ""});
  plan.links.push_back({"src/dangling.txt", "nowhere"});
  plan.dirs.push_back("src/linked");
  plan.files.push_back({"src/linked/l.txt", "through a link", base, 0, 0644, ""});
  plan.links.push_back({"dst/linked", "../outside"});

  if (unreadableSource) {
    plan.files.push_back({"src/secret.txt", "no read right", base + 40, 0, 0000, ""});
    plan.files.push_back({"src/docs-after-secret.txt", "copied all the same", base + 40, 0, 0644, ""});
  }
  std::sort(plan.dirs.begin(), plan.dirs.end());
  plan.dirs.erase(std::unique(plan.dirs.begin(), plan.dirs.end()), plan.dirs.end());
  return plan;
}

void LayOut(const Plan& plan, const std::string& root) {
  for (const std::string& dir : plan.dirs) e2e::MakeDir(root + "/" + dir);
  for (const PlannedFile& file : plan.files) {
    const std::string path = root + "/" + file.path;
    e2e::WriteFile(path, file.data);
    // The note before the mode: a read-only file takes none from its owner.
    if (!file.note.empty()) setxattr(path.c_str(), "user.note", file.note.data(), file.note.size(), 0);
    chmod(path.c_str(), file.mode);
    e2e::SetMtimeNs(path, file.seconds, file.nanoseconds);
  }
  for (const auto& [path, target] : plan.links)
    std::filesystem::create_directory_symlink(target, root + "/" + path);
  // Directories carry notes too.
  for (size_t i = 0; i < plan.dirs.size(); i += 4) setxattr((root + "/" + plan.dirs[i]).c_str(), "user.note", "d", 1, 0);
  for (auto it = plan.dirModes.rbegin(); it != plan.dirModes.rend(); ++it)
    chmod((root + "/" + it->first).c_str(), it->second);
}

// ---- What a run leaves.

struct Outcome {
  e2e::RunResult run;
  std::string trees;
  std::vector<std::string> leftovers;
};

Outcome RunWithJobs(const Plan& plan, const std::vector<std::string>& arguments, const char* jobs) {
  TempDir dir;
  LayOut(plan, dir.path());
  Outcome outcome;
  outcome.run = e2e::RunSynmir(arguments, dir.path(), {{"SYNMIR_JOBS", jobs}});
  outcome.trees = e2e::TreeSnapshot(dir.path());
  outcome.leftovers = e2e::TempLeftovers(dir.path());
  return outcome;
}

TEST(CopyJobs, ManyCopyThreadsRunAsOne) {
  const std::vector<std::vector<std::string>> switchSets = {
      {"src", "dst", "/S"},
      {"src", "dst", "/S", "/D"},
      {"src", "dst", "/S", "/E"},
      {"src", "dst", "/S", "/E", "/D"},
      {"src", "dst", "/S", "/N"},
      {"src", "dst", "/S", "/U"},
      {"src", "dst", "/S", "/D", "/Q"},
      // Verbose runs copy each file in turn; they must still agree.
      {"src", "dst", "/S", "/V"},
      {"src\\*.txt", "dst", "/S"},
  };
  // Root reads every file: the unreadable source tells only as another user.
  const bool unreadableSource = geteuid() != 0;
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const Plan plan = MakePlan(seed, unreadableSource);
    for (const std::vector<std::string>& arguments : switchSets) {
      std::string command;
      for (const std::string& word : arguments) command += " " + word;
      SCOPED_TRACE("seed " + std::to_string(seed) + ":" + command);
      const Outcome one = RunWithJobs(plan, arguments, "1");
      const Outcome many = RunWithJobs(plan, arguments, "8");
      // The trees are refused pairs and links: every run has errors to tell.
      EXPECT_GT(one.run.exitCode, 0) << one.run.err;
      EXPECT_EQ(many.run.exitCode, one.run.exitCode);
      EXPECT_EQ(many.run.out, one.run.out);
      EXPECT_EQ(many.run.err, one.run.err);
      EXPECT_EQ(many.trees, one.trees);
      EXPECT_EQ(one.leftovers, std::vector<std::string>());
      EXPECT_EQ(many.leftovers, std::vector<std::string>());
      if (HasFailure()) return;  // one seed's differences are enough to read
    }
  }
}

// ---- A full disk.

// A file system of 1 MiB at `mountPoint`, made in a mount namespace of its
// own so that an unprivileged user may make one: a child process holds the
// namespace, and the file system is reached through its view of the tree
// (/proc/<child>/root). Where no user namespace may be made, root mounts it
// here.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& mountPoint) : mountPoint_(mountPoint) {
    e2e::MakeDir(mountPoint);
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
    // Made before the fork: the child only makes system calls.
    const std::string uidMap = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
    const std::string gidMap = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(hold[1]);
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !Put("/proc/self/setgroups", "deny") ||
          !Put("/proc/self/uid_map", uidMap) || !Put("/proc/self/gid_map", gidMap) ||
          mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
        _exit(1);
      char byte = 'k';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      ssize_t ignored = read(hold[0], &byte, 1);  // until the parent lets go
      (void)ignored;
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char byte;
    if (child_ > 0 && read(ready[0], &byte, 1) == 1) {
      view_ = "/proc/" + std::to_string(child_) + "/root";
    } else if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") == 0) {
      mountedHere_ = true;
    } else {
      why_ = "neither a user namespace nor a mount (" + std::string(strerror(errno)) + ") is allowed here";
    }
    close(ready[0]);
    // The child's view may be closed to this process.
    struct statfs where;
    if (why_.empty() && (statfs(Reach(mountPoint).c_str(), &where) != 0 || where.f_type != TMPFS_MAGIC))
      why_ = "the small file system cannot be reached here";
  }
  ~SmallFileSystem() {
    if (hold_ >= 0) close(hold_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
    if (mountedHere_) umount2(mountPoint_.c_str(), MNT_DETACH);
  }
  // Empty when the file system is there; else why not.
  const std::string& why() const { return why_; }
  // `path` as this process reaches it with the file system in place.
  std::string Reach(const std::string& path) const { return view_ + path; }

 private:
  static bool Put(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool done = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (fd >= 0) close(fd);
    return done;
  }
  std::string mountPoint_, view_, why_;
  pid_t child_ = -1;
  int hold_ = -1;
  bool mountedHere_ = false;
};

// Old targets on a small disk, and copies of which some fit and some never
// do, the new files beside them and the replacements running apart, and
// under /D deletions too: every failure is reported, every old target stays
// whole, and the run is the one a single thread makes.
TEST(CopyJobs, AFullDiskUnderManyCopyThreadsRunsAsUnderOne) {
  TempDir dir;
  SmallFileSystem disk(dir / "full");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const std::string root = disk.Reach(dir.path());
  std::mt19937 random(7);
  // 500 KiB of old targets and 60 KiB of files only the destination holds;
  // of the 464 KiB left, the new files and the replacements that fit take
  // 230 KiB and no 700 KiB version ever fits, whatever runs beside it.
  std::map<std::string, std::string> olds, news, own;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.txt", i);
    news[std::string(i % 2 == 0 ? "" : "sub/") + name] = Data(random, 10 * 1024);
  }
  for (const char* name : {"f04big", "f09big", "f14big", "sub/f19big"}) {
    olds[name] = Data(random, 100 * 1024);
    news[name] = Data(random, 700 * 1024);
  }
  olds["f11half"] = Data(random, 100 * 1024);
  news["f11half"] = Data(random, 50 * 1024);
  // Replacements that fit, between those that never do.
  for (const char* name : {"f05grow", "f10grow", "sub/f15grow"}) {
    olds[name] = Data(random, 1024);
    news[name] = Data(random, 3 * 1024);
  }
  for (const char* name : {"gone1", "sub/gone2", "sub/gone3"}) own[name] = Data(random, 20 * 1024);

  auto layOut = [&] {
    std::filesystem::remove_all(root + "/src");
    for (const auto& entry : std::filesystem::directory_iterator(root + "/full"))
      std::filesystem::remove_all(entry.path());
    for (const auto& [name, data] : olds) e2e::WriteFile(root + "/full/dst/" + name, data);
    for (const auto& [name, data] : own) e2e::WriteFile(root + "/full/dst/" + name, data);
    for (const auto& [name, data] : news) {
      e2e::WriteFile(root + "/src/" + name, data);
      e2e::SetMtimeNs(root + "/src/" + name, e2e::kBaseTime + 100, 123456789);
    }
  };
  for (const bool mirror : {false, true}) {
    std::vector<std::string> arguments = {"src", "full/dst", "/S"};
    if (mirror) arguments.push_back("/D");
    SCOPED_TRACE(mirror ? "mirrored" : "copied");
    Outcome outcomes[2];
    const char* const jobs[2] = {"1", "8"};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string("SYNMIR_JOBS=") + jobs[i]);
      layOut();
      Outcome& outcome = outcomes[i];
      outcome.run = e2e::RunSynmir(arguments, root, {{"SYNMIR_JOBS", jobs[i]}});
      outcome.trees = e2e::TreeSnapshot(root);
      outcome.leftovers = e2e::TempLeftovers(root);
      EXPECT_GT(outcome.run.exitCode, 0) << outcome.run.err;
      EXPECT_TRUE(Has(outcome.run.err, "Copying src\\f04big to full/dst\\f04big")) << outcome.run.err;
      EXPECT_EQ(outcome.leftovers, std::vector<std::string>());
      for (const auto& [name, data] : olds) {
        const std::string now = e2e::ReadFile(root + "/full/dst/" + name);
        EXPECT_TRUE(now == data || now == news[name]) << name << " holds " << now.size() << " bytes of neither";
      }
      for (const auto& [name, data] : news) {
        if (olds.count(name) == 0 || name.find("grow") != std::string::npos) {
          EXPECT_EQ(e2e::ReadFile(root + "/full/dst/" + name), data) << name;
        }
      }
      for (const auto& [name, data] : own)
        EXPECT_EQ(std::filesystem::exists(root + "/full/dst/" + name), !mirror) << name;
      // Only the four that never fit fail.
      EXPECT_TRUE(Has(outcome.run.err, "# Files copied  : 24")) << outcome.run.err;
      if (mirror) {
        EXPECT_TRUE(Has(outcome.run.err, "# Files deleted : 3")) << outcome.run.err;
      }
      EXPECT_TRUE(Has(outcome.run.err, "# Errors        : 4")) << outcome.run.err;
    }
    EXPECT_EQ(outcomes[1].run.exitCode, outcomes[0].run.exitCode);
    EXPECT_EQ(outcomes[1].run.out, outcomes[0].run.out);
    EXPECT_EQ(outcomes[1].run.err, outcomes[0].run.err);
    EXPECT_EQ(outcomes[1].trees, outcomes[0].trees);
  }
}

}  // namespace
