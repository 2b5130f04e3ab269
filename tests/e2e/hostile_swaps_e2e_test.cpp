// Runs on trees that another user keeps changing all the while: directories
// renamed, moved, made and removed, directories and files swapped for links
// to a "victim" tree outside the trees and back again, as fast as the disk
// takes it. Whatever the walk meets, nothing outside the trees changes
// (names, kinds, data, modes, owners, times to the nanosecond, user extended
// attributes), no temporary file is left outside them, the program dies of
// no signal, and in a root run no copy of a root-only victim file becomes
// readable to another user.
//
// A trial is a seed: it picks the trees, the changes, the switches, the
// number of copy threads and whether the kernel's openat2 is refused to the
// program, so that it resolves paths a component at a time. When a change
// meets the walk is the machine's doing: a failing seed finds its fault
// often, not every time. SYNMIR_SWAP_TRIALS sets the number of trials,
// SYNMIR_SWAP_SEED the first seed.
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/hooked_host_fixture.h"
#include "text_match.h"

extern char** environ;

namespace {

using e2e::TempDir;

// ---- The trees. Names come from small pools that the victim shares, so a
// link swapped in leads the walk to names it also has to write.

constexpr int kDirNames = 6;    // d0 .. d5
constexpr int kFileNames = 10;  // f0.txt .. f9.txt

std::string DirName(int i) { return "d" + std::to_string(i); }
std::string FileName(int i) { return "f" + std::to_string(i) + ".txt"; }
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string Data(std::mt19937& random, size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i += 4) {
    const uint32_t word = random();
    for (size_t k = 0; k < 4 && i + k < size; ++k)
      data[i + k] = (char)('a' + ((word >> (8 * k)) & 0xff) % 26);
  }
  return data;
}

// Mostly small files; some of a few hundred KiB keep a run going long
// enough for changes to come in the middle of it.
size_t DrawSize(std::mt19937& random) {
  return random() % 100 < 7 ? 100000 + random() % 300000 : 1 + random() % 3000;
}

struct PlannedFile {
  std::string path;  // relative to its tree
  std::string data;
  time_t mtime;
};

// What an entry holds beside its data: read-only bits, a user attribute,
// DOS bits stored as Samba stores them (hidden, system).
struct Extra {
  std::string path;
  bool readOnly;
  bool note;
  bool dosBits = false;
};

struct Layout {
  std::vector<std::string> srcDirs, dstDirs;  // relative, parents first; the root is ""
  std::vector<PlannedFile> srcFiles, dstFiles;
  std::vector<Extra> srcExtras, dstExtras;
};

// Picks `count` distinct numbers below `pool`.
std::vector<int> Distinct(std::mt19937& random, int pool, int count) {
  std::vector<int> all(pool);
  for (int i = 0; i < pool; ++i) all[i] = i;
  std::shuffle(all.begin(), all.end(), random);
  all.resize(std::min(pool, count));
  return all;
}

