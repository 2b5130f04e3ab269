// System services of Windows: the process's heap, environment, clock and
// account.
#include <stdlib.h>

#include <string>

#include "platform/windows/windows_platform.h"

namespace {

std::string environmentBlock;

uint16_t WinFreeHeapBytes() { return 0xFFFF; }
void* WinAllocate(size_t bytes) { return malloc(bytes); }
void WinRelease(void* block) { free(block); }

void WinExitProgram(int code) {
  FlushWindowsConsole();
  ExitProcess((UINT)code);
}

// The process's environment in UTF-8. The entries that start with "=" (the
// current directory of each drive) are the system's, not the user's.
void ReadEnvironment() {
  environmentBlock.clear();
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings != nullptr) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (entry[0] == L'=') continue;
      int length = WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
      if (length <= 0) continue;
      std::string text((size_t)length, '\0');
      WideCharToMultiByte(CP_UTF8, 0, entry, -1, text.data(), length, nullptr, nullptr);
      environmentBlock += text;  // holds its own terminating zero
    }
    FreeEnvironmentStringsW(strings);
  }
  environmentBlock += '\0';
}

const char* WinOwnEnvironment() {
  if (environmentBlock.empty()) ReadEnvironment();
  return environmentBlock.c_str();
}

void WinReadLocalClock(uint8_t clock[7]) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  clock[0] = (uint8_t)(local.wYear % 100);
  clock[1] = (uint8_t)local.wMonth;
  clock[2] = (uint8_t)local.wDay;
  clock[3] = (uint8_t)local.wHour;
  clock[4] = (uint8_t)local.wMinute;
  clock[5] = (uint8_t)(local.wSecond > 59 ? 59 : local.wSecond);
  clock[6] = (uint8_t)local.wDayOfWeek;
}

void WinReadLocalUserName(char* name, size_t capacity) {
  wchar_t wide[257];
  DWORD length = sizeof wide / sizeof wide[0];
  if (capacity == 0 || !GetUserNameW(wide, &length)) return;
  Utf8FromWide(wide, name, capacity);
}

}  // namespace

// No PSP chain: the master environment (the user's persistent one) is not
// read yet, and the search finds none.
const SystemServices windowsSystemServices = {
    WinFreeHeapBytes,  WinAllocate, WinRelease, WinExitProgram,
    WinOwnEnvironment, nullptr,     nullptr,    nullptr,
    WinReadLocalClock, WinReadLocalUserName,
};
