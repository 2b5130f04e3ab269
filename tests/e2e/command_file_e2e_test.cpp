// Command files run by the built program on real trees: series of commands,
// inherited switches, nesting, line-numbered errors, DOS text files, and
// lines expanded from the own and the master environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

using e2e::Exists;
using e2e::TempDir;

struct CommandFileCase {
  const char* what;
  std::map<std::string, std::string> commandFiles;  // name -> bytes
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  int exitCode;
  std::string standardOutput;
  std::vector<std::string> consoleHas;
  std::vector<std::string> consoleLacks;
  std::vector<std::string> present;  // paths below the directory after the run
  std::vector<std::string> absent;
};

void PrintTo(const CommandFileCase& c, std::ostream* os) { *os << c.what; }

// Two source trees: src1 holds a.txt and sub/deep.txt, src2 holds b.txt.
void MakeSources(const TempDir& dir) {
  e2e::WriteFile(dir / "src1/a.txt", "alpha");
  e2e::WriteFile(dir / "src1/sub/deep.txt", "deep");
  e2e::WriteFile(dir / "src2/b.txt", "bravo");
}

const std::string kSummaryTwo = "\n\n# Files copied  : 2";
const std::string kSummary = "# Files copied";
const std::string kMissingAngle = "Error : Left < missing right >\n";

std::string LineError(int number, const std::string& file, int line) {
  return "Error " + std::to_string(number) + " : Error in command file " + file + ", line " +
         std::to_string(line);
}

// Bytes no text editor writes: NULs, bytes above 127, a line far longer than
// 99 characters, no final line end.
std::string Garbage() {
  std::string bytes("\0\0\xff\xfe src1 dst1\n", 16);
  bytes += "#\x01\x02\x1b[2J\n";
  for (int i = 0; i < 5000; ++i) bytes += (char)(0x80 + i % 0x70);
  return bytes;
}

