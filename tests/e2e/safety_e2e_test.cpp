// What no command may do, however it is typed: work on an empty path or on
// the host's root, remove the other tree or a directory around it, pass a
// link or an unnameable entry in silence, or take an unreadable command file
// for an empty one. Runs that could reach the root are list-only and do not
// descend, so that a fault here shows in the report, never on the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "text_match.h"

using namespace e2e;

namespace {

// ---- Empty paths ------------------------------------------------------------

struct EmptyCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string commandFile;  // written to run.cmd when not empty
};

void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.what; }

class EmptyPath : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyPath, IsRefusedBeforeAnythingChanges) {
  const EmptyCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "docs/a.txt", "A");
  WriteFile(dir / "docs/sub/b.txt", "B");
  WriteFile(dir / "other/c.txt", "C");
  if (!c.commandFile.empty()) WriteFile(dir / "run.cmd", c.commandFile);
  const std::string before = Listing(dir.path());
  RunResult r = RunSynmir(c.arguments, dir.path(), {{"SYNMIR_TEST_UNSET", ""}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "Error 1 : Empty path not allowed")) << r.err;
  EXPECT_FALSE(Has(r.err, "# Files copied")) << r.err;
  EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Words, EmptyPath,
    testing::Values(EmptyCase{"empty destination", {"docs", "", "/D", "/L"}, ""},
                    EmptyCase{"empty destination, list only", {"docs", "", "/L"}, ""},
                    EmptyCase{"empty source", {"", "docs", "/D", "/L"}, ""},
                    EmptyCase{"empty source under two-way", {"", "other", "/E", "/L"}, ""},
                    EmptyCase{"a command-file line whose destination expands to nothing",
                              {"@run.cmd"},
                              "docs %<SYNMIR_TEST_UNSET> /D /L\n"},
                    EmptyCase{"a command-file line whose source expands to nothing",
                              {"@run.cmd"},
                              "%<SYNMIR_TEST_UNSET> other /E /L\n"},
                    EmptyCase{"a later line of a command file",
                              {"@run.cmd"},
                              "docs other /L\n%<SYNMIR_TEST_UNSET> docs /D /L\n"}));

// A pattern without a directory part names no empty path: it is looked up as
// before.
TEST(EmptyPathNot, PatternWithoutDirectoryKeepsItsBehaviour) {
  TempDir dir;
  WriteFile(dir / "docs/a.txt", "A");
  RunResult r = RunSynmir({"*.TXT", "dst"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "Error 1 : Source directory  not found")) << r.err;
  EXPECT_FALSE(Has(r.err, "Empty path")) << r.err;
}

// A line whose path words stay as they were is not refused for another
// reason: one path fewer than needed is still a line in error.
TEST(EmptyPathNot, LineWithOnePathStaysALineError) {
  TempDir dir;
  WriteFile(dir / "docs/a.txt", "A");
  WriteFile(dir / "run.cmd", "docs /L\n");
  RunResult r = RunSynmir({"@run.cmd"}, dir.path());
  EXPECT_TRUE(Has(r.err, "Error 1 : Error in command file run.cmd, line 1")) << r.err;
  EXPECT_FALSE(Has(r.err, "Empty path")) << r.err;
}

// A reference that gives a switch leaves no path empty: the line is in error
// for its one path, as before.
TEST(EmptyPathNot, ReferenceThatGivesASwitch) {
  TempDir dir;
  WriteFile(dir / "docs/a.txt", "A");
  WriteFile(dir / "run.cmd", "%<SYNMIR_TEST_SWITCH> docs\n");
  RunResult r = RunSynmir({"@run.cmd"}, dir.path(), {{"SYNMIR_TEST_SWITCH", "/L"}});
  EXPECT_TRUE(Has(r.err, "Error 1 : Error in command file run.cmd, line 1")) << r.err;
  EXPECT_FALSE(Has(r.err, "Empty path")) << r.err;
}

// ---- The host's root ------------------------------------------------------------

// As many ".." as lead from `path` to the root, and two more.
std::string UpToRoot(const std::string& path) {
  std::string up = "..";
  for (char c : path)
    if (c == '/') up += "\\..";
  return up + "\\..";
}

struct RootCase {
  const char* what;
  std::string source;  // "@up" stands for as many ".." as lead to the root
  std::string destination;
  std::string switches;
  bool refused;
};

