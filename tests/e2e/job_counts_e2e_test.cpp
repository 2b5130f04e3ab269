// The number of jobs (SYNMIR_JOBS) changes nothing a run does, over rounds:
// a run, random changes to both sides, another run, and so on. The same
// command over identical copies of random trees, once with one job and once
// with eight, gives the same standard output, console text and exit code in
// every round, and trees alike to the byte: names, kinds, data, modes,
// owners, modification times to the nanosecond, user extended attributes
// (the DOS bits among them), with no temporary file left. The trees hold
// what a walk meets: directories of hundreds of entries and empty ones,
// subtrees on one side only, a file against a directory, read-only files and
// directories, names that differ only by case, hidden and system bits,
// stamps older, newer and equal, and equal stamps with other sizes, and,
// where root may make it so, an immutable directory whose every change
// fails, so that errors of copies, replacements and deletions are told in
// order. The trees are random but seeded; a failure names its seed and round.
// Two cases run the program as the unprivileged user on trees of that user's
// when the suite runs as root.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

using e2e::TempDir;

// ---- Trees as lists of changes, laid out on any number of copies.

struct Entry {
  std::string path;  // relative to the trial's directory: "src/a/b.txt"
  bool directory = false;
  std::string data;
  time_t seconds = e2e::kBaseTime;
  long nanoseconds = 0;
  mode_t mode = 0644;
  int dosBits = -1;  // the byte kept in user.DOSATTRIB; none when negative
};

// kPut: `entry` put where its path is (in place of a file there; a directory
// there keeps its contents and takes the entry's bits); kRemove: the path
// gone with everything below it; kMode: the path given the entry's mode.
struct Change {
  enum Kind { kPut, kRemove, kMode } kind = kPut;
  Entry entry;
};

constexpr char kDosAttribute[] = "user.DOSATTRIB";

// Runs `action` with `directory` writable by its owner, then gives it its
// mode back: the changes also reach into read-only directories of a user
// without privileges.
template <typename Action>
void InWritable(const std::string& directory, Action action) {
  struct stat st;
  const bool locked = lstat(directory.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
  if (locked) chmod(directory.c_str(), (st.st_mode & 07777) | S_IWUSR);
  action();
  if (locked) chmod(directory.c_str(), st.st_mode & 07777);
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
    chmod(path.c_str(), 0755);
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path, error);
}

void Apply(const std::vector<Change>& changes, const std::string& root) {
  // Directories' modes go last, the deepest first, once all that goes into
  // them is in.
  std::vector<std::pair<std::string, mode_t>> directoryModes;
  for (const Change& change : changes) {
    const Entry& entry = change.entry;
    const std::string path = root + "/" + entry.path;
    InWritable(path.substr(0, path.rfind('/')), [&] {
      if (change.kind == Change::kMode) {
        if (std::filesystem::is_directory(path)) directoryModes.push_back({path, entry.mode});
        else chmod(path.c_str(), entry.mode);
        return;
      }
      if (change.kind == Change::kRemove || !entry.directory || !std::filesystem::is_directory(path))
        RemoveTree(path);
      if (change.kind == Change::kRemove) return;
      if (entry.directory) {
        e2e::MakeDir(path);
        chmod(path.c_str(), 0755);
      } else {
        e2e::WriteFile(path, entry.data);
      }
      // The bits before the mode: a read-only file takes none from its owner.
      if (entry.dosBits >= 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%02x", (unsigned)entry.dosBits);
        setxattr(path.c_str(), kDosAttribute, text, std::string(text).size(), 0);
      }
      if (entry.directory) {
        directoryModes.push_back({path, entry.mode});
      } else {
        chmod(path.c_str(), entry.mode);
        e2e::SetMtimeNs(path, entry.seconds, entry.nanoseconds);
      }
    });
  }
  std::stable_sort(directoryModes.begin(), directoryModes.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, mode] : directoryModes) chmod(path.c_str(), mode);
}

// ---- Random trees and random changes.

