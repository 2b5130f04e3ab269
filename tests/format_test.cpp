#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"

namespace {

struct FormatCase {
  const char* format;
  std::vector<FormatArg> args;
  const char* expected;
};

FormatArg Number(long long value) { return {FormatArg::kNumber, value, nullptr}; }
FormatArg Text(const char* text) { return {FormatArg::kText, 0, text}; }
FormatArg Char(char c) { return MakeFormatArg(c); }

std::string Format(const char* format, const std::vector<FormatArg>& args) {
  char buffer[512];
  size_t length = FormatInto(buffer, sizeof buffer, format, args.data(), (int)args.size());
  EXPECT_EQ(length, std::string(buffer).size());
  return buffer;
}

const FormatCase kCases[] = {
    {"plain text", {}, "plain text"},
    {"", {}, ""},
    {"Error %d : ", {Number(3)}, "Error 3 : "},
    {"%d", {Number(-42)}, "-42"},
    {"%d", {Number(LLONG_MIN)}, "-9223372036854775808"},
    {"%d", {Number(LLONG_MAX)}, "9223372036854775807"},
    {"%-3d|", {Number(7)}, "7  |"},
    {"%-3d|", {Number(1000)}, "1000|"},
    {"%4d|", {Number(12)}, "  12|"},
    {"%02d", {Number(5)}, "05"},
    {"%02d", {Number(123)}, "123"},
    {"%04d", {Number(-5)}, "-005"},
    {"%-04d|", {Number(5)}, "5   |"},
    {"%X", {Number(0x89FF)}, "89FF"},
    {"%X", {Number(0)}, "0"},
    {"%02X", {Number(0xA)}, "0A"},
    {"%02X", {Number(0x1C3)}, "1C3"},
    {"%X", {Number(0x123456789AB)}, "123456789AB"},
    // A negative number shows as its low 32 bits.
    {"%X", {Number(-1)}, "FFFFFFFF"},
    {"%X", {Number(-0x7700)}, "FFFF8900"},
    {"[%-32s]", {Text("Dir")}, "[Dir                             ]"},
    {"[%32s]", {Text("Dir")}, "[                             Dir]"},
    {"[%3s]", {Text("longer")}, "[longer]"},
    {"[%-3s]", {Text("longer")}, "[longer]"},
    {"[%05s]", {Text("ab")}, "[   ab]"},
    {"%s", {Text(nullptr)}, "(null)"},
    {"[%8s]", {Text(nullptr)}, "[  (null)]"},
    {"%s", {Text("")}, ""},
    {"%c%c", {Char('o'), Char('k')}, "ok"},
    {"[%3c]", {Char('x')}, "[  x]"},
    {"%c", {Number(0xDA)}, "\xDA"},
    {"100%%", {}, "100%"},
    {"\n\r    %-32s  < %%    %32s", {Text("a"), Text("")},
     "\n\r    a                                 < %                                    "},
    // What is not a conversion stands as written and takes no argument.
    {"%y%d", {Number(1)}, "%y1"},
    {"%5q|%s", {Text("t")}, "%5q|t"},
    {"%ld", {Number(1)}, "%ld"},
    {"end%", {}, "end%"},
    {"end%-0", {}, "end%-0"},
    // Missing arguments print as empty or 0.
    {"%d|%s|%c|%X|", {}, "0|||0|"},
    {"[%-4s]", {}, "[    ]"},
    // Arguments of another kind.
    {"%d", {Char('A')}, "65"},
    {"%s", {Number(12)}, "12"},
    {"%s", {Char('z')}, "z"},
    {"%d", {Text("t")}, "0"},
};

TEST(FormatTest, TableOfCases) {
  for (const FormatCase& c : kCases) {
    EXPECT_EQ(Format(c.format, c.args), c.expected) << "format: " << c.format;
  }
}

TEST(FormatTest, TypedArgumentsOfEveryWidth) {
  char buffer[128];
  FormatText(buffer, sizeof buffer, "%d %d %d %d %d %s %c", (short)-3, 40000u, 5000000000LL,
             (unsigned char)200, (long)-1, "t", 'c');
  EXPECT_STREQ(buffer, "-3 40000 5000000000 200 -1 t c");
}

TEST(FormatTest, ArgumentsBeyondCountAreNotRead) {
  const FormatArg args[] = {Number(1), Number(2)};
  char buffer[32];
  FormatInto(buffer, sizeof buffer, "%d %d", args, 1);
  EXPECT_STREQ(buffer, "1 0");
  FormatInto(buffer, sizeof buffer, "%s|%d", nullptr, 0);
  EXPECT_STREQ(buffer, "|0");
}

TEST(FormatTest, IntoIsBoundedAndAlwaysTerminated) {
  char buffer[8];
  const FormatArg args[] = {Text("abcdefghij")};
  FormatInto(buffer, sizeof buffer, "..", nullptr, 0);
  EXPECT_STREQ(buffer, "..");

  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(FormatInto(buffer, 5, "[%s]", args, 1), 12u);
  EXPECT_STREQ(buffer, "[abc");
  EXPECT_EQ(buffer[5], 'x');

  // Exactly full: the result equal to the capacity says it was cut.
  EXPECT_EQ(FormatInto(buffer, 4, "abcd", nullptr, 0), 4u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(FormatInto(buffer, 5, "abcd", nullptr, 0), 4u);
  EXPECT_STREQ(buffer, "abcd");

  buffer[0] = 'x';
  EXPECT_EQ(FormatInto(buffer, 1, "abc", nullptr, 0), 3u);
  EXPECT_EQ(buffer[0], '\0');
  buffer[0] = 'x';
  EXPECT_EQ(FormatInto(buffer, 0, "abc", nullptr, 0), 3u);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(FormatTest, WideFieldsReachTheSinkWhole) {
  std::string out;
  const FormatArg args[] = {Text("x")};
  FormatTo([](void* context, const char* text, size_t length) {
             static_cast<std::string*>(context)->append(text, length);
           },
           &out, "<%-100s>", args, 1);
  EXPECT_EQ(out, "<x" + std::string(99, ' ') + ">");
}

}  // namespace
