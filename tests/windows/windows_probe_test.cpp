// The probe before a descent on the Windows services: within a walk it
// answers as a probe made afresh, opens each ancestor of a deep descent once
// rather than once per level below it, and forgets the ancestors where a
// change may have moved a directory. The trees lie in a directory of their
// own below the system's temporary directory, deep enough to need the
// long-path lead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/windows_files.h"

namespace {

constexpr int kDepth = 200;

class WindowsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    fileServices = &windowsFileServices;
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    ASSERT_TRUE(length > 0 && length < MAX_PATH);
    char text[4 * MAX_PATH];
    ASSERT_TRUE(Utf8FromWide(temp, text, sizeof text));
    base_ = std::string(text) + "synmir-probe-" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(MakeDirectory(base_.c_str()), 0) << base_;
    made_.push_back(base_);
  }
  void TearDown() override {
    EndWalk();
    for (auto at = made_.rbegin(); at != made_.rend(); ++at) {
      DeleteFile((*at + "\\f.txt").c_str());
      RemoveDirectory(at->c_str());
    }
  }
  // `tree`\d\d... `depth` levels down, each level with its path kept.
  std::vector<std::string> Chain(const std::string& tree, int depth) {
    std::vector<std::string> levels;
    std::string path = base_ + "\\" + tree;
    EXPECT_EQ(MakeDirectory(path.c_str()), 0) << path;
    made_.push_back(path);
    for (int i = 0; i < depth; ++i) {
      path += "\\d";
      EXPECT_EQ(MakeDirectory(path.c_str()), 0) << path;
      made_.push_back(path);
      levels.push_back(path);
    }
    return levels;
  }
  static void AddFile(const std::string& path) {
    const FileHandle file = CreateFile(path.c_str());
    ASSERT_NE(file, kNoHandle) << path;
    CloseFile(file);
  }
  std::string base_;
  std::vector<std::string> made_;  // in the order made
};

// A walk's descent probes both sides of each pair, one level after another.
// Afresh, each probe opens every directory above its own: some kDepth^2
// openings in all.
TEST_F(WindowsProbe, ADescentOpensEachAncestorOnce) {
  const std::vector<std::string> source = Chain("src", kDepth);
  const std::vector<std::string> dest = Chain("dst", kDepth);
  BeginWalk(dest.front().c_str(), nullptr);
  const size_t before = winfs::identityReads;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(ProbePath(source[i].c_str()), 0) << i;
    ASSERT_EQ(ProbePath(dest[i].c_str()), 0) << i;
  }
  const size_t reads = winfs::identityReads - before;
  EndWalk();
  // Its own directory each, and the trunk above the two trees once.
  EXPECT_LT(reads, (size_t)(2 * kDepth + 40));
  // Outside a walk nothing is kept: the seam sees what the walk spares.
  const size_t fresh = winfs::identityReads;
  EXPECT_EQ(ProbePath(source.back().c_str()), 0);
  EXPECT_GT(winfs::identityReads - fresh, (size_t)kDepth);
}

// Paths in an order no descent takes, spelt every way the walk may spell
// them: each answers within the walk as afresh.
TEST_F(WindowsProbe, AnswersAsAfresh) {
  const std::vector<std::string> source = Chain("src", 6);
  const std::vector<std::string> dest = Chain("dst", 6);
  ASSERT_EQ(MakeDirectory((base_ + "\\src\\other").c_str()), 0);
  made_.push_back(base_ + "\\src\\other");
  AddFile(source[2] + "\\f.txt");
  const std::vector<std::string> paths = {
      source[5], dest[5], source[0], source[5] + "\\", dest[3], source[2] + "\\f.txt", source[4] + "\\none",
      base_ + "/src/d/d", base_ + "\\SRC\\D\\d\\D", base_ + "\\src\\other", base_ + "\\src\\d\\..\\other",
      base_, source[1], "C:\\", "C:", base_ + "\\dst\\d\\d\\d\\d\\d\\d",
  };
  std::vector<uint16_t> afresh;
  for (const std::string& path : paths) afresh.push_back(ProbePath(path.c_str()));
  BeginWalk(dest.front().c_str(), source.front().c_str());
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(ProbePath(paths[i].c_str()), afresh[i]) << paths[i];
  EndWalk();
}

// A removed directory's identity may come back as another one's, and a
// deleted link may have led anywhere: the probe after such a change opens
// the ancestors again. A file's deletion and a directory made move none.
TEST_F(WindowsProbe, ForgetsTheAncestorsWhereAChangeMayMoveOne) {
  struct Case {
    const char* change;
    bool forgets;
  };
  const Case cases[] = {
      {"remove a directory", true},
      {"delete a file", false},
      {"delete a name that is not there", false},
      {"make a directory", false},
      {"fail to delete a directory as a file", true},
  };
  const std::vector<std::string> levels = Chain("src", 40);
  const std::string& deepest = levels.back();
  int serial = 0;
  for (const Case& c : cases) {
    const std::string name = deepest + "\\n" + std::to_string(++serial);
    const std::string change = c.change;
    if (change == "remove a directory" || change == "fail to delete a directory as a file") {
      ASSERT_EQ(MakeDirectory(name.c_str()), 0);
      made_.push_back(name);
    } else if (change == "delete a file") {
      AddFile(name);
    }
    BeginWalk(levels.front().c_str(), nullptr);
    ASSERT_EQ(ProbePath(deepest.c_str()), 0);
    if (change == "remove a directory") {
      ASSERT_EQ(RemoveDirectory(name.c_str()), 0) << c.change;
    } else if (change == "delete a file") {
      ASSERT_EQ(DeleteFile(name.c_str()), 0) << c.change;
    } else if (change == "delete a name that is not there") {
      ASSERT_NE(DeleteFile(name.c_str()), 0) << c.change;
    } else if (change == "make a directory") {
      ASSERT_EQ(MakeDirectory(name.c_str()), 0) << c.change;
      made_.push_back(name);
    } else {
      ASSERT_NE(DeleteFile(name.c_str()), 0) << c.change;
    }
    // The same directory again: with its ancestors kept, only itself is opened.
    const size_t before = winfs::identityReads;
    EXPECT_EQ(ProbePath(deepest.c_str()), 0) << c.change;
    const size_t reads = winfs::identityReads - before;
    EndWalk();
    if (c.forgets)
      EXPECT_GT(reads, levels.size()) << c.change;
    else
      EXPECT_LE(reads, (size_t)2) << c.change;
  }
}

}  // namespace