std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Only directories named "ro..." are ever read-only, and they hold no pair
// that fails, so that the other pairs' failures stay few and readable (a
// failure in a read-only directory has a test of its own).
bool MayBeReadOnly(const std::string& directory) {
  return directory.compare(directory.rfind('/') + 1, 2, "ro") == 0;
}

class Draw {
 public:
  Draw(unsigned seed, bool dosBits) : random_(seed), dosBits_(dosBits) {}

  unsigned Below(unsigned n) { return random_() % n; }
  bool Chance(unsigned percent) { return Below(100) < percent; }

  std::string Data() {
    const unsigned kind = Below(100);
    std::string data(kind < 10 ? 0 : kind < 85 ? 1 + Below(3000) : 3000 + Below(60000), 'x');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = (char)('a' + Below(26));
    return data;
  }
  // Seconds of any parity: comparisons round them to two.
  time_t Seconds() { return e2e::kBaseTime + (time_t)Below(4000); }
  int DosBits() {
    static const int kBits[] = {0x02, 0x04, 0x20, 0x22, 0x26, 0x21, 0x00};
    return dosBits_ && Chance(15) ? kBits[Below(7)] : -1;
  }
  mode_t FileMode(bool readOnlyDirectory) {
    const unsigned kind = Below(100);
    return kind < 10 ? 0444 : kind < 15 ? 0640 : kind < 18 ? 0600 : kind < 19 && !readOnlyDirectory ? 0000 : 0644;
  }

  // A name not in `used`, or now and then one that differs from a used one
  // only by case.
  std::string Name(std::set<std::string>* used) {
    static const char* const kBases[] = {"a", "B", "notes", "Read", "data", "z z", "long-name", "UPPER",
                                         ".hidden", "x.tar", "~tilde", "Mixed"};
    static const char* const kExtensions[] = {"", ".txt", ".TXT", ".Me", ".gz", ".document", ".dat"};
    for (;;) {
      std::string name;
      if (!used->empty() && Chance(8)) {
        auto it = used->begin();
        std::advance(it, Below((unsigned)used->size()));
        name = *it;
        for (char& c : name) c = std::isupper((unsigned char)c) ? (char)std::tolower(c) : (char)std::toupper(c);
      } else {
        name = kBases[Below(12)] + std::to_string(Below(40)) + kExtensions[Below(7)];
      }
      if (used->insert(name).second) return name;
    }
  }

  // A directory's name, now and then one that may be read-only.
  std::string DirectoryName(std::set<std::string>* used) {
    if (!Chance(15)) return Name(used);
    for (;;) {
      std::string name = "ro" + std::to_string(Below(100));
      if (used->insert(name).second) return name;
    }
  }

  Entry File(const std::string& path) {
    return {path, false, Data(), Seconds(), (long)Below(1000000000), FileMode(MayBeReadOnly(Parent(path))),
            DosBits()};
  }
  Entry Directory(const std::string& path) {
    return {path, true, "", 0, 0, MayBeReadOnly(path) && Chance(50) ? 0555u : 0755u, DosBits()};
  }

 private:
  std::mt19937 random_;
  bool dosBits_;
};

// The destination's version of a source file, one of the pairs a walk
// decides on; false when the destination lacks it.
bool Counterpart(Draw& draw, const Entry& source, Entry* target) {
  *target = source;
  target->path = "dst" + source.path.substr(3);
  target->dosBits = draw.DosBits();
  target->mode = draw.Chance(20) ? draw.FileMode(MayBeReadOnly(Parent(target->path))) : 0644;
  switch (draw.Below(10)) {
    case 0: case 1: case 2: return false;  // a copy to a new file
    case 3: break;                         // the same
    case 4:                                // older
      target->data = draw.Data();
      target->seconds -= 2 + draw.Below(300);
      break;
    case 5:  // newer
      target->data = draw.Data();
      target->seconds += 2 + draw.Below(300);
      break;
    case 6:  // the same stamp, another size
      target->data += "and more";
      break;
    case 7:  // the same stamp to the two seconds and size, other bytes: alike
      for (char& c : target->data) c = (char)(c == 'z' ? 'a' : c + 1);
      target->nanoseconds = (target->nanoseconds + 1) % 1000000000;
      break;
    case 8:  // one second apart: the same to DOS
      target->seconds += 1;
      break;
    default:  // the same version, read-only
      target->mode = 0444;
      break;
  }
  return true;
}