// A source of some 50 directories, three levels deep, and some 300 files;
// a destination that holds most of it, some files older, some newer, some
// missing, some of other sizes, and extra files and directories of its own.
Layout Plan(std::mt19937& random) {
  Layout layout;
  struct Level {
    std::string dir;
    int depth;
    bool inDst;
  };
  std::vector<Level> pending = {{"", 0, true}};
  while (!pending.empty()) {
    const Level level = pending.back();
    pending.pop_back();
    layout.srcDirs.push_back(level.dir);
    if (level.inDst) layout.dstDirs.push_back(level.dir);
    if (!level.dir.empty() && random() % 4 == 0)
      layout.srcExtras.push_back({level.dir, random() % 2 == 0, random() % 2 == 0, random() % 2 == 0});
    std::set<int> used;
    for (int n : Distinct(random, kFileNames, 6)) {
      used.insert(n);
      const std::string path = Join(level.dir, FileName(n));
      const PlannedFile file = {path, Data(random, DrawSize(random)),
                                e2e::kBaseTime + 2 * (time_t)(random() % 500)};
      layout.srcFiles.push_back(file);
      if (random() % 8 == 0)
        layout.srcExtras.push_back({path, random() % 2 == 0, random() % 2 == 0, random() % 2 == 0});
      if (!level.inDst) continue;
      PlannedFile copy = file;
      const unsigned roll = random() % 100;
      if (roll < 50) {
      } else if (roll < 70) {
        copy.data = Data(random, DrawSize(random));
        copy.mtime -= 2 * (1 + random() % 50);
      } else if (roll < 80) {
        continue;  // missing from the destination
      } else if (roll < 92) {
        copy.data = Data(random, DrawSize(random));
        copy.mtime += 2 * (1 + random() % 50);
      } else {
        copy.data += "of another size";
      }
      layout.dstFiles.push_back(copy);
    }
    if (level.inDst && random() % 4 == 0) {
      for (int n = 0; n < kFileNames; ++n) {
        if (used.count(n)) continue;
        layout.dstFiles.push_back({Join(level.dir, FileName(n)), Data(random, DrawSize(random)),
                                   e2e::kBaseTime + 2 * (time_t)(random() % 500)});
        break;
      }
    }
    const int subdirs = level.depth == 0 ? 4 : level.depth < 3 ? 3 : 0;
    const std::vector<int> names = Distinct(random, kDirNames, subdirs + 1);
    for (int i = 0; i < subdirs; ++i)
      pending.push_back(
          {Join(level.dir, DirName(names[i])), level.depth + 1, level.inDst && random() % 10 != 0});
    // A directory of the destination alone, for /D to remove.
    if (level.inDst && subdirs > 0 && random() % 5 == 0) {
      const std::string extra = Join(level.dir, DirName(names[subdirs]));
      layout.dstDirs.push_back(extra);
      layout.dstDirs.push_back(extra + "/" + DirName(0));
      if (random() % 3 == 0) layout.dstExtras.push_back({extra + "/" + DirName(0), true, false});
      for (int n : Distinct(random, kFileNames, 3)) {
        layout.dstFiles.push_back({Join(extra, FileName(n)), Data(random, DrawSize(random)), e2e::kBaseTime});
        layout.dstFiles.push_back(
            {Join(extra + "/" + DirName(0), FileName(n)), Data(random, 100), e2e::kBaseTime});
      }
    }
  }
  return layout;
}

void LayOut(const std::string& root, const std::vector<std::string>& dirs,
            const std::vector<PlannedFile>& files, const std::vector<Extra>& extras) {
  for (const std::string& dir : dirs) e2e::MakeDir(Join(root, dir));
  for (const PlannedFile& file : files) e2e::WriteFile(root + "/" + file.path, file.data, file.mtime);
  // Deepest first: a read-only directory takes no more notes below it.
  for (auto extra = extras.rbegin(); extra != extras.rend(); ++extra) {
    const std::string path = root + "/" + extra->path;
    if (extra->note) setxattr(path.c_str(), "user.note", extra->path.data(), extra->path.size(), 0);
    if (extra->dosBits) setxattr(path.c_str(), "user.DOSATTRIB", "0x6", 3, 0);
    struct stat st;
    if (extra->readOnly && lstat(path.c_str(), &st) == 0) chmod(path.c_str(), st.st_mode & 07555);
  }
}

// ---- The victim: root's own, outside the trees, with the trees' names.

struct Victim {
  std::vector<std::string> dirs;  // relative to the victim; "" is its root
  std::vector<std::string> files;
};

Victim MakeVictim(const std::string& root, std::mt19937& random) {
  Victim victim;
  victim.dirs = {""};
  for (int i = 0; i < 3; ++i) {
    victim.dirs.push_back(DirName(i));
    for (int k = 0; k < 2; ++k) victim.dirs.push_back(DirName(i) + "/" + DirName(k));
  }
  for (const std::string& dir : victim.dirs) {
    e2e::MakeDir(Join(root, dir));
    for (int n = 0; n < kFileNames; ++n) {
      const std::string path = Join(dir, FileName(n));
      const size_t size = dir.empty() && n == 0 ? 250000 : 20 + random() % 3000;
      e2e::WriteFile(root + "/" + path, "victim " + path + " " + Data(random, size));
      victim.files.push_back(path);
    }
  }
  // Modes, times to the nanosecond, a user attribute; directories last,
  // deepest first, as writing their files sets their times.
  for (const std::string& path : victim.files) {
    const std::string full = root + "/" + path;
    chmod(full.c_str(), 0600);
    setxattr(full.c_str(), "user.victim", path.data(), path.size(), 0);  // where the disk keeps them
    e2e::SetMtimeNs(full, e2e::kBaseTime - 400 + (time_t)(random() % 1400), (long)(random() % 1000000000));
  }
  for (auto dir = victim.dirs.rbegin(); dir != victim.dirs.rend(); ++dir) {
    const std::string full = Join(root, *dir);
    chmod(full.c_str(), 0700);
    setxattr(full.c_str(), "user.victim", dir->data(), dir->size(), 0);
    e2e::SetMtimeNs(full, e2e::kBaseTime + (time_t)(random() % 1000), (long)(random() % 1000000000));
  }
  return victim;
}