void PrintTo(const RootCase& c, std::ostream* os) { *os << c.what; }

class RootDirectory : public testing::TestWithParam<RootCase> {};

TEST_P(RootDirectory, IsRefusedOnASideThatDeletes) {
  const RootCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "src/synmir-root-probe.txt", "P");
  MakeDir(dir / "dst");
  ASSERT_EQ(symlink("/", (dir / "rootlink").c_str()), 0);
  auto spell = [&](const std::string& word) { return word == "@up" ? UpToRoot(dir.path()) : word; };
  const std::string source = spell(c.source), destination = spell(c.destination);
  RunResult r = RunSynmir(Words(source + " " + destination + " " + c.switches), dir.path());
  const std::string named = c.refused && c.source != "src" ? source : destination;
  if (c.refused) {
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "Error 1 : Refusing to work on the root directory " + named)) << r.err;
    EXPECT_FALSE(Has(r.err, "# Files copied")) << r.err;
  } else {
    EXPECT_FALSE(Has(r.err, "Refusing")) << r.err;
    EXPECT_TRUE(Has(r.err, "# Files copied")) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, RootDirectory,
    testing::Values(RootCase{"Z:\\ under /D", "src", "Z:\\", "/D /L", true},
                    RootCase{"Z: under /D", "src", "Z:", "/D /L", true},
                    RootCase{"\\ under /D", "src", "\\", "/D /L", true},
                    RootCase{"..\\..\\.. under /D", "src", "@up", "/D /L", true},
                    RootCase{"a link to / under /D", "src", "rootlink", "/D /L", true},
                    RootCase{"the destination under /E", "src", "Z:\\", "/E /L", true},
                    RootCase{"the source under /E", "Z:\\", "dst", "/E /L", true},
                    RootCase{"the source spelt ..\\.. under /E", "@up", "dst", "/E /L", true},
                    RootCase{"a destination that only takes copies", "src", "Z:\\", "/L", false}));

// ---- The other tree inside a removed directory ------------------------------------

struct NestedCase {
  const char* what;
  std::string source;
  std::string destination;
  std::string switches;
  std::string keptRoot;  // the tree that must stay, below the test directory
  std::string held;      // the directory reported as holding it; empty: none
};

void PrintTo(const NestedCase& c, std::ostream* os) { *os << c.what; }

class NestedTree : public testing::TestWithParam<NestedCase> {};

// The fixture: top/ holds a file and the chain a/b/c; the named trees lie in
// it. A removal that ignored the nesting would take the other tree with it.
TEST_P(NestedTree, IsNeverRemovedWithADirectoryAroundIt) {
  const NestedCase& c = GetParam();
  TempDir dir;
  WriteFile(dir / "top/x.txt", "X");
  MakeDir(dir / "top/a/b/c");
  WriteFile(dir / "top/src/s.txt", "S");
  WriteFile(dir / "top/a/src/s.txt", "S");
  WriteFile(dir / "top/a/b/src/s.txt", "S");
  WriteFile(dir / "top/a/b/c/src/s.txt", "S");
  MakeDir(dir / "elsewhere/real");
  ASSERT_EQ(symlink("top/a", (dir / "alink").c_str()), 0);
  ASSERT_EQ(symlink("../../../elsewhere/real", (dir / "top/a/b/dlink").c_str()), 0);

  RunResult r = RunSynmir(Words(c.source + " " + c.destination + " " + c.switches), dir.path());
  EXPECT_TRUE(Exists(dir / c.keptRoot)) << r.err;
  const std::string message = "holds the other tree: not removed";
  if (c.held.empty()) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Has(r.err, message)) << r.err;
  } else {
    EXPECT_EQ(CountOf(r.err, message), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, "Error 1 : Directory " + c.held + " " + message)) << r.err;
    EXPECT_TRUE(Has(r.err, "\n# Errors        : 1\n")) << r.err;
    EXPECT_EQ(r.exitCode, 1);
  }
  // One way, the source's files stay and reach the destination.
  if (std::string(c.switches).find("/E") == std::string::npos &&
      c.keptRoot.find("src") != std::string::npos) {
    EXPECT_EQ(ReadFile(dir / c.keptRoot + "/s.txt"), "S");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, NestedTree,
    testing::Values(
        NestedCase{"depth 1, /S /D", "top\\src", "top", "/S /D", "top/src", ""},
        NestedCase{"depth 2, /S /D", "top\\a\\src", "top", "/S /D", "top/a/src", "top\\a"},
        NestedCase{"depth 3, /S /D", "top\\a\\b\\src", "top", "/S /D", "top/a/b/src", "top\\a"},
        NestedCase{"depth 4, /S /D", "top\\a\\b\\c\\src", "top", "/S /D", "top/a/b/c/src",
                   "top\\a"},
        NestedCase{"depth 1, /S /E /D", "top\\src", "top", "/S /E /D", "top/src", ""},
        NestedCase{"depth 2, /S /E /D", "top\\a\\src", "top", "/S /E /D", "top/a/src", "top\\a"},
        NestedCase{"depth 3, /S /E /D", "top\\a\\b\\src", "top", "/S /E /D", "top/a/b/src",
                   "top\\a"},
        NestedCase{"depth 1, /C /D", "top\\src", "top", "/C /D", "top/src", ""},
        NestedCase{"depth 2, /C /D", "top\\a\\src", "top", "/C /D", "top/a/src", "top\\a"},
        NestedCase{"depth 3, /C /D", "top\\a\\b\\src", "top", "/C /D", "top/a/b/src", "top\\a"},
        NestedCase{"the destination inside the source, /S /E /D", "top", "top\\a\\b\\dst",
                   "/S /E /D", "top/a/b/dst", "top\\a"},
        NestedCase{"the source through a link", "alink\\src", "top", "/S /D", "top/a/src",
                   "top\\a"},
        NestedCase{"the source spelt with ..", "top\\a\\b\\..\\..\\a\\src", "top", "/S /D",
                   "top/a/src", "top\\a"},
        NestedCase{"the destination named through a link inside the source", "top",
                   "top\\a\\b\\dlink", "/S /E /D", "top/a/b/dlink", "top\\a"}));

