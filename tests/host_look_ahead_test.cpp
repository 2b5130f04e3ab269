// Listings read ahead of the walk: the walk takes them where the directory is
// still the one read and unchanged since, and anything else is read again, so
// that a search within a walk finds what a search outside one finds.
#include <limits.h>

#include <functional>

#include "host_files_fixture.h"
#include "platform/host/look_ahead.h"
#include "platform/host/plain_files.h"

namespace {

using namespace hostfs;

class HostLookAheadTest : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    fileServices = &walkCacheFileServices;
    SetCopyJobs(4);
    for (const char* directory : {"t", "t/a", "t/b", "t/b/deep", "t/c"}) MakeDir(directory);
    for (const char* file : {"t/top.txt", "t/a/one.txt", "t/a/two.txt", "t/b/three.txt",
                             "t/b/deep/four.txt", "t/c/five.txt"})
      MakeFile(file, file);
  }
  void TearDown() override {
    EndWalk();
    if (!cwd.empty()) {
      EXPECT_EQ(chdir(cwd.c_str()), 0);
    }
    SetCopyJobs(CopyJobsFrom(getenv("SYNMIR_JOBS"), sysconf(_SC_NPROCESSORS_ONLN)));
    HostFilesTest::TearDown();
  }

  // What a search of `directory` finds, as one text: names, kinds and sizes.
  std::string Found(const std::string& directory) {
    std::string text;
    std::string pattern = Dos(directory + "/*.*");
    // A tree named by a relative path of one letter, as a command names one.
    if (!cwd.empty()) pattern = pattern.substr(Dos("").size() + 1);
    for (const ::Found& found : Search(pattern, kMaskFilesAndDirs))
      text += found.name + ((found.attrib & kAttrDirectory) != 0 ? "/ " : " ") + std::to_string(found.size) + "; ";
    return text;
  }
  // As a search outside any walk finds it now.
  std::string FoundPlainly(const std::string& directory) {
    const FileServices* cached = fileServices;
    fileServices = &plainFileServices;
    std::string found = Found(directory);
    fileServices = cached;
    return found;
  }
  // The walk comes to `t` and, once the workers have read what they may
  // and `meanwhile` has changed what it changes, to each directory below it
  // in its order.
  void Walk(bool descends, const std::function<void()>& meanwhile = nullptr) {
    BeginWalk(nullptr, nullptr, descends);
    Found("t");
    SettleLookAhead();
    if (meanwhile) meanwhile();
    for (const char* directory : {"t/a", "t/b", "t/b/deep", "t/c"}) {
      const std::string expected = FoundPlainly(directory);
      EXPECT_EQ(Found(directory), expected) << directory;
      SettleLookAhead();
    }
  }
  // Relative paths from the fixture's directory from now on.
  void FromTheFixture() {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    cwd = here;
    ASSERT_EQ(chdir(Host("").c_str()), 0);
  }
  std::string cwd;
};

TEST_F(HostLookAheadTest, TheWalkTakesWhatWasReadAheadOnlyWhenItDescends) {
  Walk(true);
  EXPECT_EQ(DirectoriesTakenAhead(), 4u);
  EndWalk();
  FromTheFixture();
  Walk(true);
  EXPECT_EQ(DirectoriesTakenAhead(), 4u);
  EndWalk();
  Walk(false);
  EXPECT_EQ(DirectoriesTakenAhead(), 0u);
  EndWalk();
  SetCopyJobs(1);
  Walk(true);
  EXPECT_EQ(DirectoriesTakenAhead(), 0u);
}

// Changes that another program makes after the workers read a directory and
// before the walk comes to it: the walk finds what is there then.
TEST_F(HostLookAheadTest, ADirectoryChangedSinceItWasReadIsReadAgain) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a name made", [this] { MakeFile("t/a/made.txt", "made"); }},
      {"a name removed", [this] { ASSERT_EQ(unlink(Host("t/a/one.txt").c_str()), 0); }},
      {"a name renamed",
       [this] {
         ASSERT_EQ(rename(Host("t/b/three.txt").c_str(), Host("t/b/third.txt").c_str()), 0);
       }},
      {"a directory swapped for another",
       [this] {
         ASSERT_EQ(rename(Host("t/c").c_str(), Host("old-c").c_str()), 0);
         MakeDir("t/c");
         MakeFile("t/c/new.txt", "a new one");
       }},
      {"a directory swapped for a link",
       [this] {
         ASSERT_EQ(rename(Host("t/b/deep").c_str(), Host("old-deep").c_str()), 0);
         MakeDir("elsewhere");
         MakeFile("elsewhere/other.txt", "other");
         MakeLink(Host("elsewhere"), "t/b/deep");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Walk(true, c.change);
    EndWalk();
    TearDown();
    SetUp();
  }
}

}  // namespace
