// The console text of the directory pass, byte for byte: headers, report
// lines, statistics blocks, directory lines and their order.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e/e2e_util.h"

using namespace e2e;

namespace {

const char kListMode[] = "\nList mode! Nothing copied or deleted.";

// Standard output keeps the "\r" of a line that the console shows as "\n".
std::string WithReturn(const std::string& line) { return "\n\r" + line.substr(1); }

std::string Header(const std::string& source, const std::string& mark, const std::string& dest) {
  return ReportLine(source, mark, dest);
}

TEST(Report, EmptySourceUnderVerbose) {
  TempDir dir;
  MakeDir(dir / "src");
  MakeDir(dir / "dst");
  RunResult r = RunSynmir(Words("src dst /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", "  = P+=> ", "dst") +
                       CountLine(0, "src", "   --->  ", "dst") + "\n" + "\n\n# Files copied  : 0\n");
}

struct StatisticsCase {
  const char* switches;
  const char* header;
  // The statistics lines: counts of copied forward, deleted reverse, copied
  // reverse, deleted forward; -1 where the line is not written.
  int copiedForward, deletedReverse, copiedReverse, deletedForward;
  const char* summary;
};

void PrintTo(const StatisticsCase& c, std::ostream* os) { *os << "\"" << c.switches << "\""; }

class Statistics : public testing::TestWithParam<StatisticsCase> {};

// Under /L: headers and statistics, no per-file lines, nothing changed.
TEST_P(Statistics, ListModeWritesHeaderAndCounts) {
  const StatisticsCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/c.txt", "c new", kBaseTime + 100);
  WriteFile(dir / "dst/b.txt", "b");
  WriteFile(dir / "dst/c.txt", "c old");
  const std::string before = Listing(dir.path());
  RunResult r = RunSynmir(Words(std::string("src dst /L ") + c.switches), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  std::string expected = std::string(kBanner) + Header("src", c.header, "dst");
  expected += CountLine(c.copiedForward, "src", "   --->  ", "dst");
  if (c.deletedReverse >= 0) expected += CountLine(c.deletedReverse, "", "    % >  ", "dst");
  if (c.copiedReverse >= 0) expected += CountLine(c.copiedReverse, "src", "  <---   ", "dst");
  if (c.deletedForward >= 0) expected += CountLine(c.deletedForward, "src", "  < %    ", "");
  expected += std::string("\n") + c.summary + kListMode + "\n";
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(Listing(dir.path()), before);
}

// Fixture: a.txt only in the source, b.txt only in the destination, c.txt
// newer in the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, Statistics,
    testing::Values(
        StatisticsCase{"", "  = P+=> ", 2, -1, -1, -1, "\n\n# Files copied  : 2"},
        StatisticsCase{"/O", "  = O+=> ", 1, -1, -1, -1, "\n\n# Files copied  : 1"},
        StatisticsCase{"/D", "  = P%=> ", 2, 1, -1, -1, "\n\n# Files copied  : 2\n# Files deleted : 1"},
        StatisticsCase{"/N /D", "  = N%=> ", 2, 1, -1, -1, "\n\n# Files copied  : 2\n# Files deleted : 1"},
        StatisticsCase{"/E", " <=+N+=> ", 2, -1, 1, -1, "\n\n# Files copied  : 3"},
        StatisticsCase{"/E /O", " <=+O+=> ", 1, -1, 2, -1, "\n\n# Files copied  : 3"},
        StatisticsCase{"/E /D", " <=%N%=> ", 1, 1, 0, 1, "\n\n# Files copied  : 1\n# Files deleted : 2"}));

TEST(Report, OneWayVerboseIntoNewDestination) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/b.txt", "b");
  RunResult r = RunSynmir(Words("src dst /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kBanner) + ReportLine("Dir", "    + >  ", "dst") +
                       Header("src", "  = P+=> ", "dst") +
                       ReportLine("src\\a.txt", "   -+->  ", "dst\\a.txt") +
                       ReportLine("src\\b.txt", "   -+->  ", "dst\\b.txt") +
                       CountLine(2, "src", "   --->  ", "dst") + "\n" +
                       "\n\n# Files copied  : 2\n# Dirs created  : 1\n");
}

TEST(Report, OneWayVerboseWithDelete) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/c.txt", "c old");  // the destination's is newer
  WriteFile(dir / "src/e.txt", "same");
  WriteFile(dir / "dst/b.txt", "b");
  WriteFile(dir / "dst/c.txt", "c new", kBaseTime + 100);
  WriteFile(dir / "dst/e.txt", "same");
  RunResult r = RunSynmir(Words("src dst /V /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", "  = P%=> ", "dst") +
                       ReportLine("src\\a.txt", "   -+->  ", "dst\\a.txt") +
                       ReportLine("src\\c.txt", "   -P->  ", "dst\\c.txt") +
                       ReportLine("", "    % >  ", "dst\\b.txt") + CountLine(2, "src", "   --->  ", "dst") +
                       CountLine(1, "", "    % >  ", "dst") + "\n" +
                       "\n\n# Files copied  : 2\n# Files deleted : 1\n");
}

