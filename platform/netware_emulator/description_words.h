// The words of a NetWare description file as its parser takes them: a line
// cut into tokens, numbers in decimal and hex, names shown in messages, and
// the calendar the clock statement checks dates against.
#pragma once
#include <string>
#include <vector>

namespace netware_words {

struct Token {
  std::string text;
  bool quoted = false;
};

bool IsBlank(char c);
std::string Lower(const std::string& text);
std::string Shown(const std::string& word);
int HexDigit(char c);
bool ParseDecimal(const std::string& text, unsigned long maximum, unsigned long* value);
bool ParseHex(const std::string& text, size_t minDigits, size_t maxDigits, unsigned long* value);
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* message);
int DaysInMonth(int year, int month);
int WeekdayOf(int year, int month, int day);

}  // namespace netware_words