// The absolute spelling needs the test directory, which a table cannot hold.
TEST(NestedTreeAbsolute, SourceSpeltFromTheRootIsKept) {
  TempDir dir;
  WriteFile(dir / "top/x.txt", "X");
  WriteFile(dir / "top/a/b/src/s.txt", "S");
  const std::string source = DosPath(dir / "top/a/b/src");
  RunResult r = RunSynmir({source, "top", "/S", "/D"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "Error 1 : Directory top\\a holds the other tree: not removed")) << r.err;
  EXPECT_EQ(ReadFile(dir / "top/a/b/src/s.txt"), "S");
  EXPECT_EQ(ReadFile(dir / "top/s.txt"), "S");
  EXPECT_FALSE(Exists(dir / "top/x.txt"));
}

// A source named by a file is a tree of that file alone: the destination's
// passes never delete it.
TEST(NestedTreeFile, SourceNamedByAFileIsNotDeleted) {
  for (const char* switches : {"/D", "/S /D", "/E /D"}) {
    TempDir dir;
    WriteFile(dir / "a/f.txt", "F");
    WriteFile(dir / "a/g.txt", "G");
    RunResult r = RunSynmir(Words(std::string("a\\f.txt a ") + switches), dir.path());
    EXPECT_EQ(ReadFile(dir / "a/f.txt"), "F") << switches << r.err;
  }
}

// ---- Links on a written side ------------------------------------------------------

