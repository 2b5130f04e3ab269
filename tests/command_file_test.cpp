// Command files: text-mode reading of lines up to the buffer's room, the
// split of a line into the argument vector, and the run of a file's lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "driver/command_file.h"
#include "driver/driver.h"
#include "expand/expand.h"
#include "platform/console.h"
#include "platform/system.h"

namespace {

// In-memory command files behind the file services, handed out in chunks
// of a chosen size; reads from an offset on may be made to fail.
struct MemoryDisk {
  std::map<std::string, std::string> files;
  size_t chunk = 1000;
  size_t failAt = std::string::npos;
  std::vector<std::string> opened;
  std::map<FileHandle, std::pair<std::string, size_t>> open;  // name, position
  FileHandle nextHandle = 5;
};

MemoryDisk* disk;

FileHandle MemoryOpen(const char* path) {
  disk->opened.push_back(path);
  if (disk->files.count(path) == 0) return kNoHandle;
  disk->open[disk->nextHandle] = {path, 0};
  return disk->nextHandle++;
}

int MemoryRead(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  auto& [name, position] = disk->open.at(handle);
  const std::string& bytes = disk->files.at(name);
  if (position >= disk->failAt) return 1;
  size_t length = std::min({count, disk->chunk, bytes.size() - position});
  bytes.copy(static_cast<char*>(buffer), length, position);
  position += length;
  *moved = length;
  return 0;
}

void MemoryClose(FileHandle handle) { disk->open.erase(handle); }

FileServices MemoryServices() {
  FileServices services = {};
  services.openFile = MemoryOpen;
  services.readFile = MemoryRead;
  services.closeFile = MemoryClose;
  return services;
}

const FileServices memoryServices = MemoryServices();

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;  // every read the reader's loop makes
  size_t chunk = 1000;
  size_t failAt = std::string::npos;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

const std::string k98(98, 'a');
const std::string k99(99, 'b');
const std::string k150(150, 'c');
const std::string kTooLong = " (too long)";
// The DOS line buffer: 99 characters and the terminator.
constexpr size_t kDosLine = 100;

const ReadCase kReads[] = {
    {"lines end in \\n", "a b\n#c\n", {"a b\n", "#c\n", ""}},
    {"DOS line ends", "a b\r\nc\r\n", {"a b\n", "c\n", ""}},
    {"DOS line ends, one byte a read", "a\r\n\r\nb", {"a\n", "\n", "b"}, 1},
    {"a lone \\r is a character", "a\rb\r", {"a\rb\r"}},
    {"\\r\\r\\n", "a\r\r\n", {"a\r\n", ""}},
    {"no final line end", "src dst", {"src dst"}},
    {"empty file", "", {""}},
    {"Ctrl-Z ends the file", "a\nb\x1A" "c\nd\n", {"a\n", "b"}},
    {"Ctrl-Z after \\r", "a\r\x1A\n", {"a\r"}},
    {"Ctrl-Z first", "\x1A" "a\n", {""}},
    {"98 characters and \\n: one piece", k98 + "\n", {k98 + "\n", ""}},
    {"99 characters and \\n: the line fits without its \\n", k99 + "\n", {k99, ""}},
    {"99 characters at the end", k99, {k99}},
    // Never read in pieces: the rest is dropped, the next line read whole.
    {"150 characters: too long", k150 + "\nx", {k150.substr(0, 99) + kTooLong, "x"}},
    {"150 characters at the end", k150, {k150.substr(0, 99) + kTooLong}},
    {"\\r\\n across a piece's end", k98 + "\r\nx", {k98 + "\n", "x"}},
    {"a NUL ends the text of its line", std::string("a\0b\nc\n", 6), {"a", "c\n", ""}},
    {"a failing read ends the file", "a\nbc\nd\n", {"a\n", "bc"}, 2, 3},
};

class ReadTest : public testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    saved = fileServices;
    fileServices = &memoryServices;
    disk = &memory;
  }
  void TearDown() override { fileServices = saved; }

  MemoryDisk memory;
  const FileServices* saved = nullptr;
};

TEST_P(ReadTest, ReadsInTextModeLineByLine) {
  const ReadCase& c = GetParam();
  memory.files["f"] = c.bytes;
  memory.chunk = c.chunk;
  memory.failAt = c.failAt;
  CommandFileReader reader;
  StartCommandFileReader(&reader, OpenFile("f"));
  std::vector<std::string> lines;
  // The reader's loop: read as long as the end has not been reached.
  while (!reader.ended && lines.size() < 100) {
    char line[kDosLine + 8];
    std::fill(std::begin(line), std::end(line), '\x7F');
    bool whole = ReadCommandLine(&reader, line, kDosLine);
    EXPECT_EQ(line[kDosLine], '\x7F') << "written past the buffer";
    lines.push_back(line + (whole ? std::string() : kTooLong));
  }
  EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadTest, testing::ValuesIn(kReads));

