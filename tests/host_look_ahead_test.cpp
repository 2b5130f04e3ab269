// Listings read ahead of the walk: the walk takes them where the directory is
// still the one read and unchanged since, and anything else is read again, so
// that a search within a walk finds what a search outside one finds.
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
    for (const char* directory : {"tree", "tree/a", "tree/b", "tree/b/deep", "tree/c"}) MakeDir(directory);
    for (const char* file : {"tree/top.txt", "tree/a/one.txt", "tree/a/two.txt", "tree/b/three.txt",
                             "tree/b/deep/four.txt", "tree/c/five.txt"})
      MakeFile(file, file);
  }
  void TearDown() override {
    EndWalk();
    SetCopyJobs(CopyJobsFrom(getenv("SYNMIR_JOBS"), sysconf(_SC_NPROCESSORS_ONLN)));
    HostFilesTest::TearDown();
  }

  // What a search of `directory` finds, as one text: names, kinds and sizes.
  std::string Found(const std::string& directory) {
    std::string text;
    for (const ::Found& found : Search(Dos(directory + "/*.*"), kMaskFilesAndDirs))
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
  // The walk comes to `tree` and, once the workers have read what they may
  // and `meanwhile` has changed what it changes, to each directory below it
  // in its order.
  void Walk(bool descends, const std::function<void()>& meanwhile = nullptr) {
    BeginWalk(nullptr, nullptr, descends);
    Found("tree");
    SettleLookAhead();
    if (meanwhile) meanwhile();
    for (const char* directory : {"tree/a", "tree/b", "tree/b/deep", "tree/c"}) {
      const std::string expected = FoundPlainly(directory);
      EXPECT_EQ(Found(directory), expected) << directory;
      SettleLookAhead();
    }
  }
};

TEST_F(HostLookAheadTest, TheWalkTakesWhatWasReadAheadOnlyWhenItDescends) {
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
      {"a name made", [this] { MakeFile("tree/a/made.txt", "made"); }},
      {"a name removed", [this] { ASSERT_EQ(unlink(Host("tree/a/one.txt").c_str()), 0); }},
      {"a name renamed",
       [this] {
         ASSERT_EQ(rename(Host("tree/b/three.txt").c_str(), Host("tree/b/third.txt").c_str()), 0);
       }},
      {"a directory swapped for another",
       [this] {
         ASSERT_EQ(rename(Host("tree/c").c_str(), Host("old-c").c_str()), 0);
         MakeDir("tree/c");
         MakeFile("tree/c/new.txt", "a new one");
       }},
      {"a directory swapped for a link",
       [this] {
         ASSERT_EQ(rename(Host("tree/b/deep").c_str(), Host("old-deep").c_str()), 0);
         MakeDir("elsewhere");
         MakeFile("elsewhere/other.txt", "other");
         MakeLink(Host("elsewhere"), "tree/b/deep");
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