TEST(WrittenSideLink, IsReportedOncePerPairAndNotEntered) {
  TempDir dir;
  WriteFile(dir / "src/sub/x.txt", "X");
  WriteFile(dir / "src/other/y.txt", "Y");
  WriteFile(dir / "outside/g.txt", "G");
  MakeDir(dir / "dst");
  ASSERT_EQ(symlink("../outside", (dir / "dst/sub").c_str()), 0);
  const std::string outside = Listing(dir / "outside");
  RunResult r = RunSynmir(Words("src dst /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(CountOf(r.err, "is a link: not entered"), 1u) << r.err;
  EXPECT_TRUE(Has(r.err, "Error 1 : Directory dst\\sub is a link: not entered")) << r.err;
  EXPECT_EQ(Listing(dir / "outside"), outside);
  EXPECT_EQ(ReadFile(dir / "dst/other/y.txt"), "Y");
}

// ---- Names that hold a backslash ------------------------------------------------------

TEST(BackslashName, IsReportedOnceForEachSideThatHoldsIt) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "src/x\\y.txt", "XY");
  WriteFile(dir / "src/d\\e/inner.txt", "I");
  WriteFile(dir / "dst/p\\q.txt", "PQ");
  RunResult r = RunSynmir(Words("src dst /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 3) << r.err;
  for (const std::string message : {"Name x\\y.txt in directory src holds a backslash: skipped",
                                    "Name d\\e in directory src holds a backslash: skipped",
                                    "Name p\\q.txt in directory dst holds a backslash: skipped"})
    EXPECT_EQ(CountOf(r.err, message), 1u) << message << r.err;
  EXPECT_TRUE(Has(r.err, "# Files copied  : 1\n")) << r.err;
  EXPECT_TRUE(Exists(dir / "dst/p\\q.txt"));
  EXPECT_FALSE(Exists(dir / "dst/x\\y.txt"));
}

TEST(BackslashName, GoesWithATreeThatIsRemoved) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  WriteFile(dir / "dst/extra/plain.txt", "P");
  WriteFile(dir / "dst/extra/x\\y.txt", "XY");
  WriteFile(dir / "dst/extra/d\\e/inner.txt", "I");
  WriteFile(dir / "dst/extra/d\\e/deeper/f.txt", "F");
  WriteFile(dir / "outside/kept.txt", "K");
  ASSERT_EQ(symlink("../../../../outside", (dir / "dst/extra/d\\e/deeper/out").c_str()), 0);
  chmod((dir / "dst/extra/d\\e/deeper").c_str(), 0555);
  RunResult r = RunSynmir(Words("src dst /S /D"), dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(Exists(dir / "dst/extra"));
  EXPECT_EQ(ReadFile(dir / "outside/kept.txt"), "K");
  // plain.txt and x\y.txt are files; d\e is one directory besides extra.
  EXPECT_TRUE(Has(r.err, "# Files deleted : 2\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "# Dirs removed  : 2\n")) << r.err;
}

// ---- Command files that cannot be read --------------------------------------------

// Files linked from outside the trees (cp -al, rsync --link-dest) lose only
// the name in the tree: a deletion and a tree removal leave their mode and
// stored bits as they were.
TEST(HardLinkedExtras, KeepTheirModeAndBitsOutsideTheTrees) {
  TempDir dir;
  e2e::MakeDir(dir / "src");
  WriteFile(dir / "outside/one", "one");
  WriteFile(dir / "outside/two", "two");
  e2e::MakeDir(dir / "dst/extra");
  ASSERT_EQ(link((dir / "outside/one").c_str(), (dir / "dst/one").c_str()), 0);
  ASSERT_EQ(link((dir / "outside/two").c_str(), (dir / "dst/extra/two").c_str()), 0);
  const bool bits = setxattr((dir / "outside/one").c_str(), "user.DOSATTRIB", "0x21", 4, 0) == 0 &&
                    setxattr((dir / "outside/two").c_str(), "user.DOSATTRIB", "0x23", 4, 0) == 0;
  ASSERT_EQ(chmod((dir / "outside/one").c_str(), 0444), 0);
  ASSERT_EQ(chmod((dir / "outside/two").c_str(), 0400), 0);

  e2e::RunResult run = e2e::RunSynmir(e2e::Words("src dst /S /D"), dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(e2e::Exists(dir / "dst/one"));
  EXPECT_FALSE(e2e::Exists(dir / "dst/extra"));
  EXPECT_EQ(e2e::Mode(dir / "outside/one") & 07777, 0444u);
  EXPECT_EQ(e2e::Mode(dir / "outside/two") & 07777, 0400u);
  if (bits) {
    char value[16] = {};
    EXPECT_EQ(getxattr((dir / "outside/one").c_str(), "user.DOSATTRIB", value, sizeof value), 4);
    EXPECT_STREQ(value, "0x21");
    EXPECT_EQ(getxattr((dir / "outside/two").c_str(), "user.DOSATTRIB", value, sizeof value), 4);
    EXPECT_STREQ(value, "0x23");
  }
}

TEST(UnreadableCommandFile, DirectoryIsFatal) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "A");
  MakeDir(dir / "cmds");
  RunResult r = RunSynmir({"@cmds"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "Error 1 : Unable to read command file cmds")) << r.err;
  EXPECT_FALSE(Has(r.err, "# Files copied")) << r.err;
}

}  // namespace