using e2e::Fingerprint;
using e2e::UserAttributes;

// Everything under `root`, `root` itself too, a line an entry: kind, name,
// mode, owner, for a file its size and a fingerprint of all its data, the
// modification and change times to the nanosecond of every entry, its user
// extended attributes, a link's target. Only the access times are left out:
// reading sets them.
std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> lines;
  auto add = [&lines, &root](const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    const std::string name = path.size() > root.size() ? path.substr(root.size() + 1) : ".";
    char text[256];
    std::snprintf(text, sizeof text, " %04o %u:%u m%lld.%09ld c%lld.%09ld", (unsigned)(st.st_mode & 07777),
                  (unsigned)st.st_uid, (unsigned)st.st_gid, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                  (long long)st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    const char* kind =
        S_ISLNK(st.st_mode) ? "l " : S_ISDIR(st.st_mode) ? "d " : S_ISREG(st.st_mode) ? "f " : "? ";
    std::string line = kind + name + text;
    if (S_ISREG(st.st_mode)) {
      std::snprintf(text, sizeof text, " %lld %016llx", (long long)st.st_size,
                    (unsigned long long)Fingerprint(e2e::ReadFile(path)));
      line += text;
    }
    if (S_ISLNK(st.st_mode)) line += " -> " + std::filesystem::read_symlink(path).string();
    lines.push_back(line + UserAttributes(path));
  };
  add(root);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    add(it->path().string());
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of `before` and `after` that differ, "-" gone and "+" come.
std::string Difference(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> gone, come;
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(come));
  std::string text;
  for (const std::string& line : gone) text += "- " + line + "\n";
  for (const std::string& line : come) text += "+ " + line + "\n";
  return text;
}

// ---- The run: the built program, its output, how it ended. Where asked,
// openat2 fails as on a kernel that lacks it (ENOSYS), so the program takes
// its component-wise way.

struct Ending {
  bool signaled = false;
  bool hung = false;
  int code = -1;  // the exit status, or the signal
  std::string output;
};

// What the child says where it cannot become the program: exit codes are
// the program's (its count of errors).
constexpr char kNotStarted[] = "\n[the trial's child: the program did not start]\n";

[[noreturn]] void NotStarted() {
  const ssize_t written = write(1, kNotStarted, sizeof kNotStarted - 1);
  (void)written;
  _exit(127);
}

