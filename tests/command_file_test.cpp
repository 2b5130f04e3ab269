// Command files: text-mode reading in 99-character pieces, and the split of a
// line into the argument vector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_file.h"

namespace {

// One in-memory file behind the file services, handed out in chunks of a
// chosen size; a read may be made to fail.
struct MemoryFile {
  std::string bytes;
  size_t chunk = 1000;
  size_t failAt = std::string::npos;  // a read from this offset on fails
  size_t position = 0;
};

MemoryFile* memoryFile;

int MemoryRead(FileHandle, void* buffer, size_t count, size_t* moved) {
  MemoryFile& file = *memoryFile;
  *moved = 0;
  if (file.position >= file.failAt) return 1;
  size_t length = std::min({count, file.chunk, file.bytes.size() - file.position});
  file.bytes.copy(static_cast<char*>(buffer), length, file.position);
  file.position += length;
  *moved = length;
  return 0;
}

FileServices MemoryServices() {
  FileServices services = {};
  services.readFile = MemoryRead;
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
    {"99 characters and \\n: the \\n is a piece", k99 + "\n", {k99, "\n", ""}},
    {"150 characters: 99 and 51", k150 + "\nx", {k150.substr(0, 99), k150.substr(99) + "\n", "x"}},
    {"\\r\\n across a piece's end", k98 + "\r\nx", {k98 + "\n", "x"}},
    {"a NUL ends the text of its line", std::string("a\0b\nc\n", 6), {"a", "c\n", ""}},
    {"a failing read ends the file", "a\nbc\nd\n", {"a\n", "bc"}, 2, 3},
};

class ReadTest : public testing::TestWithParam<ReadCase> {
 protected:
  void SetUp() override {
    saved = fileServices;
    fileServices = &memoryServices;
    memoryFile = &file;
  }
  void TearDown() override { fileServices = saved; }

  MemoryFile file;
  const FileServices* saved = nullptr;
};

TEST_P(ReadTest, ReadsInTextModeInPieces) {
  const ReadCase& c = GetParam();
  file.bytes = c.bytes;
  file.chunk = c.chunk;
  file.failAt = c.failAt;
  CommandFileReader reader;
  StartCommandFileReader(&reader, 3);
  std::vector<std::string> lines;
  // The reader's loop: read as long as the end has not been reached.
  while (!reader.ended && lines.size() < 100) {
    char line[kCommandLineCapacity + 8];
    std::fill(std::begin(line), std::end(line), '\x7F');
    ReadCommandLine(&reader, line, kCommandLineCapacity);
    EXPECT_EQ(line[kCommandLineCapacity], '\x7F') << "written past the buffer";
    lines.push_back(line);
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
      // A longer line runs with its first 28 words.
      {k31.c_str(), WordList(28)},
  };
  for (const SplitCase& c : cases) {
    std::string text = c.line;
    char* arguments[kCommandArgumentSlots + 1];
    arguments[kCommandArgumentSlots] = reinterpret_cast<char*>(1);
    int count = SplitCommandLine(text.data(), arguments);
    ASSERT_EQ(count, (int)c.words.size() + 1) << c.line;
    EXPECT_STREQ(arguments[0], "") << c.line;
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(arguments[i + 1], c.words[i]) << c.line;
    EXPECT_EQ(arguments[count], nullptr) << c.line;
    EXPECT_EQ(arguments[kCommandArgumentSlots], reinterpret_cast<char*>(1)) << c.line;
  }
}

}  // namespace
