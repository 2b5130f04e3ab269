// Words of other tools on the command line: --help and --version answer and
// end with 0, a word beginning with "-" that names nothing is no path to
// make, and an unknown switch that is a host path says how to write it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {

struct WordCase {
  const char* command;
  int exitCode;
  const char* out;      // null: the usage text, as /? gives it
  const char* console;  // the plain console
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << "\"" << c.command << "\""; }

class HostWords : public testing::TestWithParam<WordCase> {};

TEST_P(HostWords, AnswerOrRefuseAndTouchNothing) {
  TempDir dir;
  WriteFile(dir / "docs/a.txt", "A");
  MakeDir(dir / "backup");
  const std::string before = Listing(dir.path());
  RunResult r = RunSynmir(Words(GetParam().command), dir.path());
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  if (GetParam().out == nullptr)
    EXPECT_EQ(r.out, RunSynmir({"/?"}, dir.path()).out);
  else
    EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, GetParam().console);
  EXPECT_EQ(Listing(dir.path()), before);
}

const char kVersion[] = "Synmir v1.3. Copyright (c) the Synmir authors, MIT licence.\n";
const char kDashRefused[] = "\nUnknown option\nSwitches begin with \"/\", as in /S /V; /? lists them.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostWords,
    testing::Values(
        WordCase{"--help", 0, nullptr, ""}, WordCase{"docs backup --help", 0, nullptr, ""},
        WordCase{"--version", 0, kVersion, ""}, WordCase{"docs backup --version", 0, kVersion, ""},
        // rsync habits: refused wherever they stand, before anything is made.
        WordCase{"docs backup -av", 1, "", kDashRefused}, WordCase{"-av docs backup", 1, "", kDashRefused},
        WordCase{"docs -new", 1, "", kDashRefused}, WordCase{"docs backup -", 1, "", kDashRefused},
        WordCase{"docs backup --delete /S", 1, "", kDashRefused},
        // An absolute host path taken for a switch.
        WordCase{"docs /tmp/bk", 1, "",
                 "\nUnknown option\nAbsolute paths are written with the drive Z:, as in Z:/tmp/bk\n"},
        WordCase{"/mnt/x docs", 1, "",
                 "\nUnknown option\nAbsolute paths are written with the drive Z:, as in Z:/mnt/x\n"},
        // A mere unknown letter stays as it was.
        WordCase{"docs backup /Z", 1, "", "\nUnknown option\n"}));

// A word beginning with "-" that names an existing entry is a path, and in a
// command file every word is read as DOS reads it.
TEST(HostWords, ExistingDashNamesAndCommandFilesAreRead) {
  TempDir dir;
  WriteFile(dir / "-docs/a.txt", "A");
  WriteFile(dir / "cmds", "-docs -made\n");
  RunResult r = RunSynmir(Words("-docs backup"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "backup/a.txt"), "A");
  // -S is no switch: a third path, it replaces the destination.
  MakeDir(dir / "-S");
  r = RunSynmir(Words("-docs backup -S"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "-S/a.txt"), "A");
  r = RunSynmir(Words("@cmds"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "-made/a.txt"), "A");
}

}  // namespace
