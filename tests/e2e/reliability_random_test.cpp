// Randomised differential tests: random trees with random changes on one or
// both sides. One-way /S /D must leave what rsync -a --delete leaves; two-way
// /E /S must leave what a small model of the decision rules, written here,
// predicts.
//
// SYNMIR_RANDOM_CASES sets the number of cases of each kind (default 40).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

using e2e::TempDir;

struct File {
  std::string contents;
  time_t mtime = 0;
  bool readOnly = false;
  bool operator==(const File&) const = default;
};

// A tree: files and directories by relative path ("a/b.txt"; "a" for a
// directory).
struct Tree {
  std::map<std::string, File> files;
  std::set<std::string> dirs;
  bool operator==(const Tree&) const = default;
};

std::string Parent(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

std::ostream& operator<<(std::ostream& out, const Tree& tree) {
  for (const auto& dir : tree.dirs) out << "d " << dir << "\n";
  for (const auto& [path, file] : tree.files)
    out << "f " << path << " " << file.contents.size() << " " << file.mtime
        << (file.readOnly ? " ro" : "") << " " << file.contents.substr(0, 12) << "\n";
  return out;
}

// ---- Random trees.

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int Below(int n) { return (int)(random_() % (unsigned)n); }
  bool Chance(int percent) { return Below(100) < percent; }

  std::string Name() {
    static const char* const kNames[] = {"a", "B", "notes.txt", "Read.Me", ".hidden", "x.tar.gz",
                                         "data", "Data2", "z z", "long-name.document"};
    return kNames[Below(10)] + std::to_string(Below(3));
  }
  std::string Contents() {
    std::string text(Below(4) == 0 ? 0 : 1 + Below(3000), 'c');
    for (char& c : text) c = (char)('a' + Below(26));
    return text;
  }
  // Even seconds, at least two apart: DOS stamps tell them apart.
  time_t Time() { return e2e::kBaseTime + 2 * Below(50) * 7; }

  Tree Base() {
    Tree tree;
    Fill(&tree, "", 0);
    return tree;
  }

  // Random changes: files changed newer or older, with or without a change of
  // size, removed, added, made read-only; directories removed or added.
  void Change(Tree* tree, const Tree& names, int percent) {
    std::vector<std::string> paths;
    for (const auto& [path, file] : tree->files) paths.push_back(path);
    for (const std::string& path : paths) {
      if (!Chance(percent)) continue;
      File& file = tree->files[path];
      switch (Below(6)) {
        case 0: tree->files.erase(path); break;
        case 1: file.contents = Contents(); file.mtime = Time(); break;
        case 2: file.mtime += 2 * (1 + Below(20)); file.contents += "+"; break;
        case 3: file.mtime -= 2 * (1 + Below(20)); break;
        case 4: file.contents += "same stamp, other size"; break;
        case 5: file.readOnly = !file.readOnly; file.mtime += 2; break;
      }
    }
    std::vector<std::string> dirs(tree->dirs.begin(), tree->dirs.end());
    for (const std::string& dir : dirs)
      if (Chance(percent / 3)) RemoveDir(tree, dir);
    if (Chance(percent)) Fill(tree, "", 0, &names);
  }

 private:
  // Adds files and directories below `dir`; names already used as the other
  // kind in `avoid` (or in the tree) are skipped, so a name stays a file or a
  // directory on both sides.
  void Fill(Tree* tree, const std::string& dir, int depth, const Tree* avoid = nullptr) {
    int files = Below(5), subdirs = depth < 3 ? Below(3) : 0;
    for (int i = 0; i < files; ++i) {
      std::string path = (dir.empty() ? "" : dir + "/") + Name();
      if (Taken(*tree, path, true) || (avoid != nullptr && Taken(*avoid, path, true))) continue;
      tree->files[path] = {Contents(), Time(), Chance(10)};
    }
    for (int i = 0; i < subdirs; ++i) {
      std::string path = (dir.empty() ? "" : dir + "/") + Name();
      if (Taken(*tree, path, false) || (avoid != nullptr && Taken(*avoid, path, false))) continue;
      tree->dirs.insert(path);
      Fill(tree, path, depth + 1, avoid);
    }
  }
  // The name is already used as the other kind.
  static bool Taken(const Tree& tree, const std::string& path, bool asFile) {
    return asFile ? tree.dirs.count(path) != 0 : tree.files.count(path) != 0;
  }
  static void RemoveDir(Tree* tree, const std::string& dir) {
    for (auto it = tree->dirs.begin(); it != tree->dirs.end();)
      it = (*it == dir || it->rfind(dir + "/", 0) == 0) ? tree->dirs.erase(it) : std::next(it);
    for (auto it = tree->files.begin(); it != tree->files.end();)
      it = it->first.rfind(dir + "/", 0) == 0 ? tree->files.erase(it) : std::next(it);
  }

  std::mt19937 random_;
};

// A name is a file on one side and a directory on the other: the generator
// avoids those, and the comparison skips a case that still has one.
bool HasKindClash(const Tree& a, const Tree& b) {
  for (const auto& [path, file] : a.files)
    if (b.dirs.count(path)) return true;
  for (const auto& [path, file] : b.files)
    if (a.dirs.count(path)) return true;
  return false;
}

// ---- Trees on disk.

void Write(const std::string& root, const Tree& tree) {
  std::filesystem::remove_all(root);
  e2e::MakeDir(root);
  for (const std::string& dir : tree.dirs) e2e::MakeDir(root + "/" + dir);
  for (const auto& [path, file] : tree.files) {
    e2e::WriteFile(root + "/" + path, file.contents, file.mtime);
    if (file.readOnly) chmod((root + "/" + path).c_str(), 0444);
  }
}