const CommandFileCase kCases[] = {
    {"a series of commands with comments and separators",
     {{"cmds", "# two trees\n; one line each\n\nsrc1 dst1\n  src2,dst2;/S\n"}},
     {"@cmds"}, {}, 0, "", {kSummaryTwo}, {"Error"},
     {"dst1/a.txt", "dst2/b.txt"}, {"dst1/sub"}},
    {"lines inherit the switches of the command line",
     {{"cmds", "src1 dst1\nsrc2 dst2 /L\n"}},
     {"@cmds", "/S"}, {}, 0, "", {"# Dirs created"}, {},
     {"dst1/a.txt", "dst1/sub/deep.txt"}, {"dst2/b.txt"}},
    {"list mode on the command line holds for every line",
     {{"cmds", "src1 dst1\n@more\n"}, {"more", "src2 dst2\n"}},
     {"@cmds", "/L"}, {}, 0, "", {"List mode! Nothing copied or deleted."}, {},
     {}, {"dst1/a.txt", "dst2/b.txt"}},
    {"nested files run in place",
     {{"cmds", "@inner /S\nsrc2 dst2\n"}, {"inner", "src1 dst1\n"}},
     {"@cmds"}, {}, 0, "", {}, {"Error"},
     {"dst1/sub/deep.txt", "dst2/b.txt"}, {}},
    {"a line without both paths abandons the file",
     {{"cmds", "#\n;\n\nsrc1 dst1\nonlyone\nsrc2 dst2\n"}},
     {"@cmds"}, {}, 1, "", {LineError(1, "cmds", 5), "# Errors        : 1"}, {},
     {"dst1/a.txt"}, {"dst2"}},
    {"an abandoned nested file stops the enclosing ones",
     {{"cmds", "@inner\nsrc2 dst2\n"}, {"inner", "src1 dst1\n /S \t\n"}},
     {"@cmds"}, {}, 1, "", {LineError(1, "inner", 2)}, {"line 1"},
     {"dst1/a.txt"}, {"dst2"}},
    {"a quiet command line silences the errors of its lines",
     {{"cmds", "src1\n"}}, {"@cmds", "/Q"}, {}, 1, "", {}, {"Error", kSummary}, {}, {}},
    {"a line's own /Q leaves the file's message",
     {{"cmds", "/Q\n"}}, {"@cmds"}, {}, 1, "", {LineError(1, "cmds", 1)}, {}, {}, {}},
    {"switches cannot be taken back",
     {{"cmds", "src1 dst1 /Q\n"}}, {"@cmds", "/V"}, {}, 1, "", {"Invalid options"}, {kSummary},
     {}, {"dst1"}},
    {"a command file that cannot be opened is fatal",
     {{"cmds", "src1 dst1\n@missing\nsrc2 dst2\n"}}, {"@cmds"}, {}, 1, "",
     {"Error 1 : Unable to read command file missing"}, {kSummary},
     {"dst1/a.txt"}, {"dst2"}},
    {"a command file that names itself ends at the handle limit",
     {{"cmds", "@cmds\n"}}, {"@cmds"}, {}, 1, "",
     {"Error 1 : Unable to read command file cmds"}, {kSummary}, {}, {}},
    {"a DOS text file: CR LF line ends, Ctrl-Z ends it",
     {{"cmds", "src1 dst1\r\n\r\nsrc2 dst2\r\n\x1a" "src3 dst3\r\n"}},
     {"@cmds"}, {}, 0, "", {kSummaryTwo}, {"Error"},
     {"dst1/a.txt", "dst2/b.txt"}, {"dst3"}},
    {"the last line needs no line end",
     {{"cmds", "src1 dst1\nsrc2 dst2"}}, {"@cmds"}, {}, 0, "", {kSummaryTwo}, {},
     {"dst1/a.txt", "dst2/b.txt"}, {}},
    // Run in pieces, its first part would copy into a cut path and its
    // second run as a command of its own.
    {"a line longer than the buffer is not run, and the file stops there",
     {{"cmds", "src1 dst1\nsrc2 dst2" + std::string(9000, ' ') + "/S\nsrc1 dst3\n"}},
     {"@cmds"}, {}, 1, "", {LineError(1, "cmds", 2)}, {},
     {"dst1/a.txt"}, {"dst2", "dst3"}},
    {"binary garbage is read without harm",
     {{"junk", Garbage()}}, {"@junk"}, {}, 1, "", {LineError(1, "junk", 3)}, {}, {}, {"dst1"}},
    {"environment references and the doubled percent",
     {{"cmds", "%<FROM> dst%%1\n%<UNSET>src2%<UNSET> %<TO>\n"}},
     {"@cmds"}, {{"FROM", "src1"}, {"TO", "two"}}, 0, "", {kSummaryTwo}, {},
     {"dst%1/a.txt", "two/b.txt"}, {}},
    {"a value with separators is several words",
     {{"cmds", "%<PAIR>\n"}}, {"@cmds"}, {{"PAIR", "src1,dst1 /S"}}, 0, "", {}, {},
     {"dst1/sub/deep.txt"}, {}},
    {"names keep their case", {{"cmds", "src1 dst%<from>1\n"}}, {"@cmds"}, {{"FROM", "X"}}, 0,
     "", {}, {}, {"dst1/a.txt"}, {"dstX1"}},
    {"a reference without its > is reported and the line runs",
     {{"cmds", "src1 dst1 %<dst2\n"}}, {"@cmds"}, {}, 0, kMissingAngle, {}, {},
     {"dst2/a.txt"}, {"dst1"}},
    {"bindery references without a requester",
     {{"cmds", "src1 dst%[!UN]1\nsrc2 dst%[NAME2\n"}}, {"@cmds"}, {}, 0,
     "Bindery reference found, but Netware not present.\nError : Left [ missing right ]\n",
     {}, {}, {"dst1/a.txt", "dstNAME2/b.txt"}, {}},
    {"line numbers past 32767 stay positive",
     {{"cmds", std::string(40000, '\n') + "src1 dst1\nonlyone\n"}}, {"@cmds"}, {}, 1, "",
     {LineError(1, "cmds", 40002)}, {"line -"}, {"dst1/a.txt"}, {}},
    {"line numbers past 65535 go on",
     {{"cmds", std::string(65536, '\n') + "lonely\n"}},
     {"@cmds"}, {}, 1, "", {LineError(1, "cmds", 65537)}, {}, {}, {}},
    // Names with blanks: quoted, and quoted after the expansion, so that a
    // value with blanks stays one word.
    {"quoted words keep their blanks",
     {{"cmds", "\"src1\" \"my backup\" /S\n\"%<HOME>\\a.txt\" \"second copy\"\n"}},
     {"@cmds"}, {{"HOME", "src1"}}, 0, "", {}, {"Error"},
     {"my backup/sub/deep.txt", "second copy/a.txt"}, {"my", "backup"}},
    {"a value with blanks quoted is one word",
     {{"cmds", "src1 \"%<TARGET>\"\n"}}, {"@cmds"}, {{"TARGET", "John Smith"}}, 0, "", {}, {},
     {"John Smith/a.txt"}, {"John", "Smith"}},
    {"an unclosed quote is an error of its line, not run",
     {{"cmds", "src1 dst1\nsrc2 \"dst 2\nsrc1 dst3\n"}}, {"@cmds"}, {}, 1, "",
     {LineError(1, "cmds", 2)}, {}, {"dst1/a.txt"}, {"\"dst 2", "dst 2", "dst3"}},
    // An expansion cut at the work area's end would run a cut path.
    {"an expansion that does not fit is not run",
     {{"cmds", "src1 dst1\nsrc2 %<HUGE>%<HUGE>%<HUGE>\nsrc1 dst3\n"}}, {"@cmds"},
     {{"HUGE", std::string(9000, 'h')}}, 1, "", {LineError(1, "cmds", 2)}, {}, {"dst1/a.txt"}, {"dst3"}},
    {"a switch of more than one letter in a command file ends the run",
     {{"cmds", "src1 dst1\nsrc2 dst2 /XO\nsrc1 dst3\n"}}, {"@cmds"}, {}, 1, "",
     {"Unknown option /XO\nWrite each switch on its own, as in /X /O"}, {"# Files"},
     {"dst1/a.txt"}, {"dst2", "dst3"}},
    {"a named file in a command file is that file",
     {{"cmds", "src1\\a.txt dst1\n"}}, {"@cmds"}, {}, 0, "", {"# Files copied  : 1"}, {},
     {"dst1/a.txt"}, {"dst1/sub"}},
    {"a source that names nothing ends the run before its destination is made",
     {{"cmds", "src1 dst1\nsrc9 dst9\nsrc2 dst2\n"}}, {"@cmds"}, {}, 1, "",
     {"Error 1 : Source src9 not found"}, {"# Files"}, {"dst1/a.txt"}, {"dst9", "dst2"}},
    {"identifiers that have no value are consumed",
     {{"cmds", "src1 dst1%OS_VERSION%MACHINE\nsrc2 dst%2\n"}}, {"@cmds"}, {}, 0, "", {}, {},
     {"dst1/a.txt", "dst2/b.txt"}, {}},
};

