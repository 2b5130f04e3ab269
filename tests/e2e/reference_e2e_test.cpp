// Command files whose paths are built from identifier and bindery references,
// run by the program against an emulated network.
#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

namespace {

const char kNetwork[] =
    "requester vlm\n"
    "server FS1\n"
    "  clock 2024-03-05 14:07:09\n"
    "  object ANN user 00012345\n"
    "    text HOME \"home\"\n"
    "    item HOSTS 1 \"alpha\"\n"
    "connection 9 FS1\n"
    "  number 12\n"
    "  login ANN\n"
    "  default\n";

TEST(ReferenceEndToEnd, BackupIntoADateNamedDirectory) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "nw.txt", kNetwork);
  e2e::WriteFile(dir / "docs/a.txt", "a");
  e2e::WriteFile(dir / "docs/sub/b.txt", "b");
  e2e::MakeDir(dir / "backup");
  e2e::WriteFile(dir / "nightly.cmd",
                 "# one directory a day, one per user\n"
                 "docs backup\\%YEAR-%MONTH-%DAY\\ /S\n"
                 "docs backup\\%[!UN]-%[hosts(1)]\\ /S /Q\n");
  auto run = e2e::RunSynmir({"@nightly.cmd"}, dir.path(), {{"SYNMIR_NETWARE", dir / "nw.txt"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(e2e::ReadFile(dir / "backup/2024-3-5/sub/b.txt"), "b");
  EXPECT_EQ(e2e::ReadFile(dir / "backup/ANN-alpha/a.txt"), "a");
  EXPECT_NE(run.err.find("# Files copied  : 4"), std::string::npos) << run.err;
}

TEST(ReferenceEndToEnd, WithoutANetworkBinderyReferencesSayNotPresent) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "docs/a.txt", "a");
  e2e::WriteFile(dir / "refs.cmd", "docs out%[!UN]%[HOME]\\ /V\n");
  auto run = e2e::RunSynmir({"@refs.cmd"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Written when the line is expanded, before anything of its command.
  EXPECT_EQ(run.out,
            "Bindery reference found, but Netware not present.\n"
            "Bindery reference found, but Netware not present.\n");
  EXPECT_EQ(e2e::ReadFile(dir / "out/a.txt"), "a");
}

TEST(ReferenceEndToEnd, AnUnreadableDescriptionRunsWithoutANetwork) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "nw.txt", "requester both\nservre FS1\n");
  e2e::WriteFile(dir / "docs/a.txt", "a");
  e2e::WriteFile(dir / "refs.cmd", "docs out%[!UN]\\\n");
  auto run = e2e::RunSynmir({"@refs.cmd"}, dir.path(), {{"SYNMIR_NETWARE", dir / "nw.txt"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("nw.txt:2:"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "Bindery reference found, but Netware not present.\n");
  EXPECT_EQ(e2e::ReadFile(dir / "out/a.txt"), "a");
}

}  // namespace