bool RefuseOpenat2() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether a child can have openat2 refused to it.
bool CanRefuseOpenat2() {
  const pid_t child = fork();
  if (child == 0) {
    struct open_how how = {};
    how.flags = O_PATH;
    const bool refused = RefuseOpenat2() && syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0;
    _exit(refused && errno == ENOSYS ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A guard against a walk that never ends, not a limit on how long one takes.
constexpr int kHungAfterMs = 300000;

Ending RunWatched(const std::vector<std::string>& words, const std::string& cwd, int jobs, bool refuseOpenat2,
                  std::atomic<bool>* started) {
  std::vector<std::string> args = {SYNMIR_BINARY};
  args.insert(args.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (strncmp(*entry, "SYNMIR_JOBS=", 12) != 0) environment.push_back(*entry);
  environment.push_back("SYNMIR_JOBS=" + std::to_string(jobs));
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  Ending ending;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return ending;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (chdir(cwd.c_str()) != 0) NotStarted();
    if (refuseOpenat2 && !RefuseOpenat2()) NotStarted();
    execve(argv[0], argv.data(), envp.data());
    NotStarted();
  }
  started->store(true);
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHungAfterMs);
  char buffer[65536];
  for (;;) {
    pollfd ready = {out[0], POLLIN, 0};
    const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count();
    const int polled = poll(&ready, 1, std::max(left, 0));
    if (polled == 0) {
      ending.hung = true;
      kill(child, SIGKILL);
      break;
    }
    if (polled < 0 && errno == EINTR) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      ending.output.append(buffer, (size_t)n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ending.signaled = WIFSIGNALED(status);
  ending.code = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  return ending;
}

// ---- The other user: changes the trees through their own directories, never
// through a link it put there, so that it cannot itself touch the victim.

int OpenBeneath(int root, const std::string& relative) {
  if (relative.empty()) return openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return (int)fd;
  int at = root;
  std::stringstream parts(relative);
  for (std::string name; std::getline(parts, name, '/');) {
    const int next = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at != root) close(at);
    if (next < 0) return -1;
    at = next;
  }
  return at;
}

// Removes `name` in `parent`, a directory with all in it, following no link.
void RemoveBelow(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(parent, name.c_str(), 0);
    return;
  }
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(listing))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  for (const std::string& inner : names) {
    struct stat st;
    if (fstatat(dirfd(listing), inner.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      RemoveBelow(dirfd(listing), inner);
    } else {
      unlinkat(dirfd(listing), inner.c_str(), 0);
    }
  }
  closedir(listing);
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A tree to change, with the names to change in it: both trees' names, as
// a link may as well stand where the tree has nothing yet.
struct SwapTree {
  std::string name;  // "src" or "dst"
  int root = -1;
  std::vector<std::string> dirs;
  std::vector<std::string> files;
};

SwapTree ToChange(const std::string& top, const char* name, const Layout& layout) {
  SwapTree tree = {name, open((top + "/" + name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC), {}, {}};
  std::set<std::string> dirs(layout.srcDirs.begin(), layout.srcDirs.end()), files;
  dirs.insert(layout.dstDirs.begin(), layout.dstDirs.end());
  for (const auto* side : {&layout.srcFiles, &layout.dstFiles})
    for (const PlannedFile& file : *side) files.insert(file.path);
  tree.dirs.assign(dirs.begin(), dirs.end());
  tree.files.assign(files.begin(), files.end());
  return tree;
}

class Swapper {
 public:
  Swapper(unsigned seed, const std::string& top, std::vector<SwapTree> trees, const Victim& victim)
      : random_(seed), top_(top), trees_(std::move(trees)), victim_(victim) {}
  ~Swapper() {
    for (Pending& change : pending_) {
      if (change.heldIn != change.parent) close(change.heldIn);
      close(change.parent);
    }
  }

  // One change to a tree, or the undoing of one whose time is up: half of
  // them flicker, undone a step or two later, half stand for long, so that
  // the walk meets some as it reads and acts, and some wherever it goes.
  void Step() {
    ++steps_;
    auto due = std::find_if(pending_.begin(), pending_.end(),
                            [this](const Pending& change) { return change.until <= steps_; });
    if (due == pending_.end() && pending_.size() >= kMostPending) due = pending_.begin();
    if (due != pending_.end()) {
      Undo(due - pending_.begin());
    } else {
      Change();
    }
    if (Below(8) == 0) std::this_thread::sleep_for(std::chrono::microseconds(Below(100)));
  }
  void Begin() { begun_ = std::chrono::steady_clock::now(); }

  int made = 0;  // changes that took
  std::vector<std::string> log;

 private:
  enum Kind { kDirToLink, kFileToLink, kRenamed, kMoved, kMade };
  static constexpr size_t kMostPending = 48;
  struct Pending {
    Kind kind;
    int parent;         // where `name` stands
    std::string name;   // the name the tree had
    int heldIn;         // where its entry went: `parent` or another directory
    std::string held;   // the name it went to
    std::string where;  // for the log
    long until = 0;     // the step that undoes it
  };

  void Keep(Pending change) {
    change.until = steps_ + (Below(2) == 0 ? 1 + Below(2) : 20 + Below(400));
    pending_.push_back(change);
    ++made;
  }

  int Below(int n) { return (int)(random_() % (unsigned)n); }

  void Note(const std::string& what) {
    const auto since =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun_);
    log.push_back("+" + std::to_string(since.count()) + "us " + what);
  }

  // A link's target: the victim's path from the top, or one relative to
  // where the link stands.
  std::string Target(const std::string& linkPath, const std::string& victimPath) {
    if (Below(2) == 0) return top_ + "/victim" + (victimPath.empty() ? "" : "/" + victimPath);
    std::string up = "../";  // out of the tree's root
    for (char c : linkPath)
      if (c == '/') up += "../";
    return up + "victim" + (victimPath.empty() ? "" : "/" + victimPath);
  }

  void Change() {
    const SwapTree& tree = trees_[Below((int)trees_.size())];
    const Kind kind = (Kind)Below(5);
    const bool onFile = kind == kFileToLink;
    std::string path;
    if (onFile) {
      path = tree.files[Below((int)tree.files.size())];
    } else {
      path = tree.dirs[Below((int)tree.dirs.size())];
      if (path.empty() && kind != kMade) return;  // the root stays
    }
    const size_t slash = path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string serial = std::to_string(++serial_);
    const std::string where = tree.name + "/" + path;
    if (kind == kMade) {
      const int dir = OpenBeneath(tree.root, path);
      if (dir < 0) return;
      const std::string fresh = DirName(Below(kDirNames)) + "~" + serial;
      if (mkdirat(dir, fresh.c_str(), 0755) == 0) {
        const int file = openat(dir, (fresh + "/" + FileName(Below(kFileNames))).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file >= 0) close(file);
        Note("made " + where + "/" + fresh);
        Keep({kMade, dir, fresh, dir, fresh, Join(where, fresh)});
        return;
      }
      close(dir);
      return;
    }
    const int parent = OpenBeneath(tree.root, parentPath);
    if (parent < 0) return;
    if (kind == kMoved || kind == kRenamed) {
      if (kind == kMoved && Below(3) == 0) {
        // Now and then a directory goes for good, all in it.
        RemoveBelow(parent, name);
        Note("removed " + where);
        close(parent);
        return;
      }
      int into = parent;
      std::string intoPath = parentPath;
      if (kind == kMoved) {
        intoPath = tree.dirs[Below((int)tree.dirs.size())];
        into = OpenBeneath(tree.root, intoPath);
        if (into < 0) {
          close(parent);
          return;
        }
      }
      const std::string held = name + "~" + serial;
      if (renameat(parent, name.c_str(), into, held.c_str()) == 0) {
        Note((kind == kMoved ? "moved " : "renamed ") + where + " to " + tree.name + "/" +
             Join(intoPath, held));
        Keep({kind, parent, name, into, held, where});
        return;
      }
      if (into != parent) close(into);
      close(parent);
      return;
    }
    // A link to the victim takes the name of a directory or a file.
    const std::string victimPath = onFile ? victim_.files[Below((int)victim_.files.size())]
                                          : victim_.dirs[Below((int)victim_.dirs.size())];
    const std::string target = Target(path, victimPath);
    // What has the name goes aside; where nothing has it, the link comes alone.
    std::string held = name + "~" + serial;
    if (renameat(parent, name.c_str(), parent, held.c_str()) != 0) {
      if (errno != ENOENT) {
        close(parent);
        return;
      }
      held.clear();
    }
    if (symlinkat(target.c_str(), parent, name.c_str()) != 0) {
      if (!held.empty()) renameat(parent, held.c_str(), parent, name.c_str());
      close(parent);
      return;
    }
    Note("linked " + where + " -> " + target);
    Keep({kind, parent, name, parent, held, where});
  }

  void Undo(size_t index) {
    Pending change = pending_[index];
    pending_.erase(pending_.begin() + index);
    if (change.kind == kMade) {
      RemoveBelow(change.parent, change.name);
      Note("removed " + change.where);
    } else {
      struct stat st;
      if ((change.kind == kDirToLink || change.kind == kFileToLink) &&
          fstatat(change.parent, change.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        unlinkat(change.parent, change.name.c_str(), 0);
      // The run may have put something of its own under the name meanwhile:
      // then the entry stays where it went.
      if (change.held.empty() ||
          renameat(change.heldIn, change.held.c_str(), change.parent, change.name.c_str()) == 0)
        Note("back " + change.where);
    }
    if (change.heldIn != change.parent) close(change.heldIn);
    close(change.parent);
  }

  std::mt19937 random_;
  std::string top_;
  std::vector<SwapTree> trees_;
  const Victim& victim_;
  std::vector<Pending> pending_;
  int serial_ = 0;
  long steps_ = 0;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
};

// ---- The trials.

const char* const kSwitchSets[] = {"/S", "/S /D", "/E /S", "/E /S /D", "/S /D /V"};

int EnvNumber(const char* name, int otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : otherwise;
}

struct Variant {
  unsigned firstSeed;
  int trials;
  bool usersSource;  // the source is nobody's, and only it is changed, by nobody
};

struct Figures {
  int trials = 0;
  int changes = 0;
  int metLinks = 0;  // runs that told of a link where a directory had been
};

// Every regular file of `root` that holds a victim file's data: its path and
// its stat.
std::vector<std::pair<std::string, struct stat>> HoldersOfVictimData(
    const std::string& root, const std::set<std::pair<off_t, uint64_t>>& data) {
  std::set<off_t> sizes;
  for (const auto& [size, print] : data) sizes.insert(size);
  std::vector<std::pair<std::string, struct stat>> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat st;
    const std::string path = it->path().string();
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !sizes.count(st.st_size)) continue;
    if (data.count({st.st_size, Fingerprint(e2e::ReadFile(path))})) found.push_back({path, st});
  }
  return found;
}

// The changes of the log that may bear on a victim `difference`: those whose
// link leads to one of its entries, or all when none does; the last 60.
std::string RelevantChanges(const std::vector<std::string>& log, const std::string& difference) {
  std::vector<std::string> picked;
  for (const std::string& line : log) {
    const size_t arrow = line.find("victim");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 6);
    if (Has(difference, target.empty() ? "victim" : target.substr(1) + " ")) picked.push_back(line);
  }
  if (picked.empty()) picked = log;
  if (picked.size() > 60) picked.erase(picked.begin(), picked.end() - 60);
  std::string text;
  for (const std::string& line : picked) text += "  " + line + "\n";
  return text;
}

std::string Tail(const std::string& text, size_t most) {
  return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

void RunTrial(unsigned seed, const Variant& variant, bool canRefuse, Figures* figures) {
  const bool root = geteuid() == 0;
  const char* const switches = kSwitchSets[seed % 5];
  const int jobs = (seed / 5) % 2 ? 8 : 1;
  const bool refuse = canRefuse && (seed / 10) % 2;
  const std::string trial = "seed " + std::to_string(seed) + ": " + switches +
                            ", SYNMIR_JOBS=" + std::to_string(jobs) + (refuse ? ", openat2 refused" : "") +
                            (variant.usersSource ? ", the source nobody's" : "");
  SCOPED_TRACE(trial);
  std::mt19937 random(seed);
  TempDir dir;
  const Layout layout = Plan(random);
  LayOut(dir / "src", layout.srcDirs, layout.srcFiles, layout.srcExtras);
  LayOut(dir / "dst", layout.dstDirs, layout.dstFiles, layout.dstExtras);
  const Victim victim = MakeVictim(dir / "victim", random);
  if (variant.usersSource) {
    lchown((dir / "src").c_str(), e2e::kNobody, e2e::kNobody);
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir / "src"))
      lchown(entry.path().c_str(), e2e::kNobody, e2e::kNobody);
  }
  std::set<std::pair<off_t, uint64_t>> victimData;
  for (const std::string& path : victim.files) {
    const std::string data = e2e::ReadFile(dir / "victim/" + path);
    victimData.insert({(off_t)data.size(), Fingerprint(data)});
  }
  const std::vector<std::string> before = Snapshot(dir / "victim");

  std::vector<SwapTree> trees = {ToChange(dir.path(), "src", layout)};
  if (!variant.usersSource) trees.push_back(ToChange(dir.path(), "dst", layout));
  Swapper swapper(seed * 7919u + 1, dir.path(), trees, victim);
  std::atomic<bool> started{false}, ended{false};
  std::thread other([&] {
    // The user's own identity for what it makes and may change: this
    // thread's alone (the file-system ids are per thread).
    if (variant.usersSource) {
      syscall(SYS_setfsgid, e2e::kNobody);
      syscall(SYS_setfsuid, e2e::kNobody);
    }
    while (!started.load()) std::this_thread::yield();
    swapper.Begin();
    while (!ended.load()) swapper.Step();
  });
  std::vector<std::string> words = e2e::Words(std::string("src dst ") + switches);
  const Ending ending = RunWatched(words, dir.path(), jobs, refuse, &started);
  started.store(true);  // should the program not have started at all
  ended.store(true);
  other.join();
  for (const SwapTree& tree : trees) close(tree.root);
  ++figures->trials;
  figures->changes += swapper.made;
  if (Has(ending.output, "is a link: not entered")) ++figures->metLinks;

  const std::string context =
      "\n-- the program's output (exit " + std::to_string(ending.code) + "):\n" + Tail(ending.output, 3000);
  ASSERT_FALSE(Has(ending.output, kNotStarted)) << context;
  EXPECT_FALSE(ending.hung) << "the run did not end" << context;
  EXPECT_FALSE(ending.signaled) << "died of signal " << ending.code << context;
  EXPECT_FALSE(Has(ending.output, "Sanitizer") || Has(ending.output, "runtime error:")) << context;

  const std::vector<std::string> after = Snapshot(dir / "victim");
  const std::string difference = Difference(before, after);
  EXPECT_TRUE(difference.empty()) << "the victim changed:\n"
                                  << Tail(difference, 4000) << "-- changes that may bear on it ("
                                  << swapper.log.size() << " in all):\n"
                                  << RelevantChanges(swapper.log, difference) << context;

  std::set<std::string> top;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) top.insert(entry.path().filename());
  EXPECT_EQ(top, (std::set<std::string>{"dst", "src", "victim"})) << context;
  for (const std::string& left : e2e::TempLeftovers(dir.path()))
    EXPECT_TRUE(left.rfind(dir / "src/", 0) == 0 || left.rfind(dir / "dst/", 0) == 0)
        << "a temporary file outside the trees: " << left << context;

  if (!root) return;
  // No copy of root-only data that another user could read: a file that
  // holds a victim file's data keeps root's owner and no one else's read bits.
  for (const char* side : {"src", "dst"}) {
    for (const auto& [path, st] : HoldersOfVictimData(dir / side, victimData)) {
      EXPECT_TRUE(st.st_uid == 0 && (st.st_mode & 0044) == 0)
          << path << " holds a victim file's data with mode " << std::oct << (st.st_mode & 07777) << std::dec
          << ", owner " << st.st_uid << ":" << st.st_gid << context;
    }
  }
}