// List mode with /V lists every decision as a real run would make it.
TEST(Report, ListModeVerboseListsEveryDecision) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/c.txt", "c new", kBaseTime + 100);
  WriteFile(dir / "dst/b.txt", "b");
  WriteFile(dir / "dst/c.txt", "c old");
  const std::string before = Listing(dir.path());
  RunResult r = RunSynmir(Words("src dst /L /V /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", "  = P%=> ", "dst") +
                       ReportLine("src\\a.txt", "   -+->  ", "dst\\a.txt") +
                       ReportLine("src\\c.txt", "   -P->  ", "dst\\c.txt") +
                       ReportLine("", "    % >  ", "dst\\b.txt") + CountLine(2, "src", "   --->  ", "dst") +
                       CountLine(1, "", "    % >  ", "dst") + "\n" +
                       "\n\n# Files copied  : 2\n# Files deleted : 1" + kListMode + "\n");
  EXPECT_EQ(Listing(dir.path()), before);
}

TEST(Report, TwoWayVerbose) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/c.txt", "c new", kBaseTime + 100);
  WriteFile(dir / "src/e.txt", "e old");
  WriteFile(dir / "dst/b.txt", "b");
  WriteFile(dir / "dst/c.txt", "c old");
  WriteFile(dir / "dst/e.txt", "e new", kBaseTime + 100);
  RunResult r = RunSynmir(Words("src dst /E /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", " <=+N+=> ", "dst") +
                       ReportLine("src\\a.txt", "   -+->  ", "dst\\a.txt") +
                       ReportLine("src\\c.txt", "   -N->  ", "dst\\c.txt") +
                       ReportLine("src\\b.txt", "  <-+-   ", "dst\\b.txt") +
                       ReportLine("src\\e.txt", "  <-N-   ", "dst\\e.txt") +
                       CountLine(2, "src", "   --->  ", "dst") + CountLine(2, "src", "  <---   ", "dst") +
                       "\n" + "\n\n# Files copied  : 4\n");
}

// The "<-O-" line alone goes to standard output, "\r" and all.
TEST(Report, OldestBackwardsLineGoesToStandardOutput) {
  TempDir dir;
  WriteFile(dir / "src/c.txt", "c new", kBaseTime + 100);
  WriteFile(dir / "src/e.txt", "e old");
  WriteFile(dir / "dst/c.txt", "c old");
  WriteFile(dir / "dst/e.txt", "e new", kBaseTime + 100);
  RunResult r = RunSynmir(Words("src dst /E /O /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, WithReturn(ReportLine("src\\c.txt", "  <-O-   ", "dst\\c.txt")));
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", " <=+O+=> ", "dst") +
                       ReportLine("src\\e.txt", "   -O->  ", "dst\\e.txt") +
                       CountLine(1, "src", "   --->  ", "dst") + CountLine(1, "src", "  <---   ", "dst") +
                       "\n" + "\n\n# Files copied  : 2\n");
  EXPECT_EQ(ReadFile(dir / "src/c.txt"), "c old");
  EXPECT_EQ(ReadFile(dir / "dst/e.txt"), "e old");
}

TEST(Report, TwoWayVerboseWithDelete) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "dst/b.txt", "b");
  RunResult r = RunSynmir(Words("src dst /E /D /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", " <=%N%=> ", "dst") +
                       ReportLine("src\\a.txt", "  < %    ", "") + ReportLine("", "    % >  ", "dst\\b.txt") +
                       CountLine(0, "src", "   --->  ", "dst") + CountLine(1, "", "    % >  ", "dst") +
                       CountLine(0, "src", "  <---   ", "dst") + CountLine(1, "src", "  < %    ", "") + "\n" +
                       "\n\n# Files copied  : 0\n# Files deleted : 2\n");
}

struct RemovalCase {
  const char* switches;
  bool countLines;  // RemoveTree's count lines (only with /V)
  bool listOnly;
};

void PrintTo(const RemovalCase& c, std::ostream* os) { *os << "\"" << c.switches << "\""; }

class Removal : public testing::TestWithParam<RemovalCase> {};

