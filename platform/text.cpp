#include "platform/text.h"

size_t TextLength(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

bool CopyText(char* target, size_t capacity, const char* source) {
  size_t length = TextLength(source);
  if (length >= capacity) {
    if (capacity > 0) target[0] = '\0';
    return false;
  }
  CopyBytes(target, source, length + 1);
  return true;
}

bool AppendText(char* target, size_t capacity, const char* source) {
  size_t start = TextLength(target);
  size_t length = TextLength(source);
  if (start + length >= capacity) return false;
  CopyBytes(target + start, source, length + 1);
  return true;
}

bool AppendChar(char* target, size_t capacity, char c) {
  size_t start = TextLength(target);
  if (start + 1 >= capacity) return false;
  target[start] = c;
  target[start + 1] = '\0';
  return true;
}

int CompareText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return (int)(unsigned char)*a - (int)(unsigned char)*b;
}

char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

bool SameTextIgnoringCase(const char* a, const char* b) {
  while (*a != '\0' && UpperCase(*a) == UpperCase(*b)) {
    ++a;
    ++b;
  }
  return UpperCase(*a) == UpperCase(*b);
}

const char* FindChar(const char* text, char c) {
  for (; *text != '\0'; ++text)
    if (*text == c) return text;
  return nullptr;
}

char* FindChar(char* text, char c) {
  return const_cast<char*>(FindChar(static_cast<const char*>(text), c));
}

namespace {

// The code point of the UTF-8 sequence at `text`, its length in `used`; 0
// with `used` 0 when no valid sequence starts there.
uint32_t DecodeUtf8(const unsigned char* text, size_t available, size_t* used) {
  *used = 0;
  unsigned char lead = text[0];
  size_t length;
  uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (length > available) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3Fu);
  }
  // Overlong forms, surrogates and values past Unicode are no characters.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
      (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  *used = length;
  return code;
}

struct CodeRange {
  uint32_t first, last;
};

// Combining marks that commonly occur in names (decomposed accents).
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};
// Characters that take two columns: CJK, Hangul, full-width forms, emoji.
constexpr CodeRange kDoubleWidth[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], uint32_t code) {
  for (const CodeRange& range : ranges) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

}  // namespace

size_t DisplayWidth(const char* text, size_t length) {
  const unsigned char* bytes = (const unsigned char*)text;
  size_t width = 0;
  for (size_t i = 0; i < length;) {
    size_t used;
    uint32_t code = bytes[i] < 0x80 ? bytes[i] : DecodeUtf8(bytes + i, length - i, &used);
    if (bytes[i] < 0x80 || used == 0) {
      ++width;
      ++i;
      continue;
    }
    if (!InRanges(kZeroWidth, code)) width += InRanges(kDoubleWidth, code) ? 2 : 1;
    i += used;
  }
  return width;
}

void FillBytes(void* target, uint8_t value, size_t count) {
  uint8_t* bytes = static_cast<uint8_t*>(target);
  for (size_t i = 0; i < count; ++i) bytes[i] = value;
}

void CopyBytes(void* target, const void* source, size_t count) {
  uint8_t* to = static_cast<uint8_t*>(target);
  const uint8_t* from = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
}

int32_t ReadDecimal(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + (uint32_t)(*text - '0');
  if (negative) value = 0u - value;
  return (int32_t)value;
}
