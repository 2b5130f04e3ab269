// The command files in examples/, each run as their comments tell a user to:
// copied into a directory that holds the folders they name, and run there.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "e2e/e2e_util.h"

namespace {

using e2e::Listing;
using e2e::ReportLine;

std::string Example(const std::string& name) {
  return e2e::ReadFile(std::string(SYNMIR_SOURCE_DIR) + "/examples/" + name);
}

// docs is the working tree; backup holds an older state of it with a file
// and a directory that docs no longer has; laptop was changed on its own.
class ExamplesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::WriteFile(dir_ / "docs/a.txt", "a, revised", e2e::kBaseTime + 600);
    e2e::WriteFile(dir_ / "docs/sub/b.txt", "b");
    e2e::WriteFile(dir_ / "backup/a.txt", "a", e2e::kBaseTime);
    e2e::WriteFile(dir_ / "backup/stale.txt", "gone from docs");
    e2e::WriteFile(dir_ / "backup/old/o.txt", "gone from docs");
    e2e::WriteFile(dir_ / "laptop/a.txt", "a, laptop", e2e::kBaseTime - 600);
    e2e::WriteFile(dir_ / "laptop/l.txt", "written on the laptop");
    e2e::WriteFile(dir_ / "laptop/trip/notes.txt", "notes from a trip");
  }

  void Install(const std::string& name) { e2e::WriteFile(dir_ / name, Example(name)); }

  e2e::RunResult Run(const std::string& name, const std::map<std::string, std::string>& environment = {}) {
    Install(name);
    return e2e::RunSynmir({"@" + name}, dir_.path(), environment);
  }

  std::string Tree(const std::string& name) { return Listing(dir_ / name); }

  e2e::TempDir dir_;
};

TEST_F(ExamplesEndToEnd, MirrorMakesBackupACopyOfDocs) {
  const std::string docs = Tree("docs");
  auto run = Run("mirror.syn");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Tree("backup"), docs);
  EXPECT_EQ(Tree("docs"), docs);
}

TEST_F(ExamplesEndToEnd, TwoWayMakesBothSidesEqualWithTheNewestVersions) {
  auto run = Run("twoway.syn");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Tree("laptop"), Tree("docs"));
  EXPECT_EQ(e2e::ReadFile(dir_ / "laptop/a.txt"), "a, revised");
  EXPECT_EQ(e2e::ReadFile(dir_ / "docs/l.txt"), "written on the laptop");
  // Made in docs by the first line, filled by the second.
  EXPECT_EQ(e2e::ReadFile(dir_ / "docs/trip/notes.txt"), "notes from a trip");
}

TEST_F(ExamplesEndToEnd, NightlyCopiesDocsIntoADirectoryNamedByTheServersDate) {
  e2e::WriteFile(dir_ / "nw.txt",
                 "server FS1\n"
                 "  clock 2024-03-05 02:30:00\n"
                 "connection 9 FS1\n"
                 "  number 1\n"
                 "  default\n");
  auto run = Run("nightly.syn", {{"SYNMIR_NETWARE", dir_ / "nw.txt"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Tree("backup/2024-3-5"), Tree("docs"));
  // The rest of backup is left as it was.
  EXPECT_EQ(e2e::ReadFile(dir_ / "backup/a.txt"), "a");
  EXPECT_TRUE(e2e::Exists(dir_ / "backup/stale.txt"));
  EXPECT_TRUE(e2e::Exists(dir_ / "backup/old/o.txt"));
}

TEST_F(ExamplesEndToEnd, DryRunListsTheMirrorAndChangesNothing) {
  Install("dryrun.syn");
  const std::string before = Listing(dir_.path());
  auto run = Run("dryrun.syn");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Listing(dir_.path()), before);
  for (const std::string& line : {
           ReportLine("docs\\a.txt", "   -P->  ", "backup\\a.txt"),
           ReportLine("", "    % >  ", "backup\\stale.txt"),
           ReportLine("Dir", "    + >  ", "backup\\sub"),
           ReportLine("docs\\sub\\b.txt", "   -+->  ", "backup\\sub\\b.txt"),
           ReportLine("Dir", "    % >  ", "backup\\old"),
       })
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\nin:" << run.err;
}

// A line is read in pieces of 99 characters, its line end included: a longer
// comment would run its rest as a command.
TEST(ExampleFiles, EveryLineIsReadWhole) {
  for (const char* name : {"mirror.syn", "twoway.syn", "nightly.syn", "dryrun.syn"}) {
    std::istringstream lines(Example(name));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number)
      EXPECT_LE(line.size() + 1, 99u) << name << ", line " << number;
  }
}

}  // namespace