// Entries below the relative directory `dir` ("" or "/a/b"): on both sides
// when `only` is empty, else on that side alone ("src" or "dst").
void Fill(Draw& draw, const std::string& dir, int depth, const std::string& only, std::vector<Change>* out) {
  std::set<std::string> used;
  const bool wide = depth == 1 && draw.Chance(12);
  const unsigned files = wide ? 200 + draw.Below(200) : draw.Below(depth == 0 ? 4 : 8);
  const unsigned dirs = depth >= 4 ? 0 : draw.Below(depth == 0 ? 6 : depth == 1 ? 4 : 3);
  for (unsigned i = 0; i < files; ++i) {
    const std::string name = dir + "/" + draw.Name(&used);
    const Entry source = draw.File((only.empty() ? "src" : only) + name);
    out->push_back({Change::kPut, source});
    Entry target;
    if (!only.empty()) continue;
    if (draw.Chance(4) && !MayBeReadOnly(dir)) {
      // A directory where the source has a file.
      out->push_back({Change::kPut, draw.Directory("dst" + name)});
      out->push_back({Change::kPut, draw.File("dst" + name + "/inside")});
    } else if (Counterpart(draw, source, &target)) {
      out->push_back({Change::kPut, target});
    }
  }
  if (only.empty()) {
    // The destination's own files, a tree of its own, an empty directory.
    for (unsigned i = draw.Below(4); i > 0; --i) out->push_back({Change::kPut, draw.File("dst" + dir + "/" + draw.Name(&used))});
    if (depth < 3 && draw.Chance(25)) {
      const std::string name = dir + "/" + draw.DirectoryName(&used);
      out->push_back({Change::kPut, draw.Directory("dst" + name)});
      Fill(draw, name, depth + 1, "dst", out);
    }
  }
  for (unsigned i = 0; i < dirs; ++i) {
    const std::string name = dir + "/" + draw.DirectoryName(&used);
    const unsigned kind = MayBeReadOnly(dir) ? 0 : draw.Below(20);
    if (!only.empty() || kind < 13) {  // both sides, or the side given
      for (const char* side : {"src", "dst"})
        if (only.empty() || only == side) out->push_back({Change::kPut, draw.Directory(side + name)});
      if (!draw.Chance(10)) Fill(draw, name, depth + 1, only, out);  // else empty
    } else if (kind < 18) {  // the source's alone
      out->push_back({Change::kPut, draw.Directory("src" + name)});
      Fill(draw, name, depth + 1, "src", out);
    } else {  // a file where the source has a directory
      out->push_back({Change::kPut, draw.Directory("src" + name)});
      Fill(draw, name, depth + 1, "src", out);
      out->push_back({Change::kPut, draw.File("dst" + name)});
    }
  }
}

std::vector<Change> Plan(Draw& draw) {
  const auto plain = [](const std::string& path) { return Entry{path, true, "", 0, 0, 0755, -1}; };
  std::vector<Change> plan = {{Change::kPut, plain("src")}, {Change::kPut, plain("dst")}};
  Fill(draw, "", 0, "", &plan);
  // One directory of hundreds of entries in every tree, its pairs of every kind.
  plan.push_back({Change::kPut, plain("src/many")});
  plan.push_back({Change::kPut, plain("dst/many")});
  std::set<std::string> used;
  for (int i = 0; i < 300; ++i) {
    const Entry source = draw.File("src/many/" + draw.Name(&used));
    plan.push_back({Change::kPut, source});
    Entry target;
    if (Counterpart(draw, source, &target)) plan.push_back({Change::kPut, target});
  }
  return plan;
}

// ---- A directory no one may change.