// Count lines come innermost first, each counting its own directory's files;
// a directory that held only subdirectories writes none.
TEST_P(Removal, TreeRemovalLinesAndCounts) {
  const RemovalCase& c = GetParam();
  TempDir dir;
  MakeDir(dir / "src");
  WriteFile(dir / "dst/extra/e.txt", "e");
  WriteFile(dir / "dst/extra/hollow/leaf/l.txt", "l");
  WriteFile(dir / "dst/extra/inner/i.txt", "i");
  WriteFile(dir / "dst/extra/inner/j.txt", "j");
  const std::string before = Listing(dir.path());
  RunResult r = RunSynmir(Words(std::string("src dst /S /D ") + c.switches), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  std::string expected = std::string(kBanner) + Header("src", "  = P%=> ", "dst") +
                         CountLine(0, "src", "   --->  ", "dst") + CountLine(0, "", "    % >  ", "dst") +
                         "\n" + ReportLine("Dir", "    % >  ", "dst\\extra");
  if (c.countLines)
    expected += TreeCountLine(1, "dst\\extra\\hollow\\leaf") + TreeCountLine(2, "dst\\extra\\inner") +
                TreeCountLine(1, "dst\\extra");
  expected += "\n\n# Files copied  : 0\n# Files deleted : 4\n# Dirs created  : 0\n# Dirs removed  : 4";
  if (c.listOnly) expected += kListMode;
  EXPECT_EQ(r.err, expected + "\n");
  if (c.listOnly)
    EXPECT_EQ(Listing(dir.path()), before);
  else
    EXPECT_EQ(Listing(dir / "dst"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Removal,
                         testing::Values(RemovalCase{"/V", true, false}, RemovalCase{"/L", false, true},
                                         RemovalCase{"/L /V", true, true}));

// The pattern selects subdirectories too, at every level.
TEST(Report, PatternSkipsSubdirectoriesThatDoNotMatch) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  WriteFile(dir / "src/b.doc", "b");
  WriteFile(dir / "src/OLD/x.txt", "x");
  WriteFile(dir / "src/NEW.TXT/y.txt", "y");
  WriteFile(dir / "src/NEW.TXT/z.doc", "z");
  MakeDir(dir / "dst");
  RunResult r = RunSynmir(Words("src\\*.TXT dst /S /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", "  = P+=> ", "dst") +
                       ReportLine("src\\a.txt", "   -+->  ", "dst\\a.txt") +
                       CountLine(1, "src", "   --->  ", "dst") + "\n" +
                       ReportLine("Dir", "    + >  ", "dst\\NEW.TXT") +
                       Header("src\\NEW.TXT", "  = P+=> ", "dst\\NEW.TXT") +
                       ReportLine("src\\NEW.TXT\\y.txt", "   -+->  ", "dst\\NEW.TXT\\y.txt") +
                       CountLine(1, "src\\NEW.TXT", "   --->  ", "dst\\NEW.TXT") + "\n" +
                       "\n\n# Files copied  : 2\n# Dirs created  : 1\n# Dirs removed  : 0\n");
  EXPECT_EQ(Listing(dir / "dst"), "d NEW.TXT/\nf NEW.TXT/y.txt 1 1700000000 y\nf a.txt 1 1700000000 a\n");
}

// A directory's reverse file pass and statistics come before any of its
// subdirectories; a subdirectory made in this run shows its own block.
TEST(Report, ReverseFilePassBeforeSubdirectories) {
  TempDir dir;
  WriteFile(dir / "src/sub/s.txt", "s");
  WriteFile(dir / "dst/r.txt", "r");
  RunResult r = RunSynmir(Words("src dst /E /S /V"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", " <=+N+=> ", "dst") +
                       ReportLine("src\\r.txt", "  <-+-   ", "dst\\r.txt") +
                       CountLine(0, "src", "   --->  ", "dst") + CountLine(1, "src", "  <---   ", "dst") +
                       "\n" + ReportLine("Dir", "    + >  ", "dst\\sub") +
                       Header("src\\sub", " <=+N+=> ", "dst\\sub") +
                       ReportLine("src\\sub\\s.txt", "   -+->  ", "dst\\sub\\s.txt") +
                       CountLine(1, "src\\sub", "   --->  ", "dst\\sub") +
                       CountLine(0, "src\\sub", "  <---   ", "dst\\sub") + "\n" +
                       "\n\n# Files copied  : 2\n# Dirs created  : 1\n# Dirs removed  : 0\n");
}

// A destination-only directory under /E is made in the source, and a long
// path pushes the rest of its line to the right.
TEST(Report, DirectoryMadeOnTheSourceSide) {
  TempDir dir;
  MakeDir(dir / "src");
  const std::string name = "a-directory-name-of-forty-characters-xx";
  MakeDir(dir / "dst/" + name);
  RunResult r = RunSynmir(Words("src dst /E /C /L"), dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, std::string(kBanner) + Header("src", " <=+N+=> ", "dst") +
                       CountLine(0, "src", "   --->  ", "dst") + CountLine(0, "src", "  <---   ", "dst") +
                       "\n" + ReportLine("src\\" + name, "  < +    ", "Dir") +
                       "\n\n# Files copied  : 0\n# Dirs created  : 1\n# Dirs removed  : 0" + kListMode +
                       "\n");
  EXPECT_FALSE(Exists(dir / "src/" + name));
}

}  // namespace
