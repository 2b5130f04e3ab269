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