struct SplitCase {
  const char* line;
  std::vector<std::string> words;
};

std::string Words(int count) {
  std::string line;
  for (int i = 1; i <= count; ++i) line += "w" + std::to_string(i) + " ";
  return line;
}

std::vector<std::string> WordList(int count) {
  std::vector<std::string> words;
  for (int i = 1; i <= count; ++i) words.push_back("w" + std::to_string(i));
  return words;
}

void ExpectSplit(const SplitCase& c, bool quotes) {
  std::string text = c.line;
  char* arguments[kCommandArgumentSlots + 1];
  arguments[kCommandArgumentSlots] = reinterpret_cast<char*>(1);
  int count = SplitCommandLine(text.data(), arguments, quotes);
  ASSERT_EQ(count, (int)c.words.size() + 1) << c.line;
  EXPECT_STREQ(arguments[0], "") << c.line;
  for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(arguments[i + 1], c.words[i]) << c.line;
  EXPECT_EQ(arguments[count], nullptr) << c.line;
  EXPECT_EQ(arguments[kCommandArgumentSlots], reinterpret_cast<char*>(1)) << c.line;
}

TEST(SplitCommandLine, SeparatesAtBlanksTabsNewlinesCommasAndSemicolons) {
  const std::string k28 = Words(28);
  const std::string k31 = Words(31);
  const SplitCase cases[] = {
      {"src dst /S\n", {"src", "dst", "/S"}},
      {"src,dst;/S", {"src", "dst", "/S"}},
      {" \t src ,;\t dst \n", {"src", "dst"}},
      {" \t\n", {}},
      {"", {}},
      {" #a", {"#a"}},
      {"a#b;c", {"a#b", "c"}},
      {"@next.cmd /L", {"@next.cmd", "/L"}},
      {k28.c_str(), WordList(28)},
      // A quote is a character like any other where names hold none.
      {"\"a b\" c", {"\"a", "b\"", "c"}},
  };
  for (const SplitCase& c : cases) ExpectSplit(c, false);
  // More words than the vector holds: not run with some of them dropped.
  std::string text = k31;
  char* arguments[kCommandArgumentSlots + 1];
  arguments[kCommandArgumentSlots] = reinterpret_cast<char*>(1);
  EXPECT_EQ(SplitCommandLine(text.data(), arguments), kLineNotSplit);
  EXPECT_EQ(arguments[kCommandArgumentSlots], reinterpret_cast<char*>(1));
}

TEST(SplitCommandLine, QuotedStretchesKeepTheirSeparators) {
  const SplitCase cases[] = {
      {"\"C:\\Program Files\\X\" \"D:\\My Backup\" /S", {"C:\\Program Files\\X", "D:\\My Backup", "/S"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"\"a,b;c\"\t\"\"", {"a,b;c", ""}},
      {"\"\" x", {"", "x"}},
      {"plain words", {"plain", "words"}},
  };
  for (const SplitCase& c : cases) ExpectSplit(c, true);
  for (const char* open : {"\"a b", "a \"b\" \"c", "\""}) {
    std::string text = open;
    char* arguments[kCommandArgumentSlots];
    EXPECT_EQ(SplitCommandLine(text.data(), arguments, true), kLineNotSplit) << open;
  }
}

// Memory that can run out at the n-th allocation, the own environment, and
// a program end that shows the console's text on standard error (for the
// death tests).
struct TestMachine {
  int allocations = 0;
  int refuseAllocation = 0;  // 1 for the first allocation; 0 for none
  int outstanding = 0;
  std::string console;
  std::string environment;
};

TestMachine* machine;

uint16_t TestFreeHeap() { return 0xFFFF; }
void* TestAllocate(size_t bytes) {
  if (++machine->allocations == machine->refuseAllocation) return nullptr;
  ++machine->outstanding;
  return malloc(bytes);
}
void TestRelease(void* block) {
  if (block != nullptr) --machine->outstanding;
  free(block);
}
void TestExit(int code) {
  FlushConsole();
  std::string text = machine->console + "\n";
  ssize_t written = write(2, text.data(), text.size());
  _exit(written < 0 ? 99 : code);
}
const char* TestEnvironment() { return machine->environment.c_str(); }

const SystemServices testSystem = {
    .freeHeapBytes = TestFreeHeap,
    .allocate = TestAllocate,
    .release = TestRelease,
    .exitProgram = TestExit,
    .ownEnvironment = TestEnvironment,
};

void CaptureConsole(const char* text, size_t length) { machine->console.append(text, length); }
const ConsoleDevice captureDevice = {
    .text = CaptureConsole,
};

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    savedFiles = fileServices;
    savedSystem = systemServices;
    savedDevice = consoleDevice;
    fileServices = &memoryServices;
    systemServices = &testSystem;
    consoleDevice = &captureDevice;
    disk = &memory;
    machine = &test;
    test.environment = std::string("NEXT=b.cmd") + '\0' + '\0';
    ResetProgramState();
    ResetCommandFileState();
    ResetExpandState();
    driverState.firstCommand = 0;  // no banner: the command line came first
    InitOptions(&options);
  }

  void TearDown() override {
    FlushConsole();
    fileServices = savedFiles;
    systemServices = savedSystem;
    consoleDevice = savedDevice;
  }

  CommandResult Run(const char* name) {
    CommandResult result = RunCommandFile(&options, name);
    FlushConsole();
    return result;
  }

  // After any run: every command file closed and its memory released.
  void ExpectAllReleased() {
    EXPECT_TRUE(memory.open.empty());
    EXPECT_EQ(test.outstanding, 0);
    EXPECT_EQ(commandFileState.openFiles, 0);
  }

  MemoryDisk memory;
  TestMachine test;
  SyncOptions options;
  const FileServices* savedFiles = nullptr;
  const SystemServices* savedSystem = nullptr;
  const ConsoleDevice* savedDevice = nullptr;
};