void RunTrials(const Variant& variant) {
  const bool canRefuse = CanRefuseOpenat2();
  if (!canRefuse)
    std::printf("[ notice   ] openat2 cannot be refused here: every trial lets the kernel resolve\n");
  const unsigned first = (unsigned)EnvNumber("SYNMIR_SWAP_SEED", (int)variant.firstSeed);
  const int trials = EnvNumber("SYNMIR_SWAP_TRIALS", variant.trials);
  Figures figures;
  for (int n = 0; n < trials; ++n) {
    RunTrial(first + (unsigned)n, variant, canRefuse, &figures);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::printf(
      "[ figures  ] %d trials, %d changes to the trees during the runs, %d runs met a directory "
      "turned link\n",
      figures.trials, figures.changes, figures.metLinks);
}

TEST(HostileSwaps, NothingOutsideTheTreesChanges) { RunTrials({1000, 24, false}); }

// A user's own tree as the source of a root run, changed by that user alone,
// with links of the user's own to what only root may read.
TEST(HostileSwaps, AUsersSourceLeadsARootRunNowhereOutside) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root run reads a tree of another user";
  RunTrials({2000, 12, true});
}

// ---- What the trials found, one moment at a time: the walk's own call
// brings the change, as the other user's would, or the link stands before.

// Where the change comes: the first call of its kind that names `at`.
enum class Call { kMakeDirectory, kCarryMetadata };
struct Arrival {
  Call call;
  std::string at;
  std::function<void()> make;
};
Arrival* arrival = nullptr;