// Where the host lets root make a directory immutable, the destination's
// "sealed" fails every change: copies to it, replacements in it and
// deletions from it, all reported in the order of the walk. The source's
// newer versions and extras of its own make those changes due.
std::vector<Change> SealedPair(Draw& draw) {
  std::vector<Change> pair = {{Change::kPut, draw.Directory("src/sealed")}, {Change::kPut, draw.Directory("dst/sealed")}};
  pair[0].entry.mode = pair[1].entry.mode = 0755;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/s%02d", i);
    Entry source = draw.File(std::string("src/sealed") + name);
    source.seconds += 1000;
    pair.push_back({Change::kPut, source});
    if (i % 2 == 0) pair.push_back({Change::kPut, draw.File(std::string("dst/sealed") + name)});
    if (i % 4 == 1) pair.push_back({Change::kPut, draw.File(std::string("dst/sealed/x") + (name + 1))});
  }
  return pair;
}

bool InSealed(const std::string& path) {
  return path.compare(3, 7, "/sealed") == 0 && (path.size() == 10 || path[10] == '/');
}

// Makes the sealed directories of the trees immutable, and changeable again
// at the end, so that the trees can go.
class Seals {
 public:
  ~Seals() {
    for (const std::string& path : sealed_) e2e::SetImmutable(path, false);
  }
  void Seal(const std::string& root) {
    sealed_.push_back(root + "/dst/sealed");
    e2e::SetImmutable(sealed_.back(), true);
  }

 private:
  std::vector<std::string> sealed_;
};

bool CanSeal(const std::string& directory) {
  const std::string probe = directory + "/seal-probe";
  e2e::MakeDir(probe);
  const bool sealed = geteuid() == 0 && e2e::SetImmutable(probe, true);
  e2e::SetImmutable(probe, false);
  rmdir(probe.c_str());
  return sealed;
}

// What `root` holds at `relative`, read back as an entry.
Entry ReadEntry(const std::string& root, const std::string& relative) {
  const std::string path = root + "/" + relative;
  struct stat st;
  lstat(path.c_str(), &st);
  Entry entry{relative, S_ISDIR(st.st_mode), "", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_mode & 07777u, -1};
  if (!entry.directory) entry.data = e2e::ReadFile(path);
  char text[16] = "";
  const ssize_t size = getxattr(path.c_str(), kDosAttribute, text, sizeof text - 1);
  unsigned bits = 0;
  if (size > 0 && std::sscanf(text, "0x%x", &bits) == 1) entry.dosBits = (int)bits;
  return entry;
}

