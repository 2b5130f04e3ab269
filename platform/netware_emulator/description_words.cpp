// The words of a NetWare description file: tokens, numbers, names as shown
// in messages, and the calendar of the clock statement.
#include "platform/netware_emulator/description_words.h"

namespace netware_words {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return lower;
}

// A word of the file as a message shows it: control and other bytes as \xHH,
// long words cut.
std::string Shown(const std::string& word) {
  std::string shown;
  for (size_t i = 0; i < word.size() && i < 40; ++i) {
    unsigned char c = (unsigned char)word[i];
    if (c >= 0x20 && c < 0x7F) {
      shown += (char)c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (word.size() > 40) shown += "...";
  return "\"" + shown + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseDecimal(const std::string& text, unsigned long maximum, unsigned long* value) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (unsigned long long)(c - '0');
  }
  if (result > maximum) return false;
  *value = (unsigned long)result;
  return true;
}

bool ParseHex(const std::string& text, size_t minDigits, size_t maxDigits, unsigned long* value) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.size() < minDigits || digits.size() > maxDigits) return false;
  unsigned long result = 0;
  for (char c : digits) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    result = result * 16 + (unsigned long)digit;
  }
  *value = result;
  return true;
}

// Splits a line into words and quoted strings; "#" outside a string starts
// a comment.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* message) {
  size_t i = 0;
  while (i < line.size()) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token token;
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          token.text += c;
          continue;
        }
        if (i >= line.size()) break;
        char escape = line[i++];
        if (escape == '\\' || escape == '"') {
          token.text += escape;
        } else if (escape == 'x' && i + 1 < line.size() && HexDigit(line[i]) >= 0 &&
                   HexDigit(line[i + 1]) >= 0) {
          token.text += (char)(HexDigit(line[i]) * 16 + HexDigit(line[i + 1]));
          i += 2;
        } else {
          *message = "unknown escape \\" + std::string(1, escape) +
                     " in a string (use \\\\, \\\" or \\xHH)";
          return false;
        }
      }
      if (!closed) {
        *message = "a string is not closed with \"";
        return false;
      }
    } else {
      while (i < line.size() && !IsBlank(line[i]) && line[i] != '#') token.text += line[i++];
    }
    tokens->push_back(token);
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// 0 = Sunday, for a date of the Gregorian calendar.
int WeekdayOf(int year, int month, int day) {
  static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

}  // namespace netware_words