Tree Read(const std::string& root) {
  Tree tree;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string path = std::filesystem::relative(entry.path(), root);
    if (entry.is_directory()) {
      tree.dirs.insert(path);
    } else {
      File file;
      file.contents = e2e::ReadFile(entry.path());
      file.mtime = e2e::Mtime(entry.path());
      file.readOnly = (e2e::Mode(entry.path()) & S_IWUSR) == 0;
      tree.files[path] = file;
    }
  }
  return tree;
}

int Cases() {
  const char* text = std::getenv("SYNMIR_RANDOM_CASES");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 40;
}

int RunRsync(const std::string& from, const std::string& to) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("rsync", "rsync", "-a", "--delete", (from + "/").c_str(), (to + "/").c_str(),
           (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RandomOneWay, MirrorsAsRsyncDoes) {
  if (system("rsync --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsync is not installed";
  TempDir dir;
  const int cases = Cases();
  int compared = 0;
  for (int n = 0; n < cases; ++n) {
    SCOPED_TRACE("seed " + std::to_string(n));
    Generator generator(1000 + n);
    Tree base = generator.Base();
    Tree source = base, dest = base;
    int sides = generator.Below(3);  // 0: source changed, 1: destination, 2: both
    if (sides != 1) generator.Change(&source, dest, 40);
    if (sides != 0) generator.Change(&dest, source, 40);
    if (HasKindClash(source, dest)) continue;
    Write(dir / "src", source);
    Write(dir / "dst", dest);
    Write(dir / "oracle", dest);

    e2e::RunResult run = e2e::RunSynmir({"src", "dst", "/S", "/D"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(RunRsync(dir / "src", dir / "oracle"), 0);
    Tree got = Read(dir / "dst"), want = Read(dir / "oracle");
    ASSERT_EQ(got, want) << "source:\n" << source << "destination:\n" << dest;
    ++compared;
  }
  EXPECT_GT(compared, cases * 3 / 4);
  std::printf("[ figures  ] one-way /S /D against rsync: %d random cases\n", compared);
}

// ---- The model of /E /S: the newer file wins a pair (the source's when
// the stamps are equal and the sizes differ); a file on one side only goes
// to the other; a directory on the source side only is made and filled, one
// on the destination side only is made in the source but not entered.

void ModelLevel(const Tree& source, const Tree& dest, const std::string& dir, Tree* newSource,
                Tree* newDest) {
  auto inDir = [&](const std::string& path) { return Parent(path) == dir; };
  std::set<std::string> names;
  for (const auto& [path, file] : source.files)
    if (inDir(path)) names.insert(path);
  for (const auto& [path, file] : dest.files)
    if (inDir(path)) names.insert(path);
  for (const std::string& path : names) {
    auto s = source.files.find(path);
    auto d = dest.files.find(path);
    if (s == source.files.end()) {
      newSource->files[path] = d->second;
    } else if (d == dest.files.end()) {
      newDest->files[path] = s->second;
    } else if (s->second.mtime > d->second.mtime ||
               (s->second.mtime == d->second.mtime &&
                s->second.contents.size() != d->second.contents.size())) {
      newDest->files[path] = s->second;
    } else if (d->second.mtime > s->second.mtime) {
      newSource->files[path] = d->second;
    }
  }
  for (const std::string& sub : source.dirs) {
    if (!inDir(sub)) continue;
    newDest->dirs.insert(sub);
    ModelLevel(source, dest, sub, newSource, newDest);
  }
  for (const std::string& sub : dest.dirs)
    if (inDir(sub) && !source.dirs.count(sub)) newSource->dirs.insert(sub);
}

TEST(RandomTwoWay, FollowsTheModelOfTheDecisionRules) {
  TempDir dir;
  const int cases = Cases();
  int compared = 0, secondRuns = 0;
  for (int n = 0; n < cases; ++n) {
    SCOPED_TRACE("seed " + std::to_string(n));
    Generator generator(5000 + n);
    Tree base = generator.Base();
    Tree source = base, dest = base;
    generator.Change(&source, dest, 40);
    generator.Change(&dest, source, 40);
    if (HasKindClash(source, dest)) continue;
    Write(dir / "src", source);
    Write(dir / "dst", dest);

    Tree wantSource = source, wantDest = dest;
    ModelLevel(source, dest, "", &wantSource, &wantDest);

    e2e::RunResult run = e2e::RunSynmir({"src", "dst", "/E", "/S"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(Read(dir / "src"), wantSource) << "source:\n" << source << "destination:\n" << dest;
    ASSERT_EQ(Read(dir / "dst"), wantDest) << "source:\n" << source << "destination:\n" << dest;

    // Directories that only the destination held are entered by the next
    // run; the model says what that run does too, and then the trees agree.
    Tree nextSource = wantSource, nextDest = wantDest;
    ModelLevel(wantSource, wantDest, "", &nextSource, &nextDest);
    if (!(nextSource == wantSource && nextDest == wantDest)) ++secondRuns;
    run = e2e::RunSynmir({"src", "dst", "/E", "/S"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(Read(dir / "src"), nextSource);
    ASSERT_EQ(Read(dir / "dst"), nextDest);
    ++compared;
  }
  EXPECT_GT(compared, cases * 3 / 4);
  std::printf("[ figures  ] two-way /E /S against the model: %d random cases, %d needing a second "
              "run\n", compared, secondRuns);
}

}  // namespace