class CommandFileE2eTest : public testing::TestWithParam<CommandFileCase> {};

TEST_P(CommandFileE2eTest, RunsTheCommandFile) {
  const CommandFileCase& c = GetParam();
  TempDir dir;
  MakeSources(dir);
  for (const auto& [name, bytes] : c.commandFiles) e2e::WriteFile(dir / name, bytes);
  e2e::RunResult run = e2e::RunSynmir(c.arguments, dir.path(), c.environment);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
  EXPECT_EQ(run.out, c.standardOutput);
  for (const std::string& piece : c.consoleHas)
    EXPECT_NE(run.err.find(piece), std::string::npos) << piece << " not in:\n" << run.err;
  for (const std::string& piece : c.consoleLacks)
    EXPECT_EQ(run.err.find(piece), std::string::npos) << piece << " in:\n" << run.err;
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  for (const std::string& path : c.present) EXPECT_TRUE(Exists(dir / path)) << path;
  for (const std::string& path : c.absent) EXPECT_FALSE(Exists(dir / path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Runs, CommandFileE2eTest, testing::ValuesIn(kCases));

TEST(CommandFileE2e, CopiesAreTheSameAsFromTheCommandLine) {
  TempDir dir;
  MakeSources(dir);
  e2e::WriteFile(dir / "cmds", "src1 viafile\n");
  EXPECT_EQ(e2e::RunSynmir({"@cmds", "/S"}, dir.path()).exitCode, 0);
  EXPECT_EQ(e2e::RunSynmir({"src1", "direct", "/S"}, dir.path()).exitCode, 0);
  EXPECT_EQ(e2e::Listing(dir / "viafile"), e2e::Listing(dir / "direct"));
}

// Runs `script` with /bin/sh as the leader of a new session, so that the
// program it starts finds that shell as its root command interpreter. The
// shell gets exactly `environment`. Standard output and standard error go to
// one file, in the order written.
struct SessionRun {
  int exitCode = -1;
  std::string output;
};

SessionRun RunInSession(const std::string& script, const std::vector<std::string>& environment,
                        const TempDir& dir) {
  std::string log = dir / "session.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> words = {"sh", "-c", script};
  std::vector<char*> argv, envp;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  SessionRun run;
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.output = e2e::ReadFile(log);
  return run;
}

std::string SessionScript(const TempDir& dir, const std::string& command) {
  // The program must be the shell's child, not the shell itself: more
  // follows it in the script.
  return "cd '" + dir.path() + "' && " + command + "; code=$?; exit $code";
}

TEST(CommandFileE2e, MasterEnvironmentIsTheRootInterpreters) {
  TempDir dir;
  MakeSources(dir);
  e2e::WriteFile(dir / "cmds", "%<ONLYROOT> dst1\n%<BOTH> dst2\n");
  // The root shell holds ONLYROOT and BOTH; the program's own environment
  // lacks ONLYROOT and has a BOTH of its own.
  std::string command = "unset ONLYROOT; BOTH=src2 '" + std::string(SYNMIR_BINARY) + "' @cmds";
  SessionRun run = RunInSession(SessionScript(dir, command),
                                {"ONLYROOT=src1", "BOTH=root", "PATH=/usr/bin:/bin"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Exists(dir / "dst1/a.txt"));
  EXPECT_TRUE(Exists(dir / "dst2/b.txt"));
}

TEST(CommandFileE2e, IntermediateShellsAreNotTheMasterEnvironment) {
  TempDir dir;
  MakeSources(dir);
  e2e::WriteFile(dir / "cmds", "src1 dst%<MIDDLE>1\n");
  // MIDDLE is set only in a shell between the root and the program.
  std::string command = "MIDDLE=X sh -c \"unset MIDDLE; '" + std::string(SYNMIR_BINARY) +
                        "' @cmds; exit \\$?\"";
  SessionRun run = RunInSession(SessionScript(dir, command), {"PATH=/usr/bin:/bin"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Exists(dir / "dst1/a.txt"));
  EXPECT_FALSE(Exists(dir / "dstX1"));
}

TEST(CommandFileE2e, ExpansionMessagesComeBeforeTheLinesOutput) {
  TempDir dir;
  MakeSources(dir);
  e2e::WriteFile(dir / "cmds", "src1 dst1 /V %<\nsrc2 dst2 /V %<\n");
  SessionRun run = RunInSession(
      SessionScript(dir, "'" + std::string(SYNMIR_BINARY) + "' @cmds"), {"PATH=/usr/bin:/bin"}, dir);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  size_t banner = run.output.find("Synmir v1.3.");
  size_t first = run.output.find(kMissingAngle);
  size_t second = run.output.find(kMissingAngle, first + 1);
  size_t alpha = run.output.find("a.txt");
  size_t bravo = run.output.find("b.txt");
  ASSERT_NE(second, std::string::npos) << run.output;
  ASSERT_NE(bravo, std::string::npos) << run.output;
  EXPECT_LT(banner, first) << run.output;
  EXPECT_LT(first, alpha) << run.output;
  EXPECT_LT(alpha, second) << run.output;
  EXPECT_LT(second, bravo) << run.output;
}

}  // namespace
