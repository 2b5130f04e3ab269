// Padding by display width: what a UTF-8 display shows of a name, so that
// the console's report columns line up; byte padding stays the default.
#include <gtest/gtest.h>

#include <string>

#include "platform/format.h"
#include "platform/text.h"

namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
  struct Case {
    const char* text;
    size_t width;
  } cases[] = {
      {"", 0},
      {"plain.txt", 9},
      {"M\xC3\xBCller", 6},                      // two-byte letter
      {"\xE2\x82\xAC", 1},                       // euro sign, three bytes
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},           // two wide CJK characters
      {"\xF0\x9F\x98\x80", 2},                   // an emoji
      {"e\xCC\x81", 1},                          // e and a combining accent
      {"\xFF", 1},                               // no UTF-8 lead byte
      {"a\xC3", 2},                              // a sequence cut short
      {"\xC0\xAF", 2},                           // an overlong form: two bytes
      {"\xED\xA0\x80", 3},                       // a surrogate: three bytes
      {"\xC3\xBC\x80", 2},                       // a stray continuation byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayWidth(c.text, std::string(c.text).size()), c.width) << c.text;
  }
}

std::string Padded(const char* format, const char* text, bool byDisplayWidth) {
  std::string out;
  const FormatArg args[] = {MakeFormatArg(text)};
  FormatPadded([](void* context, const char* part, size_t length) {
    static_cast<std::string*>(context)->append(part, length);
  }, &out, format, args, 1, byDisplayWidth);
  return out;
}

TEST(DisplayWidth, PadsTextFieldsOnlyWhenAsked) {
  EXPECT_EQ(Padded("[%-8s]", "M\xC3\xBCller", true), "[M\xC3\xBCller  ]");
  EXPECT_EQ(Padded("[%8s]", "M\xC3\xBCller", true), "[  M\xC3\xBCller]");
  EXPECT_EQ(Padded("[%-8s]", "M\xC3\xBCller", false), "[M\xC3\xBCller ]");
  EXPECT_EQ(Padded("[%-6s]", "\xE6\x97\xA5\xE6\x9C\xAC", true), "[\xE6\x97\xA5\xE6\x9C\xAC  ]");
  // Too wide already: nothing cut, nothing added.
  EXPECT_EQ(Padded("[%-2s]", "\xE6\x97\xA5\xE6\x9C\xAC", true), "[\xE6\x97\xA5\xE6\x9C\xAC]");
  // Numbers are digits: the same either way.
  std::string out;
  const FormatArg number[] = {MakeFormatArg(7)};
  FormatPadded([](void* context, const char* part, size_t length) {
    static_cast<std::string*>(context)->append(part, length);
  }, &out, "[%-3d]", number, 1, true);
  EXPECT_EQ(out, "[7  ]");
}

}  // namespace
