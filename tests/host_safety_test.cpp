// The Linux services behind the engine's guards, on real temporary
// directories: the root by identity, which directory holds which path, and
// the removal of entries that no DOS path can name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/host/host.h"
#include "host_fixture.h"

namespace {

class HostSafetyTest : public HostDirectoryTest {
 protected:
  HostSafetyTest() : HostDirectoryTest("safety") {}
  void SetUp() override {
    saved = fileServices;
    HostDirectoryTest::SetUp();
    SearchAfresh();
  }
  void TearDown() override {
    fileServices = saved;
    HostDirectoryTest::TearDown();
  }

  void MakeDirs(const std::string& name) { std::filesystem::create_directories(Host(name)); }
  void MakeFile(const std::string& name) {
    int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  void MakeLink(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), Host(name).c_str()), 0) << name;
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return lstat(Host(name).c_str(), &info) == 0;
  }
  // The end of a walk and a search outside one, which end what the services
  // keep between calls.
  void SearchAfresh() {
    EndWalk();
    FindRecord record;
    if (FindFirst(Dos("*.*").c_str(), kMaskEverything, &record) == 0)
      FindClose(&record);
  }

  const FileServices* saved = nullptr;
};

TEST_F(HostSafetyTest, RootIsKnownByItsIdentity) {
  MakeDirs("d");
  MakeLink("/", "up");
  struct Case {
    std::string path;
    int root;
  } cases[] = {
      {"Z:\\", 1},   {"Z:", 1},           {"\\", 1},
      {"/", 1},      {Dos("up"), 1},      {Dos("d") + "\\..\\..\\..\\..\\..\\..", 1},
      {Dos("d"), 0}, {Dos(""), 0},        {"Z:\\tmp", 0},
      {"Q:\\", 0},   {Dos("missing"), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRootDirectory(c.path.c_str()), c.root) << c.path;
}

TEST_F(HostSafetyTest, HoldsWhatLiesBelowByIdentity) {
  MakeDirs("a/b/c");
  MakeDirs("a/bc");
  MakeDirs("other");
  MakeLink("a/b", "ln");
  MakeLink("../a/b/c", "other/deep");
  struct Case {
    std::string directory, path;
    int holds;
  } cases[] = {
      {"a", "a", 1},
      {"a", "a/b/c", 1},
      {"a/b", "a/b/c", 1},
      {"a/b", "a", 0},
      {"a/b", "a/bc", 0},
      {"other", "a/b/c", 0},
      // Where the path leads through a link, its real ancestors hold it.
      {"a", "ln/c", 1},
      {"a/b", "other/deep", 1},
      // A link holds what is named through it, not what it points to.
      {"ln", "ln/c", 1},
      {"ln", "a/b/c", 0},
      {"other/deep", "a/b/c", 0},
      // Other spellings of the same directory.
      {"a/b/../b", "a/b/c", 1},
      {"a", "a/b/../../a/b", 1},
      {"missing", "a", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HoldsPath(Dos(c.directory).c_str(), Dos(c.path).c_str()), c.holds)
        << c.directory << " holds " << c.path;
  // A relative spelling of the path, from the current directory.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_EQ(HoldsPath(Dos("a").c_str(), "ln\\c"), 1);
  EXPECT_EQ(HoldsPath("a", Dos("a/b").c_str()), 1);
  EXPECT_EQ(HoldsPath("other", "a\\b"), 0);
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
}

// What a path leads to is learnt once for a command; a search outside a walk
// starts the next command, which learns it afresh.
TEST_F(HostSafetyTest, HeldPathsAreLearntAfreshForEachCommand) {
  MakeDirs("a/b");
  MakeDirs("kept");
  MakeLink("a/b", "target");
  EXPECT_EQ(HoldsPath(Dos("a").c_str(), Dos("target").c_str()), 1);
  ASSERT_EQ(unlink(Host("target").c_str()), 0);
  MakeLink("kept", "target");
  SearchAfresh();
  EXPECT_EQ(HoldsPath(Dos("a").c_str(), Dos("target").c_str()), 0);
  EXPECT_EQ(HoldsPath(Dos("kept").c_str(), Dos("target").c_str()), 1);
}

TEST_F(HostSafetyTest, RemoveEntryTakesANamesWholeTreeAndNoLinkedTarget) {
  MakeDirs("d/x\\y/sub");
  MakeFile("d/x\\y/f.txt");
  MakeFile("d/x\\y/sub/g.txt");
  MakeDirs("outside/inner");
  MakeFile("outside/inner/kept.txt");
  MakeLink("../../../outside", "d/x\\y/sub/out");
  MakeLink("../outside", "d/l\\k");
  MakeFile("d/p\\q.txt");
  chmod(Host("d/x\\y/sub").c_str(), 0555);
  chmod(Host("d/p\\q.txt").c_str(), 0444);
  MakeDirs("keep");
  for (const char* name : {"x\\y", "l\\k", "p\\q.txt"}) {
    EXPECT_EQ(RemoveEntry(Dos("d").c_str(), name, Dos("keep").c_str()), 0) << name;
    EXPECT_FALSE(Exists(std::string("d/") + name)) << name;
  }
  EXPECT_TRUE(Exists("outside/inner/kept.txt"));
  EXPECT_TRUE(Exists("d"));
  EXPECT_NE(RemoveEntry(Dos("d").c_str(), "gone\\name", Dos("keep").c_str()), 0);
}

TEST_F(HostSafetyTest, RemoveEntryKeepsWhatHoldsTheOtherTree) {
  MakeDirs("d/x\\y/tree/src");
  MakeFile("d/x\\y/tree/src/s.txt");
  MakeFile("d/x\\y/loose.txt");
  MakeLink("d/x\\y/tree/src", "src");
  EXPECT_NE(RemoveEntry(Dos("d").c_str(), "x\\y", Dos("src").c_str()), 0);
  EXPECT_TRUE(Exists("d/x\\y/tree/src/s.txt"));
}

}  // namespace