std::string LineError(const char* name, int line, int number = 1) {
  return "Error " + std::to_string(number) + " : Error in command file " + name + ", line " +
         std::to_string(line);
}

TEST_F(RunTest, LinesWithoutCommandsRunNothing) {
  memory.files["empty.cmd"] = "";
  memory.files["notes.cmd"] = "# a comment\n; another\n\n\r\n#\x1A/L\n";
  EXPECT_EQ(Run("empty.cmd"), CommandResult::kRan);
  EXPECT_EQ(Run("notes.cmd"), CommandResult::kRan);
  EXPECT_EQ(test.console, "");
  EXPECT_EQ(runCounters.errorCount, 0);
  ExpectAllReleased();
}

struct LineErrorCase {
  const char* what;
  std::string file;
  int line;
};

void PrintTo(const LineErrorCase& c, std::ostream* os) { *os << c.what; }

class LineErrorTest : public RunTest, public testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrorTest, NamesTheFileAndTheLine) {
  const LineErrorCase& c = GetParam();
  memory.files["a.cmd"] = c.file;
  memory.files["empty.cmd"] = "";
  EXPECT_EQ(Run("a.cmd"), CommandResult::kAbandoned);
  EXPECT_EQ(test.console, LineError("a.cmd", c.line));
  EXPECT_EQ(runCounters.errorCount, 1);
  ExpectAllReleased();
}

const LineErrorCase kLineErrors[] = {
    {"comments and empty lines count", "#1\n;2\n\n\r\n/L\n@never.cmd\n", 5},
    {"blanks and tabs are a command", "@empty.cmd\n \t\n", 2},
    {"switches only", "/S /L\n", 1},
    {"# after a blank is a source", " #x\n", 1},
    {"; after the first column separates", "@empty.cmd;x\n", 1},
    {"a path and a command file", "src @empty.cmd\n", 1},
    {"last line without a line end", "@empty.cmd\n/L", 2},
    // Not run in pieces, nor at all: the file stops at it.
    {"a line longer than the buffer",
     "@empty.cmd\n@never.cmd" + std::string(kCommandLineCapacity, ' ') + "/L\n@never.cmd\n", 2},
    {"more words than the vector holds", "@empty.cmd\n" + Words(28) + "@never.cmd\n", 2},
    {"a line's own /Q does not hide the message", "/Q\n", 1},
    {"DOS line ends", "#\r\n@empty.cmd\r\n/L\r\n", 3},
    {"a NUL ends the text of a line", std::string("@empty.cmd\0/L\n/L\n", 17), 2},
    // The number is a counter: no 16-bit sign, no wrap.
    {"past 32767 lines", std::string(40000, '\n') + "/L\n", 40001},
    {"past 65535 lines", std::string(65536, '\n') + "/L\n", 65537},
};

INSTANTIATE_TEST_SUITE_P(Files, LineErrorTest, testing::ValuesIn(kLineErrors));