// Random changes to both sides of `root`: versions newer, older, of another
// size under the same stamp; modes and bits changed; entries removed, added,
// put in place of one of the other kind or beside one under another case.
std::vector<Change> RandomChanges(Draw& draw, const std::string& root) {
  std::vector<std::string> paths;
  for (const char* side : {"src", "dst"})
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + "/" + side))
      paths.push_back(entry.path().string().substr(root.size() + 1));
  std::sort(paths.begin(), paths.end());
  const std::set<std::string> taken(paths.begin(), paths.end());
  // A new name: not taken on its side, and in a directory that may be
  // read-only not on the other side either, so that no pair there fails.
  auto fresh = [&](const std::string& path) {
    const std::string other = (path.rfind("src", 0) == 0 ? "dst" : "src") + path.substr(3);
    return taken.count(path) == 0 && (!MayBeReadOnly(Parent(path)) || taken.count(other) == 0);
  };
  std::vector<Change> changes;
  std::vector<std::string> removed;
  auto gone = [&](const std::string& path) {
    for (const std::string& dir : removed)
      if (path.rfind(dir + "/", 0) == 0) return true;
    return false;
  };
  auto add = [&](const Entry& entry) {
    if (fresh(entry.path)) changes.push_back({Change::kPut, entry});
    return fresh(entry.path);
  };
  for (const std::string& path : paths) {
    if (!draw.Chance(10) || gone(path) || InSealed(path)) continue;
    Entry entry = ReadEntry(root, path);
    // What this user cannot read cannot be written again as it was.
    if (!entry.directory && (entry.mode & 0400) == 0) continue;
    const std::string parent = Parent(path);
    const bool guarded = MayBeReadOnly(parent);
    std::set<std::string> used = {path.substr(parent.size() + 1)};
    if (!entry.directory) {
      switch (draw.Below(9)) {
        case 0: changes.push_back({Change::kRemove, entry}); break;
        case 1: case 2:  // a newer version
          entry.data = draw.Data();
          entry.seconds += 2 + draw.Below(400);
          changes.push_back({Change::kPut, entry});
          break;
        case 3:  // an older one
          entry.data = draw.Data();
          entry.seconds -= 2 + draw.Below(400);
          changes.push_back({Change::kPut, entry});
          break;
        case 4:  // the same stamp, another size
          entry.data += "grown";
          changes.push_back({Change::kPut, entry});
          break;
        case 5:
          entry.mode = entry.mode == 0444 ? 0644 : 0444;
          changes.push_back({Change::kMode, entry});
          break;
        case 6:
          entry.dosBits = draw.DosBits();
          changes.push_back({Change::kPut, entry});
          break;
        case 7:  // a directory in its place
          if (guarded) break;
          changes.push_back({Change::kPut, draw.Directory(path)});
          changes.push_back({Change::kPut, draw.File(path + "/" + draw.Name(&used))});
          removed.push_back(path);
          break;
        default: {  // a sibling under another case
          std::string name = path.substr(parent.size() + 1);
          for (char& c : name) c = (char)(std::isupper((unsigned char)c) ? std::tolower(c) : std::toupper(c));
          add(draw.File(parent + "/" + name));
        }
      }
      continue;
    }
    switch (draw.Below(6)) {
      case 0:
        changes.push_back({Change::kRemove, entry});
        removed.push_back(path);
        break;
      case 1: add(draw.File(path + "/" + draw.Name(&used))); break;
      case 2: {
        const std::string sub = path + "/" + draw.DirectoryName(&used);
        if (!add(draw.Directory(sub))) break;
        std::set<std::string> inside;
        for (unsigned i = draw.Below(5); i > 0; --i) changes.push_back({Change::kPut, draw.File(sub + "/" + draw.Name(&inside))});
        break;
      }
      case 3:
        if (!MayBeReadOnly(path)) break;
        entry.mode = entry.mode == 0555 ? 0755 : 0555;
        changes.push_back({Change::kMode, entry});
        break;
      case 4:  // a file in its place
        if (guarded) break;
        changes.push_back({Change::kPut, draw.File(path)});
        removed.push_back(path);
        break;
      default: add(draw.Directory(path + "/" + draw.DirectoryName(&used))); break;
    }
  }
  return changes;
}

// ---- The runs.

struct Outcome {
  e2e::RunResult run;
  std::string trees;
  std::vector<std::string> leftovers;
};

Outcome RunWithJobs(const std::string& root, const std::vector<std::string>& arguments, const char* jobs,
                    bool unprivileged) {
  Outcome outcome;
  const std::map<std::string, std::string> environment = {{"SYNMIR_JOBS", jobs}};
  if (!unprivileged) outcome.run = e2e::RunSynmir(arguments, root, environment);
  else if (!e2e::RunUnprivileged(arguments, root, &outcome.run, environment)) ADD_FAILURE() << "could not run";
  outcome.trees = e2e::TreeSnapshot(root);
  outcome.leftovers = e2e::TempLeftovers(root);
  return outcome;
}

// The first line where two texts part, with the lines before it: what a
// reader needs of two long logs or trees.
std::string FirstDifference(const std::string& one, const std::string& many) {
  std::istringstream a(one), b(many);
  std::vector<std::string> before;
  for (int line = 1;; ++line) {
    std::string x, y;
    const bool moreA = (bool)std::getline(a, x), moreB = (bool)std::getline(b, y);
    if (!moreA && !moreB) return "no difference";
    if (moreA != moreB || x != y) {
      std::string text = "line " + std::to_string(line) + ":\n";
      for (const std::string& kept : before) text += "   " + kept + "\n";
      return text + "1: " + (moreA ? x : "(end)") + "\n8: " + (moreB ? y : "(end)") + "\n";
    }
    before.push_back(x);
    if (before.size() > 4) before.erase(before.begin());
  }
}

bool KeepsUserAttributes(const std::string& directory) {
  const std::string probe = directory + "/probe";
  e2e::WriteFile(probe, "");
  const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return kept;
}

