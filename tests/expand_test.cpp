// The line expander: the grammar of "%"-references, the work area's limit,
// and the master environment found through the PSP chain.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "expand/expand.h"
#include "netware/netware.h"
#include "platform/console.h"
#include "platform/system.h"

namespace {

// A DOS environment block: entries, each zero-terminated, then an empty one.
std::string Block(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  return block + '\0';
}

// What the tests show the expander of the machine: memory, the own
// environment and real-mode memory with a PSP chain.
struct TestMachine {
  std::string own;
  std::map<uint32_t, uint16_t> words;  // segment << 16 | offset
  std::map<uint16_t, std::string> texts;
  uint16_t ownPsp = 0;
  bool refuseMemory = false;
  int wordReads = 0;
};

TestMachine* machine;
std::string standardOutput;

void* TestAllocate(size_t bytes) { return machine->refuseMemory ? nullptr : malloc(bytes); }
void TestRelease(void* block) { free(block); }
void TestExit(int) { abort(); }
uint16_t TestFreeHeap() { return 0xFFFF; }
const char* TestOwnEnvironment() { return machine->own.c_str(); }
uint16_t TestOwnPsp() { return machine->ownPsp; }
uint16_t TestReadWord(uint16_t segment, uint16_t offset) {
  ++machine->wordReads;
  auto word = machine->words.find((uint32_t)segment << 16 | offset);
  return word == machine->words.end() ? 0 : word->second;
}
const char* TestSegmentText(uint16_t segment, uint16_t offset) {
  auto text = machine->texts.find(segment);
  return text == machine->texts.end() ? nullptr : text->second.c_str() + offset;
}

const SystemServices testSystem = {
    .freeHeapBytes = TestFreeHeap,
    .allocate = TestAllocate,
    .release = TestRelease,
    .exitProgram = TestExit,
    .ownEnvironment = TestOwnEnvironment,
    .ownPspSegment = TestOwnPsp,
    .readSegmentWord = TestReadWord,
    .segmentText = TestSegmentText,
};
// A platform that offers no real-mode memory at all.
const SystemServices plainSystem = {
    .freeHeapBytes = TestFreeHeap,
    .allocate = TestAllocate,
    .release = TestRelease,
    .exitProgram = TestExit,
    .ownEnvironment = TestOwnEnvironment,
};

// A platform that finds environment names in any case, as Windows does.
bool TestSameNameAnyCase(const char* name, const char* entry, size_t length) {
  if (strlen(name) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (toupper((unsigned char)name[i]) != toupper((unsigned char)entry[i])) return false;
  return true;
}
const SystemServices caseBlindSystem = [] {
  SystemServices services = testSystem;
  services.sameEnvironmentName = TestSameNameAnyCase;
  return services;
}();

void CaptureOutput(const char* text, size_t length) { standardOutput.append(text, length); }
const ConsoleDevice captureDevice = {
    .standardOutput = CaptureOutput,
};

// A value that fits the work area once, not twice.
constexpr size_t kLongValue = kExpandAreaCapacity * 25 / 32;
constexpr size_t kExpandLimit = kExpandAreaCapacity - 1;

struct Expansion {
  std::string text;
  std::string output;  // standard output written meanwhile
  bool cut = false;    // the expansion did not fit
};

class ExpandTest : public testing::Test {
 protected:
  void SetUp() override {
    savedSystem = systemServices;
    savedDevice = consoleDevice;
    systemServices = &testSystem;
    consoleDevice = &captureDevice;
    machine = &testMachine;
    FlushConsole();
    standardOutput.clear();
    ResetExpandState();
    savedDone = initDone;
    savedStatus = initResult;
    initDone = 1;
    initResult = 0x88FF;  // no requester

    testMachine.own = Block({"HOME=/home/ann", "PATH=C:\\DOS", "BOTH=own", "AB=1",
                             "SPACED=a b,c;d", "PCT=50%DAY%<HOME>", "=own"});
    // The program at 100h, a shell at 200h, the root command interpreter at
    // 300h with its environment at 900h.
    testMachine.ownPsp = 0x100;
    SetWord(0x100, 0x16, 0x200);
    SetWord(0x200, 0x16, 0x300);
    SetWord(0x300, 0x16, 0x300);
    SetWord(0x100, 0x2C, 0x700);
    SetWord(0x200, 0x2C, 0x800);
    SetWord(0x300, 0x2C, 0x900);
    testMachine.texts[0x700] = testMachine.own;
    testMachine.texts[0x800] = Block({"SHELLONLY=no"});
    testMachine.texts[0x900] = Block({"COMSPEC=C:\\COMMAND.COM", "MASTER=root", "BOTH=master",
                                      "A=2", "=master", "LONG=" + std::string(kLongValue, 'x')});
  }

  void TearDown() override {
    FlushConsole();
    ResetExpandState();
    initDone = savedDone;
    initResult = savedStatus;
    systemServices = savedSystem;
    consoleDevice = savedDevice;
  }

  void SetWord(uint16_t segment, uint16_t offset, uint16_t value) {
    testMachine.words[(uint32_t)segment << 16 | offset] = value;
  }

  // Expands `line` as the command-file reader does; `length` as given.
  Expansion Expand(const std::string& line, int16_t length = 0) {
    // Room behind the line for a scan that runs on past its end.
    std::vector<char> buffer(line.begin(), line.end());
    buffer.resize(line.size() + 8, '\0');
    standardOutput.clear();
    char* result = ExpandLine(buffer.data(), length);
    FlushConsole();
    Expansion expansion = {result != nullptr ? result : "(null)", standardOutput, expandState.cut};
    ReleaseMemory(result);
    return expansion;
  }

  TestMachine testMachine;
  const SystemServices* savedSystem = nullptr;
  const ConsoleDevice* savedDevice = nullptr;
  uint16_t savedDone = 0;
  uint16_t savedStatus = 0;
};

const char kMissingAngle[] = "Error : Left < missing right >\n";
const char kMissingSquare[] = "Error : Left [ missing right ]\n";
const char kNoNetware[] = "Bindery reference found, but Netware not present.\n";

struct GrammarCase {
  const char* form;
  const char* line;
  const char* expanded;
  const char* output;
};

const GrammarCase kGrammar[] = {
    {"doubled percent", "a%%b", "a%b", ""},
    {"doubled percent, then plain <", "%%<HOME>", "%<HOME>", ""},
    {"doubled percent, then plain [", "x%%[!UN]", "x%[!UN]", ""},
    {"doubled percent twice", "%%%%", "%%", ""},
    {"environment reference", "a%<HOME>b", "a/home/annb", ""},
    {"own environment first", "%<BOTH>", "own", ""},
    {"master environment next", "%<MASTER>", "root", ""},
    {"only the root's environment", "[%<SHELLONLY>]", "[]", ""},
    {"not set: text joins up", "src%<NOPE>dir", "srcdir", ""},
    {"names keep their case", "%<path>|%<PATH>", "|C:\\DOS", ""},
    {"name must be whole", "%<A>", "2", ""},
    {"empty name: only a master entry with =", "%<>", "master", ""},
    {"first > ends the name", "%<HOME>B>", "/home/annB>", ""},
    {"% inside brackets is part of the name", "%<HO%ME>x", "x", ""},
    {"value not scanned again", "%<PCT>", "50%DAY%<HOME>", ""},
    {"value keeps its separators", "%<SPACED>", "a b,c;d", ""},
    {"< without >", "a%<HOME b", "aHOME b", kMissingAngle},
    {"< without >, rest scanned", "%<%%x", "%x", kMissingAngle},
    {"bindery without requester", "a%[!UN]b", "ab", kNoNetware},
    {"two bindery references", "%[X]-%[Y(1)]", "-", "Bindery reference found, but Netware not present.\n"
                                                     "Bindery reference found, but Netware not present.\n"},
    {"[ without ]", "a%[!UN b", "a!UN b", kMissingSquare},
    {"[ without ], then a reference", "%[%<HOME>", "/home/ann", kMissingSquare},
    {"identifier consumed", "a%LOGIN_NAME-b", "a-b", ""},
    {"identifier in any case", "%day|%Day|%DAY", "||", ""},
    {"longest name first", "%DAY_OF_WEEK.", ".", ""},
    {"letters after a name stay", "%DAYS %HOUR2 %OSX", "S 2 X", ""},
    {"the five empty names", "%OS_VERSION%OS%MACHINE%SHELL_TYPE%SMACHINE.", ".", ""},
    {"no name: only % dropped", "a%xyz", "axyz", ""},
    {"no name: underscore", "%_DAY", "_DAY", ""},
    {"% at the end", "src dst%", "src dst", ""},
    {"% before the newline", "src dst %\n", "src dst \n", ""},
    {"plain text", "src dst /S\n", "src dst /S\n", ""},
};

void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.form; }

class GrammarTest : public ExpandTest, public testing::WithParamInterface<GrammarCase> {};

TEST_P(GrammarTest, ExpandsAsTheGrammarSays) {
  const GrammarCase& c = GetParam();
  Expansion expansion = Expand(c.line);
  EXPECT_EQ(expansion.text, c.expanded) << c.form;
  EXPECT_EQ(expansion.output, c.output) << c.form;
}

INSTANTIATE_TEST_SUITE_P(Rows, GrammarTest, testing::ValuesIn(kGrammar));

TEST_F(ExpandTest, NamesInAnyCaseWhereThePlatformFindsThemSo) {
  systemServices = &caseBlindSystem;
  const struct {
    const char* line;
    const char* expanded;
  } cases[] = {
      {"%<path>|%<Path>|%<PATH>", "C:\\DOS|C:\\DOS|C:\\DOS"},
      {"%<home>", "/home/ann"},
      {"%<master>|%<ComSpec>", "root|C:\\COMMAND.COM"},
      // The own environment still comes first; a name is still whole.
      {"%<both>", "own"},
      {"%<a>|%<ab>|%<abc>", "2|1|"},
      // An entry's name ends at its first "=": "=master" has the empty one.
      {"%<>", "master"},
      {"%<home=>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.line).text, c.expanded) << c.line;
}

TEST_F(ExpandTest, BinderyReferenceWithRequesterYieldsNothingYet) {
  initResult = 0;
  EXPECT_EQ(Expand("a%[!UN]b").text, "ab");
  EXPECT_EQ(Expand("a%[!UN]b").output, "");
  // The bracket is still tested first.
  EXPECT_EQ(Expand("a%[!UN").output, kMissingSquare);
}

TEST_F(ExpandTest, MessagesAreOnStandardOutputBeforeExpandLineReturns) {
  std::vector<char> line = {'%', '<', 'x', '\0'};
  char* result = ExpandLine(line.data(), 0);
  EXPECT_EQ(standardOutput, kMissingAngle);  // no FlushConsole in between
  ReleaseMemory(result);
}

TEST_F(ExpandTest, ExpansionIsCutAtTheWorkAreaAndSaysSo) {
  // Two long values, then plain text and a doubled percent.
  Expansion expansion = Expand("%<LONG>%<LONG>tail%%");
  EXPECT_EQ(expansion.text, std::string(kExpandLimit, 'x'));
  EXPECT_TRUE(expansion.cut);
  // Plain text alone is cut the same way.
  Expansion plain = Expand(std::string(kExpandLimit + 45, 'p'));
  EXPECT_EQ(plain.text, std::string(kExpandLimit, 'p'));
  EXPECT_TRUE(plain.cut);
  // A value that starts right at the limit adds nothing.
  Expansion atLimit = Expand(std::string(kExpandLimit - 1, 'p') + "%<HOME>%<HOME>");
  EXPECT_EQ(atLimit.text, std::string(kExpandLimit - 1, 'p') + "/");
  EXPECT_TRUE(atLimit.cut);
  // What fits is whole.
  EXPECT_FALSE(Expand("%<LONG>tail%%").cut);
  EXPECT_FALSE(Expand(std::string(kExpandLimit, 'p')).cut);
  // Nothing was written past the work area: the held location behind it
  // is what the search found.
  EXPECT_EQ(expandState.masterEnvironment.segment, 0x900);
  EXPECT_EQ(expandState.masterEnvironment.offset, 0);
}

TEST_F(ExpandTest, PositiveLengthScansPastTheTerminator) {
  // "a", NUL, then a reference that prints its message.
  Expansion expansion = Expand(std::string("a\0%<x", 5), 5);
  EXPECT_EQ(expansion.text, "a");
  EXPECT_EQ(expansion.output, kMissingAngle);
  // Length 0 and a negative length stop at the terminator.
  EXPECT_EQ(Expand(std::string("a\0%<x", 5), 0).output, "");
  EXPECT_EQ(Expand(std::string("a\0%<x", 5), -1).output, "");
}

TEST_F(ExpandTest, NoMemoryForTheCopyGivesNull) {
  testMachine.refuseMemory = true;
  std::vector<char> line = {'%', '%', '\0'};
  EXPECT_EQ(ExpandLine(line.data(), 0), nullptr);
}

TEST_F(ExpandTest, MasterEnvironmentIsHeldOnceFound) {
  EXPECT_EQ(Expand("%<MASTER>").text, "root");
  int reads = testMachine.wordReads;
  // The chain changes; the held location still answers, without a walk.
  SetWord(0x300, 0x2C, 0);
  EXPECT_EQ(Expand("%<MASTER>").text, "root");
  EXPECT_EQ(testMachine.wordReads, reads);
  // The own environment answers without the master environment.
  ResetExpandState();
  EXPECT_EQ(Expand("%<HOME>").text, "/home/ann");
  EXPECT_EQ(testMachine.wordReads, reads);
}

TEST_F(ExpandTest, NoMasterEnvironmentIsSearchedAgain) {
  SetWord(0x300, 0x2C, 0);
  EXPECT_EQ(Expand("%<MASTER>").text, "");
  EXPECT_EQ(LocateMasterEnvironment().segment, 0);
  SetWord(0x300, 0x2C, 0x900);
  EXPECT_EQ(Expand("%<MASTER>").text, "root");
}

TEST_F(ExpandTest, WalkStopsAtThePspThatIsItsOwnParent) {
  // A program run directly by the root: the walk moves once.
  SetWord(0x100, 0x16, 0x300);
  EXPECT_EQ(LocateMasterEnvironment().segment, 0x900);
  EXPECT_STREQ(GetMasterVariable("COMSPEC"), "C:\\COMMAND.COM");
  EXPECT_EQ(GetMasterVariable("COMSPE"), nullptr);
  EXPECT_EQ(GetMasterVariable("HOME"), nullptr);
}

TEST_F(ExpandTest, BrokenChainsFindNothing) {
  // A loop that never reaches a PSP that is its own parent.
  SetWord(0x200, 0x16, 0x100);
  EXPECT_EQ(LocateMasterEnvironment().segment, 0);
  // A platform without real-mode memory.
  systemServices = &plainSystem;
  EXPECT_EQ(Expand("%<MASTER>|%<HOME>").text, "|/home/ann");
}

TEST(IdentifierNames, MatchInTableOrderByPrefix) {
  const struct {
    const char* candidate;
    int number;
  } cases[] = {
      {"LOGIN_NAME", 0}, {"login_name", 0}, {"DAY_OF_WEEK", 3}, {"DAY_OF_WEE", 4},
      {"DAYS", 4},       {"MONTH_NAMES", 5}, {"MONTH_", 6},     {"HOUR24", 12},
      {"HOUR2", 13},     {"OS_VERSION", 20}, {"OSX", 21},       {"SMACHINE", 24},
      {"P_STATION", 19}, {"STATIONS", 18},   {"DA", -1},        {"", -1},
      {"_DAY", -1},      {"LOGIN NAME", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchIdentifier(c.candidate), c.number) << c.candidate;
}

}  // namespace
