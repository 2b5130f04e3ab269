// The synchronisation engine on real trees: what it never touches outside the
// two trees, links and overlong paths among the ways out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {


// A destination inside its own source: the pair whose either side is the
// other tree's root is skipped, so the walk ends.
TEST(Bounds, DestinationInsideSourceEnds) {
  TempDir dir;
  WriteFile(dir / "docs/a.txt", "A");
  WriteFile(dir / "docs/sub/b.txt", "B");
  RunResult r = RunSynmir(Words("docs docs\\old /S"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  TempDir expected;
  WriteFile(expected / "docs/a.txt", "A");
  WriteFile(expected / "docs/sub/b.txt", "B");
  WriteFile(expected / "docs/old/a.txt", "A");
  WriteFile(expected / "docs/old/sub/b.txt", "B");
  EXPECT_EQ(Listing(dir.path()), Listing(expected.path()));
}

// A source inside its destination is never removed by /D.
TEST(Bounds, SourceInsideDestinationSurvivesDelete) {
  TempDir dir;
  WriteFile(dir / "docs/x.txt", "X");
  WriteFile(dir / "docs/src/a.txt", "A");
  RunResult r = RunSynmir(Words("docs\\src docs /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  TempDir expected;
  WriteFile(expected / "docs/a.txt", "A");
  WriteFile(expected / "docs/src/a.txt", "A");
  EXPECT_EQ(Listing(dir.path()), Listing(expected.path()));
}

// Links in the destination are deleted themselves; what they point to stays.
TEST(Bounds, NothingIsDeletedThroughALink) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "outside/f.txt", "F");
  chmod((dir / "outside/f.txt").c_str(), 0444);
  WriteFile(dir / "outside/dir/g.txt", "G");
  MakeDir(dir / "dst/extra");
  ASSERT_EQ(symlink("../outside/f.txt", (dir / "dst/linkfile").c_str()), 0);
  ASSERT_EQ(symlink("../outside/dir", (dir / "dst/linkdir").c_str()), 0);
  ASSERT_EQ(symlink("../../outside/dir", (dir / "dst/extra/ln").c_str()), 0);
  const std::string outside = Listing(dir / "outside", true);
  RunResult r = RunSynmir(Words("src dst /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Listing(dir / "outside", true), outside);
  EXPECT_EQ(Listing(dir / "dst"), "f a.txt 1 1700000000 A\n");
}

// The side that is written is never entered through a link; the side that is
// only read is seen through its links.
TEST(Bounds, WrittenSideIsNotEnteredThroughALink) {
  TempDir dir;
  WriteFile(dir / "src/sub/x.txt", "X");
  WriteFile(dir / "outside/g.txt", "G");
  MakeDir(dir / "dst");
  ASSERT_EQ(symlink("../outside", (dir / "dst/sub").c_str()), 0);
  const std::string outside = Listing(dir / "outside", true);
  // The pair is reported, not passed in silence.
  RunResult r = RunSynmir(Words("src dst /S"), dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Error 1 : Directory dst\\sub is a link: not entered"), std::string::npos)
      << r.err;
  EXPECT_EQ(Listing(dir / "outside", true), outside);

  // Two-way, both sides are written.
  r = RunSynmir(Words("dst src /E /S"), dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Error 1 : Directory dst\\sub is a link: not entered"), std::string::npos)
      << r.err;
  EXPECT_EQ(Listing(dir / "outside", true), outside);
  EXPECT_EQ(Listing(dir / "src"), "d sub/\nf sub/x.txt 1 1700000000 X\n");
}

TEST(Bounds, ReadSideIsSeenThroughLinks) {
  TempDir dir;
  WriteFile(dir / "outside/g.txt", "G");
  MakeDir(dir / "src");
  ASSERT_EQ(symlink("../outside", (dir / "src/sub").c_str()), 0);
  ASSERT_EQ(symlink("../outside/g.txt", (dir / "src/lf").c_str()), 0);
  // Loops: the walk makes their namesakes but never enters them.
  ASSERT_EQ(symlink(".", (dir / "src/loop").c_str()), 0);
  ASSERT_EQ(symlink(".", (dir / "outside/self").c_str()), 0);
  RunResult r = RunSynmir(Words("src dst /S"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Listing(dir / "dst"),
            "d loop/\nd sub/\nd sub/self/\nf lf 1 1700000000 G\nf sub/g.txt 1 1700000000 G\n");
}

// A path that outgrows the host's capacity during the walk is refused and the
// run goes on. "\." components make the path long without a deep tree.
TEST(Bounds, OverlongWalkPathIsRefused) {
  TempDir dir;
  const std::string longName(100, 'n');
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/" + longName + "/b.txt", "B");
  std::string source = "src";
  for (int i = 0; i < 2000; ++i) source += "\\.";
  RunResult r = RunSynmir({source, "dst", "/S"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error 1 : Path " + source + "\\" + longName + " is too long"), std::string::npos)
      << r.err.substr(0, 200);
  EXPECT_NE(r.err.find("# Files copied  : 1\n"), std::string::npos);
  EXPECT_NE(r.err.find("\n# Errors        : 1\n"), std::string::npos);
  EXPECT_EQ(Listing(dir / "dst"), "f a.txt 1 1700000000 A\n");
}

}  // namespace