struct JobsCase {
  const char* name;
  const char* switches;
  // Run as the unprivileged user on trees that are that user's; this
  // differs from the other cases only when the suite runs as root.
  bool unprivileged = false;
};

void PrintTo(const JobsCase& c, std::ostream* out) { *out << c.switches; }

class JobCounts : public ::testing::TestWithParam<JobsCase> {};

constexpr int kSeeds = 2;
constexpr int kRounds = 3;

TEST_P(JobCounts, EightJobsRunEveryRoundAsOne) {
  const JobsCase& c = GetParam();
  if (c.unprivileged) {
    if (geteuid() != 0) GTEST_SKIP() << "this user has no privileges: the other cases run as it already";
    const std::string why = e2e::WhyNoUnprivilegedRun();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const std::vector<std::string> arguments = e2e::Words(std::string("src dst ") + c.switches);
  // Each case its own trees, the same in every run of the suite.
  const unsigned firstSeed = (unsigned)(e2e::Fingerprint(c.name) % 100000) * 10;
  int entries = 0, changes = 0;
  for (unsigned seed = firstSeed; seed < firstSeed + kSeeds; ++seed) {
    TempDir one, many;
    Seals seals;
    Draw draw(seed, KeepsUserAttributes(one.path()));
    std::vector<Change> plan = Plan(draw);
    const bool sealed = CanSeal(one.path());
    if (sealed) {
      const std::vector<Change> pair = SealedPair(draw);
      plan.insert(plan.end(), pair.begin(), pair.end());
    }
    entries += (int)plan.size();
    Apply(plan, one.path());
    Apply(plan, many.path());
    if (sealed) {
      seals.Seal(one.path());
      seals.Seal(many.path());
    }
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ": " + c.switches);
      if (c.unprivileged) {
        e2e::HandOver(one, {});
        e2e::HandOver(many, {});
      }
      const Outcome a = RunWithJobs(one.path(), arguments, "1", c.unprivileged);
      const Outcome b = RunWithJobs(many.path(), arguments, "8", c.unprivileged);
      EXPECT_EQ(b.run.exitCode, a.run.exitCode) << a.run.err;
      EXPECT_TRUE(b.run.out == a.run.out) << "standard output, " << FirstDifference(a.run.out, b.run.out);
      EXPECT_TRUE(b.run.err == a.run.err) << "console, " << FirstDifference(a.run.err, b.run.err);
      EXPECT_TRUE(b.trees == a.trees) << "trees, " << FirstDifference(a.trees, b.trees);
      EXPECT_EQ(a.leftovers, std::vector<std::string>());
      EXPECT_EQ(b.leftovers, std::vector<std::string>());
      if (HasFailure()) return;  // one round's differences are enough to read
      const std::vector<Change> next = RandomChanges(draw, one.path());
      changes += (int)next.size();
      Apply(next, one.path());
      Apply(next, many.path());
    }
  }
  std::printf("[ figures  ] %s: %d seeds of %d rounds, %d entries laid out, %d changes between rounds\n",
              c.switches, kSeeds, kRounds, entries, changes);
}

// Verbose runs copy each file in turn; list-only runs decide and change
// nothing; under /U nothing new is made.
const JobsCase kJobsCases[] = {
    {"Copy", "/S"},
    {"Delete", "/S /D"},
    {"BothWays", "/E /S"},
    {"BothWaysDelete", "/E /S /D"},
    {"Verbose", "/S /V"},
    {"VerboseDelete", "/S /D /V"},
    {"ListOnly", "/S /D /L"},
    {"ListOnlyVerboseBothWays", "/E /S /L /V"},
    {"UpdateOnly", "/S /U"},
    {"UpdateOnlyDelete", "/S /U /D /V"},
    {"UnprivilegedDelete", "/S /D /V", true},
    {"UnprivilegedBothWays", "/E /S", true},
};

INSTANTIATE_TEST_SUITE_P(Commands, JobCounts, ::testing::ValuesIn(kJobsCases),
                         [](const ::testing::TestParamInfo<JobsCase>& info) { return std::string(info.param.name); });

}  // namespace
