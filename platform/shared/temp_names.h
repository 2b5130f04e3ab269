// The name a copy gives its temporary file on Linux and on Windows: ".~synmir-",
// 16 lower-case hex digits and ".tmp", beside its target. Short and of one
// length, so that every legal target has room for it; no such name is ever a
// user's file, and none takes part in a search.
#pragma once
#include <stddef.h>

constexpr char kTempPrefix[] = ".~synmir-";
constexpr size_t kTempDigits = 16;
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempNameLength = sizeof kTempPrefix - 1 + kTempDigits + sizeof kTempSuffix - 1;

// Whether `name`, one directory entry's name (not a path), is such a name.
inline bool IsTempName(const char* name) {
  for (size_t i = 0; kTempPrefix[i] != '\0'; ++i)
    if (name[i] != kTempPrefix[i]) return false;
  const char* digits = name + sizeof kTempPrefix - 1;
  for (size_t i = 0; i < kTempDigits; ++i)
    if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f'))) return false;
  const char* suffix = digits + kTempDigits;
  for (size_t i = 0; i < sizeof kTempSuffix; ++i)
    if (suffix[i] != kTempSuffix[i]) return false;
  return true;
}
