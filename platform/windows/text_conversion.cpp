// Text inside the program is UTF-8; the system's file calls take UTF-16.
#include <string.h>
#include <wchar.h>

#include "platform/windows/windows_platform.h"

bool WideFromUtf8(const char* text, wchar_t* wide, size_t capacity) {
  if (capacity == 0) return false;
  wide[0] = L'\0';
  if (text[0] == '\0') return true;
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, (int)capacity);
  if (length <= 0) {
    wide[0] = L'\0';
    return false;
  }
  return true;
}

bool Utf8FromWide(const wchar_t* wide, char* text, size_t capacity) {
  if (capacity == 0) return false;
  text[0] = '\0';
  if (wide[0] == L'\0') return true;
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, (int)capacity, nullptr, nullptr);
  if (length <= 0) {
    text[0] = '\0';
    return false;
  }
  return true;
}

namespace {

// Below this length a path needs no lead: the system's limit for a
// directory, whose files then still fit in MAX_PATH.
constexpr size_t kShortPathLimit = MAX_PATH - 12;

bool StartsWith(const wchar_t* text, const wchar_t* lead) {
  for (; *lead != L'\0'; ++text, ++lead)
    if (*text != *lead) return false;
  return true;
}

}  // namespace

bool SystemPath(const char* path, wchar_t* wide, size_t capacity) {
  if (!WideFromUtf8(path, wide, capacity)) return false;
  size_t length = 0;
  for (; wide[length] != L'\0'; ++length)
    if (wide[length] == L'/') wide[length] = L'\\';
  if (length < kShortPathLimit || StartsWith(wide, L"\\\\?\\")) return true;
  // The lead turns off the system's own parsing, so the path must be full
  // (no "." or "..", no relative part) first.
  wchar_t full[kWidePathCapacity];
  DWORD fullLength = GetFullPathNameW(wide, (DWORD)kWidePathCapacity, full, nullptr);
  if (fullLength == 0 || fullLength >= kWidePathCapacity) return false;
  const wchar_t* lead = L"\\\\?\\";
  const wchar_t* rest = full;
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    rest = full + 4;  // led already: the device lead becomes the one that is never parsed
  } else if (StartsWith(full, L"\\\\")) {
    lead = L"\\\\?\\UNC\\";
    rest = full + 2;
  }
  size_t leadLength = wcslen(lead), restLength = wcslen(rest);
  if (leadLength + restLength + 1 > capacity) return false;
  wmemcpy(wide, lead, leadLength);
  wmemcpy(wide + leadLength, rest, restLength + 1);
  return true;
}

void DropLongPathLead(char* path) {
  size_t from = 0, kept = 0;
  if (strncmp(path, "\\\\?\\UNC\\", 8) == 0) {
    from = 8;
    kept = 2;  // "\\server\share" keeps its two separators
  } else if (strncmp(path, "\\\\?\\", 4) == 0 && path[4] != '\0' && path[5] == ':') {
    from = 4;
  } else {
    return;
  }
  memmove(path + kept, path + from, strlen(path + from) + 1);
}
