// Trees on a real file system that resolves names without case (a FUSE
// passthrough that folds case, as FAT and SMB do) paired with trees on the
// host's own, which tells cases apart.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "e2e/folding_mount.h"

using namespace e2e;

namespace {

struct Entry {
  const char* path;      // under the case's directory: "src/..." on the host, "dst/..."
  const char* contents;  // null: a directory
  time_t mtime;
};

struct Line {
  const char* left;  // "src/..." or "dst/...", or "" for an empty field
  const char* mark;
  const char* right;
};

struct Case {
  const char* name;
  bool sourceFolds, destFolds;
  std::vector<Entry> before;
  std::vector<const char*> runs;  // the switches of each run
  std::vector<Entry> after;      // every entry below src and dst after the last run
  const char* namePair;          // "a b": the names reported once a run, under src or dst
  std::vector<Line> lines = {};  // report lines of the last run
};

// The entries below `root` under their stored names, one sorted line each:
// "side/path/" for a directory, "side/path contents" for a file.
std::vector<std::string> StoredTree(const std::string& root, const std::string& side) {
  std::vector<std::string> lines;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    DIR* directory = opendir((root + relative).c_str());
    if (directory == nullptr) continue;
    while (struct dirent* entry = readdir(directory)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = relative + "/" + name;
      struct stat info;
      if (lstat((root + child).c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        lines.push_back(side + child + "/");
        pending.push_back(child);
      } else {
        lines.push_back(side + child + " " + ReadFile(root + child));
      }
    }
    closedir(directory);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(CaseFoldingE2e, NamesHeldInAnotherCase) {
  FoldingMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  const time_t t0 = kBaseTime, t1 = kBaseTime + 100;
  const Case cases[] = {
      {"a case-only rename keeps its backup under /S /D",
       false, true,
       {{"src/report.doc", "text", t0}, {"dst/Report.doc", "text", t0}},
       {"/S /D"},
       {{"src/report.doc", "text", t0}, {"dst/Report.doc", "text", t0}},
       nullptr},
      {"then /E /D twice keeps both copies",
       false, true,
       {{"src/report.doc", "text", t0}, {"dst/Report.doc", "text", t0}},
       {"/S /D", "/E /D", "/E /D"},
       {{"src/report.doc", "text", t0}, {"dst/Report.doc", "text", t0}},
       nullptr},
      {"a newer backup goes back over the source's spelling under /E",
       false, true,
       {{"src/report.doc", "old", t0}, {"dst/Report.doc", "newer", t1}},
       {"/E"},
       {{"src/report.doc", "newer", t1}, {"dst/Report.doc", "newer", t1}},
       nullptr},
      {"a case-only directory rename keeps the tree under /S /D",
       false, true,
       {{"src/docs/a.txt", "a", t0}, {"dst/Docs/a.txt", "a", t0}},
       {"/S /D"},
       {{"src/docs", nullptr, 0}, {"src/docs/a.txt", "a", t0},
        {"dst/Docs", nullptr, 0}, {"dst/Docs/a.txt", "a", t0}},
       nullptr},
      {"two names that differ in case are neither copied nor deleted",
       false, true,
       {{"src/Report.doc", "one", t0}, {"src/report.doc", "two", t1}},
       {"/S", "/E /D"},
       {{"src/Report.doc", "one", t0}, {"src/report.doc", "two", t1}},
       "src/Report.doc src/report.doc"},
      {"a folding source copies over the backup's spelling",
       true, false,
       {{"src/report.doc", "newer", t1}, {"dst/Report.doc", "old", t0}},
       {"/S /D"},
       {{"src/report.doc", "newer", t1}, {"dst/Report.doc", "newer", t1}},
       nullptr},
      {"neither side folds: the rename is a deletion and a new copy, as ever",
       false, false,
       {{"src/report.doc", "text", t0}, {"dst/Report.doc", "text", t0}},
       {"/S /D /V"},
       {{"src/report.doc", "text", t0}, {"dst/report.doc", "text", t0}},
       nullptr,
       {{"src/report.doc", "   -+->  ", "dst/report.doc"}, {"", "    % >  ", "dst/Report.doc"}}},
  };
  TempDir host;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "case" + std::to_string(++number);
    const std::string source = c.sourceFolds ? mount / (dir + "/src") : host / (dir + "/src");
    const std::string dest = c.destFolds ? mount / (dir + "/dst") : host / (dir + "/dst");
    MakeDir(source);
    MakeDir(dest);
    auto where = [&](const std::string& path) {
      return path.compare(0, 4, "src/") == 0 ? source + path.substr(3) : dest + path.substr(3);
    };
    for (const Entry& e : c.before) {
      if (e.contents == nullptr)
        MakeDir(where(e.path));
      else
        WriteFile(where(e.path), e.contents, e.mtime);
    }
    auto field = [&](const std::string& path) { return path.empty() ? path : DosPath(where(path)); };
    for (const char* switches : c.runs) {
      RunResult run = RunSynmir(Words(DosPath(source) + " " + DosPath(dest) + " " + switches), host.path());
      if (switches == c.runs.back()) {
        for (const Line& line : c.lines)
          EXPECT_NE(run.err.find(ReportLine(field(line.left), line.mark, field(line.right))), std::string::npos)
              << line.mark << "\n" << run.err;
      }
      EXPECT_EQ(run.exitCode, c.namePair != nullptr ? 1 : 0) << switches << "\n" << run.err;
      if (c.namePair != nullptr) {
        std::string pair = c.namePair;
        std::string first = where(pair.substr(0, pair.find(' ')));
        std::string second = where(pair.substr(pair.find(' ') + 1));
        std::string message = "Names " + DosPath(first) + " and " + DosPath(second) + " differ only in case";
        size_t at = run.err.find(message);
        EXPECT_NE(at, std::string::npos) << switches << "\n" << run.err;
        if (at != std::string::npos) {
          EXPECT_EQ(run.err.find(message, at + 1), std::string::npos) << "reported twice\n" << run.err;
        }
      } else {
        EXPECT_EQ(run.err.find("differ only in case"), std::string::npos) << run.err;
      }
    }
    // The trees under their stored names, read where no folding answers.
    auto stored = [&](const char* side, bool folds) {
      return folds ? mount.Backing(dir + "/" + side) : host / (dir + "/" + side);
    };
    std::vector<std::string> wanted;
    for (const Entry& e : c.after) {
      std::string path = e.path;
      const bool inSource = path.compare(0, 4, "src/") == 0;
      const std::string real = stored(inSource ? "src" : "dst", inSource ? c.sourceFolds : c.destFolds) +
                               path.substr(3);
      wanted.push_back(path + (e.contents == nullptr ? "/" : std::string(" ") + e.contents));
      if (e.contents != nullptr) {
        EXPECT_EQ(Mtime(real), e.mtime) << path;
      }
    }
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::string> actual = StoredTree(stored("src", c.sourceFolds), "src");
    std::vector<std::string> destTree = StoredTree(stored("dst", c.destFolds), "dst");
    actual.insert(actual.end(), destTree.begin(), destTree.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, wanted);
  }
}

}  // namespace
