// Words of other tools on the command line: --help and --version answer and
// end with 0, a word beginning with "-" that names nothing is no path to
// make, and an unknown switch that is a host path says how to write it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/e2e_util.h"
#include "text_match.h"

using namespace e2e;

namespace {

struct WordCase {
  const char* command;
  int exitCode;
  const char* out;      // null: the usage text, as /? gives it
  std::string console;  // the plain console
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
std::string Refused(const std::string& word, const std::string& hint) {
  return "\nUnknown option " + word + "\n" + hint;
}
const std::string kDashes = "Switches begin with \"/\", as in /S /V; /? lists them.\n";
const std::string kZ = "Absolute paths are written with the drive Z:, as in Z:";

const WordCase kWordCases[] = {
    {"--help", 0, nullptr, ""}, {"docs backup --help", 0, nullptr, ""},
    {"--version", 0, kVersion, ""}, {"docs backup --version", 0, kVersion, ""},
    // rsync habits: refused wherever they stand, before anything is made.
    {"docs backup -av", 1, "", Refused("-av", kDashes)}, {"-av docs backup", 1, "", Refused("-av", kDashes)},
    {"docs -new", 1, "", Refused("-new", kDashes)}, {"docs backup -", 1, "", Refused("-", kDashes)},
    {"docs backup --delete /S", 1, "", Refused("--delete", kDashes)},
    // An absolute host path taken for a switch: it holds a further "/", or
    // names an entry (even one whose letters are all switches).
    {"docs /tmp/bk", 1, "", Refused("/tmp/bk", kZ + "/tmp/bk\n")},
    {"/mnt/x docs", 1, "", Refused("/mnt/x", kZ + "/mnt/x\n")},
    {"docs /dev", 1, "", Refused("/dev", kZ + "/dev\n")},
    // Switches run together, with or without their slashes.
    {"docs backup /SDV", 1, "", Refused("/SDV", "Write each switch on its own, as in /S /D /V\n")},
    {"docs backup /S/D/V", 1, "", Refused("/S/D/V", "Write each switch on its own, as in /S /D /V\n")},
    // robocopy's words, and a mere unknown letter: no hint fits.
    {"docs backup /E /DCOPY:T", 1, "", Refused("/DCOPY:T", "")},
    {"docs backup /LOG:Z:/tmp/sync.log", 1, "", Refused("/LOG:Z:/tmp/sync.log", kZ + "/LOG:Z:/tmp/sync.log\n")},
    {"docs backup /Z", 1, "", Refused("/Z", "")},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostWords, testing::ValuesIn(kWordCases));

// A word beginning with "-" that names an existing entry is a path, and in a
// command file every word is read as DOS reads it.
TEST(HostWords, ExistingDashNamesAndCommandFilesAreRead) {
  TempDir dir;
  WriteFile(dir / "-docs/a.txt", "A");
  WriteFile(dir / "cmds", "-docs -made\n");
  RunResult r = RunSynmir(Words("-docs backup"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "backup/a.txt"), "A");
  // -S is no switch but a path, and a third one: refused before anything
  // is made, as a pattern that the shell expanded would be.
  MakeDir(dir / "-S");
  r = RunSynmir(Words("-docs backup -S"), dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "More than two paths: -S is a third")) << r.err;
  EXPECT_FALSE(Exists(dir / "-S/a.txt"));
  r = RunSynmir(Words("@cmds"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "-made/a.txt"), "A");
}

}  // namespace
