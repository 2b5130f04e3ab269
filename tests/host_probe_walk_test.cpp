// The link and loop probe as a walk uses it: the two trees of a pair probed
// in turn, down a deep descent, back up and across, with the ancestors that
// the services keep per tree. What one tree's probes learnt must never
// answer for the other's, nor outlive a change made through the services.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_files_fixture.h"

namespace {

class HostProbeWalkTest : public HostFilesTest {
 protected:
  void TearDown() override {
    EndWalk();
    HostFilesTest::TearDown();
  }
  // `levels` nested directories l0\l1\... below `tree`; the paths, outermost first.
  std::vector<std::string> MakeChain(const std::string& tree, int levels) {
    std::vector<std::string> paths;
    std::string path = tree;
    MakeDir(path);
    for (int i = 0; i < levels; ++i) {
      path += "/l" + std::to_string(i);
      MakeDir(path);
      paths.push_back(path);
    }
    return paths;
  }
  uint16_t Probe(const std::string& name) { return ProbePath(Dos(name).c_str()); }
};

TEST_F(HostProbeWalkTest, PairsProbedInTurnKeepEachTreeApart) {
  const int kLevels = 12;
  std::vector<std::string> source = MakeChain("src", kLevels);
  std::vector<std::string> dest = MakeChain("dst", kLevels);
  // Loops and links at depth, each in one tree only; the same names in the
  // other tree are plain directories.
  MakeLink("../..", "src/l0/l1/l2/l3/l4/l5/up");
  MakeDir("dst/l0/l1/l2/l3/l4/l5/up");
  MakeLink(root + "/src", "dst/l0/l1/l2/l3/l4/l5/l6/l7/over");
  MakeDir("src/l0/l1/l2/l3/l4/l5/l6/l7/over");
  struct Case {
    std::string source;
    uint16_t sourceFlags;
    std::string dest;
    uint16_t destFlags;
  };
  std::vector<Case> cases;
  for (int i = 0; i < kLevels; ++i) cases.push_back({source[i], 0, dest[i], 0});
  // Back up, then across into the loops and links.
  cases.push_back({source[5] + "/up", kPathIsLink | kPathIsLoop, dest[5] + "/up", 0});
  cases.push_back({source[5] + "/up/l4/l5", kPathIsLoop, dest[5] + "/up", 0});
  cases.push_back({source[7] + "/over", 0, dest[7] + "/over", kPathIsLink});
  cases.push_back({source[2], 0, dest[7] + "/over/l0", 0});
  cases.push_back({source[0], 0, dest[0], 0});
  BeginWalk();
  // Twice, and the second time in the other order, so that nothing learnt
  // by one probe misleads the next.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      if (round == 0) {
        EXPECT_EQ(Probe(c.source), c.sourceFlags) << c.source;
        EXPECT_EQ(Probe(c.dest), c.destFlags) << c.dest;
      } else {
        EXPECT_EQ(Probe(c.dest), c.destFlags) << c.dest;
        EXPECT_EQ(Probe(c.source), c.sourceFlags) << c.source;
      }
    }
  }
}

TEST_F(HostProbeWalkTest, AncestorRemovedThroughTheServicesIsProbedAfresh) {
  std::vector<std::string> source = MakeChain("src", 4);
  std::vector<std::string> dest = MakeChain("dst", 4);
  BeginWalk();
  EXPECT_EQ(Probe(source[3]), 0);
  EXPECT_EQ(Probe(dest[3]), 0);
  // src\l0\l1 goes and comes back as a link to src\l0: its old identity must
  // not vouch for src\l0\l1\l1 below it, which now leads back to l1.
  ASSERT_EQ(RemoveDirectory(Dos(source[3]).c_str()), 0);
  ASSERT_EQ(RemoveDirectory(Dos(source[2]).c_str()), 0);
  ASSERT_EQ(RemoveDirectory(Dos(source[1]).c_str()), 0);
  MakeLink(".", source[1]);
  EXPECT_EQ(Probe(dest[3]), 0);
  EXPECT_EQ(Probe(source[1]), kPathIsLink | kPathIsLoop);
  EXPECT_EQ(Probe(source[1] + "/l1"), kPathIsLink | kPathIsLoop);
  EXPECT_EQ(Probe(dest[2]), 0);
}

// Between two walks (two commands of a command file) another program may
// change the trees: the next walk learns its ancestors afresh. Here dst\l0
// and dst\l0\l1 change places, so that a stale stack would take the new
// dst\l0\l1 for its own ancestor and the walk would pass it over as a loop
// (a tree removed and made again, its inode numbers reused, does the same).
TEST_F(HostProbeWalkTest, AWalkLearnsNothingFromTheOneBefore) {
  std::vector<std::string> dest = MakeChain("dst", 2);
  BeginWalk();
  EXPECT_EQ(Probe(dest[1]), 0);
  EndWalk();
  ASSERT_EQ(rename(Host("dst/l0").c_str(), Host("dst/old").c_str()), 0);
  ASSERT_EQ(rename(Host("dst/old/l1").c_str(), Host("dst/l0").c_str()), 0);
  ASSERT_EQ(rename(Host("dst/old").c_str(), Host("dst/l0/l1").c_str()), 0);
  // A walk probes the directories below its roots, not the roots.
  BeginWalk();
  EXPECT_EQ(Probe(dest[1]), 0);
}

}  // namespace