TEST_F(RunTest, AbandonedNestedFileStopsEveryEnclosingFileSilently) {
  memory.files["a.cmd"] = "@b.cmd\n@never.cmd\n";
  memory.files["b.cmd"] = "@c.cmd\n@never.cmd\n";
  memory.files["c.cmd"] = "#\n/L\n@never.cmd\n";
  EXPECT_EQ(Run("a.cmd"), CommandResult::kAbandoned);
  EXPECT_EQ(test.console, LineError("c.cmd", 2));
  EXPECT_EQ(memory.opened, (std::vector<std::string>{"a.cmd", "b.cmd", "c.cmd"}));
  ExpectAllReleased();
}

TEST_F(RunTest, QuietNamingCommandCountsButHidesTheMessage) {
  memory.files["a.cmd"] = "/L\n";
  options.quiet = true;
  EXPECT_EQ(Run("a.cmd"), CommandResult::kAbandoned);
  EXPECT_EQ(test.console, "");
  EXPECT_EQ(runCounters.errorCount, 1);
}

TEST_F(RunTest, ExpandedWordsNameFiles) {
  memory.files["a.cmd"] = "@%<NEXT>\n";
  memory.files["b.cmd"] = "";
  EXPECT_EQ(Run("a.cmd"), CommandResult::kRan);
  EXPECT_EQ(memory.opened, (std::vector<std::string>{"a.cmd", "b.cmd"}));
  ExpectAllReleased();
}

// Skipped in silence, the line would leave a run that did less than its
// file asks with nothing to show for it.
TEST_F(RunTest, LineWithoutMemoryForItsExpansionIsNotRunAndIsAnError) {
  // The first allocation is the file's buffers, the second the copy of line 1.
  memory.files["a.cmd"] = "@%%never.cmd\n@never.cmd\n";
  test.refuseAllocation = 2;
  EXPECT_EQ(Run("a.cmd"), CommandResult::kAbandoned);
  EXPECT_EQ(memory.opened, std::vector<std::string>{"a.cmd"});
  EXPECT_EQ(test.console, LineError("a.cmd", 1));
  EXPECT_EQ(runCounters.errorCount, 1);
  ExpectAllReleased();
}


// A chain of `depth` files, each naming the next; the last one holds `last`.
void MakeChain(MemoryDisk* memory, int depth, const std::string& last) {
  for (int i = 1; i < depth; ++i)
    memory->files["f" + std::to_string(i) + ".cmd"] = "@f" + std::to_string(i + 1) + ".cmd\n";
  memory->files["f" + std::to_string(depth) + ".cmd"] = last;
}

TEST_F(RunTest, FifteenFilesMayBeOpenAtOnce) {
  MakeChain(&memory, 15, "/L\n");
  EXPECT_EQ(Run("f1.cmd"), CommandResult::kAbandoned);
  EXPECT_EQ(test.console, LineError("f15.cmd", 1));
  ExpectAllReleased();
}

using RunDeathTest = RunTest;

TEST_F(RunDeathTest, SixteenthOpenFileCannotBeRead) {
  MakeChain(&memory, 16, "");
  EXPECT_EXIT(Run("f1.cmd"), testing::ExitedWithCode(1),
              "^Error 1 : Unable to read command file f16.cmd\n$");
}

TEST_F(RunDeathTest, FileThatNamesItselfEndsAtTheLimit) {
  memory.files["self.cmd"] = "@self.cmd\n";
  EXPECT_EXIT(Run("self.cmd"), testing::ExitedWithCode(1),
              "^Error 1 : Unable to read command file self.cmd\n$");
}

TEST_F(RunDeathTest, MissingFileIsFatal) {
  memory.files["a.cmd"] = "@\n";
  EXPECT_EXIT(Run("missing.cmd"), testing::ExitedWithCode(1),
              "^Error 1 : Unable to read command file missing.cmd\n$");
  // "@" alone names a file with an empty name.
  EXPECT_EXIT(Run("a.cmd"), testing::ExitedWithCode(1),
              "^Error 1 : Unable to read command file \n$");
}

// A read that fails, at the start or after lines that ran, leaves the rest
// of the file unknown: no success.
TEST_F(RunDeathTest, FailingReadIsFatal) {
  memory.files["a.cmd"] = "@b.cmd\n/L\n";
  memory.files["b.cmd"] = "";
  memory.chunk = 7;
  for (size_t failAt : {0, 7}) {
    memory.failAt = failAt;
    EXPECT_EXIT(Run("a.cmd"), testing::ExitedWithCode(1),
                "^Error 1 : Unable to read command file a.cmd\n$")
        << failAt;
  }
}

TEST_F(RunDeathTest, NoMemoryForTheLineBufferIsFatal) {
  memory.files["a.cmd"] = "";
  test.refuseAllocation = 1;
  EXPECT_EXIT(Run("a.cmd"), testing::ExitedWithCode(1),
              "^Error 1 : Unable to read command file a.cmd\n$");
}

}  // namespace