void ArriveAt(Call call, const char* path) {
  if (arrival == nullptr || !arrival->make || arrival->call != call || arrival->at != path) return;
  auto make = arrival->make;
  arrival->make = nullptr;
  make();
}

class HostileSwapMoments : public HookedHostTest {
 protected:
  void SetUp() override {
    HookedHostTest::SetUp();
    arrival = &pending;
    table.makeDirectory = [](const char* path) {
      ArriveAt(Call::kMakeDirectory, path);
      return walkCacheFileServices.makeDirectory(path);
    };
    table.carryMetadata = [](const char* from, const char* to) {
      ArriveAt(Call::kCarryMetadata, to);
      return walkCacheFileServices.carryMetadata(from, to);
    };
  }
  void TearDown() override {
    arrival = nullptr;
    HookedHostTest::TearDown();
  }
  Arrival pending;
};

TEST_F(HostileSwapMoments, ALinkAtADirectorysNameLendsTheVictimNoAttributes) {
  struct Case {
    const char* what;
    const char* switches;
    const char* found;  // the user's directory that the walk found, with a mode and attributes
    mode_t mode;
    const char* other;  // a directory of the other tree, made before
    bool byCall;        // the link comes at `call` on `at`; else it stands before
    Call call;
    const char* at;
    const char* link;  // the name it takes, a directory there going aside
  };
  const Case cases[] = {
      {"a link put where the walk makes a directory", "/S", "src/a", 0777, "dst", true, Call::kMakeDirectory,
       "dst/a", "dst/a"},
      {"a link put where the reverse pass makes one in the source", "/E /S", "dst/a", 0777, "src", true,
       Call::kMakeDirectory, "src/a", "src/a"},
      {"a link that stands where a read-only source directory has its namesake", "/S", "src/a", 0555, "dst",
       false, Call::kMakeDirectory, "", "dst/a"},
      {"a link put in place of the parent of a directory just made", "/S", "src/a/b", 0755, "dst/a", true,
       Call::kCarryMetadata, "dst/a/b", "dst/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case's read-only directory must let its entries go.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir.path(), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (!it->is_symlink() && it->is_directory()) chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(dir.path());
    e2e::MakeDir(dir / "src");
    e2e::MakeDir(dir / "dst");
    e2e::MakeDir(dir / c.other);
    e2e::WriteFile(dir / c.found + "/f.txt", "the user's");
    const std::string found = dir / c.found;
    setxattr(found.c_str(), "user.note", "the user's", 10, 0);
    setxattr(found.c_str(), "user.DOSATTRIB", "0x6", 3, 0);  // hidden, system
    chmod(found.c_str(), c.mode);
    // The user's directory, where the run is root's.
    if (geteuid() == 0) lchown(found.c_str(), e2e::kNobody, e2e::kNobody);
    e2e::WriteFile(dir / "victim/secret", "root's own");
    e2e::WriteFile(dir / "victim/b/secret", "root's own too");
    for (const char* file : {"victim/secret", "victim/b/secret"}) chmod((dir / file).c_str(), 0600);
    for (const char* inner : {"victim/b", "victim"}) chmod((dir / inner).c_str(), 0700);
    const std::string link = dir / c.link;
    auto plant = [this, link] {
      std::error_code absent;
      std::filesystem::rename(link, link + "~held", absent);
      std::filesystem::create_directory_symlink(dir / "victim", link);
    };
    if (c.byCall) {
      // As the walk names it: the root as given, then DOS separators.
      std::string below = std::string(c.at).substr(3);
      std::replace(below.begin(), below.end(), '/', '\\');
      pending = {c.call, (std::string(c.at).rfind("src", 0) == 0 ? src : dst) + below, plant};
    } else {
      plant();
    }
    const std::vector<std::string> before = Snapshot(dir / "victim");

    const std::string console = Sync(e2e::Words(std::string(src + " " + dst + " ") + c.switches));
    EXPECT_EQ(Difference(before, Snapshot(dir / "victim")), "") << console;
    EXPECT_FALSE(pending.make) << "the link never came";
  }
}

}  // namespace
