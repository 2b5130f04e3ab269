// System services of Windows: the process's heap, environment, the user's
// persistent environment as the master one, clock and account.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dos_rules.h"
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

// Set by Ctrl-C or Ctrl-Break on the console; the engine stops at its next
// safe point. The handler runs on a thread of its own.
std::atomic<int> stopAsked{0};

BOOL WINAPI NoteStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  int none = 0;
  // A second request goes the system's way: the process ends at once.
  return stopAsked.compare_exchange_strong(none, 1) ? TRUE : FALSE;
}

int WinStopRequested() { return stopAsked.load(); }

// The end that cmd and a parent process see of a program stopped by Ctrl-C.
void WinExitStopped() {
  FlushWindowsConsole();
  ExitProcess(STATUS_CONTROL_C_EXIT);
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

std::wstring WideText(const char* text, int length) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::wstring wide(size > 0 ? (size_t)size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text, length, wide.data(), size);
  return wide;
}

// Names in any case, by the system's own table of capitals, as Windows finds
// a variable.
bool WinSameEnvironmentName(const char* name, const char* entry, size_t length) {
  std::wstring wanted = WideText(name, (int)strlen(name)), held = WideText(entry, (int)length);
  return CompareStringOrdinal(wanted.c_str(), (int)wanted.size(), held.c_str(), (int)held.size(), TRUE) ==
         CSTR_EQUAL;
}

// The master environment, the root command interpreter's on DOS, is the
// user's persistent one: the system's variables, each replaced by the
// user's of the same name (names without case), the expandable ones
// expanded. It stands behind an emulated chain of two PSPs: the program's,
// whose parent is the root, which is its own parent.
constexpr uint16_t kOwnPsp = 0x0100;
constexpr uint16_t kRootPsp = 0x0110;
constexpr uint16_t kMasterSegment = 0x4000;

struct Variable {
  std::wstring name;
  std::wstring value;
};

void ReadVariables(HKEY root, const wchar_t* path, std::vector<Variable>* variables) {
  HKEY key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = sizeof name / sizeof name[0], type = 0, bytes = 0;
    LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &bytes);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    nameLength = sizeof name / sizeof name[0];
    DWORD room = (DWORD)(data.size() * sizeof(wchar_t));
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, (BYTE*)data.data(), &room) != ERROR_SUCCESS)
      continue;
    std::wstring value(data.data());
    if (type == REG_EXPAND_SZ) {
      DWORD length = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
      std::vector<wchar_t> expanded(length + 1, L'\0');
      if (length > 0 && ExpandEnvironmentStringsW(value.c_str(), expanded.data(), length + 1) > 0)
        value = expanded.data();
    }
    Variable variable = {std::wstring(name, nameLength), value};
    bool replaced = false;
    for (Variable& held : *variables) {
      if (CompareStringOrdinal(held.name.c_str(), -1, variable.name.c_str(), -1, TRUE) == CSTR_EQUAL) {
        held = variable;
        replaced = true;
      }
    }
    if (!replaced) variables->push_back(variable);
  }
  RegCloseKey(key);
}

std::string masterBlock;
bool masterRead = false;

const std::string& MasterBlock() {
  if (masterRead) return masterBlock;
  masterRead = true;
  std::vector<Variable> variables;
  ReadVariables(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                &variables);
  ReadVariables(HKEY_CURRENT_USER, L"Environment", &variables);
  for (const Variable& variable : variables) {
    std::wstring entry = variable.name + L"=" + variable.value;
    int length = WideCharToMultiByte(CP_UTF8, 0, entry.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) continue;
    std::string text((size_t)length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, entry.c_str(), -1, text.data(), length, nullptr, nullptr);
    masterBlock += text;  // holds its own terminating zero
  }
  masterBlock += '\0';
  return masterBlock;
}

uint16_t WinOwnPspSegment() { return kOwnPsp; }

uint16_t WinReadSegmentWord(uint16_t segment, uint16_t offset) {
  if (segment != kOwnPsp && segment != kRootPsp) return 0;
  if (offset == kPspParentOffset) return kRootPsp;
  if (offset == kPspEnvironmentOffset && segment == kRootPsp) return kMasterSegment;
  return 0;
}

const char* WinSegmentText(uint16_t segment, uint16_t offset) {
  if (segment != kMasterSegment) return nullptr;
  const std::string& block = MasterBlock();
  return offset < block.size() ? block.data() + offset : nullptr;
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

const SystemServices windowsSystemServices = {
    .freeHeapBytes = WinFreeHeapBytes,
    .allocate = WinAllocate,
    .release = WinRelease,
    .exitProgram = WinExitProgram,
    .ownEnvironment = WinOwnEnvironment,
    .ownPspSegment = WinOwnPspSegment,
    .readSegmentWord = WinReadSegmentWord,
    .segmentText = WinSegmentText,
    .readLocalClock = WinReadLocalClock,
    .readLocalUserName = WinReadLocalUserName,
    .stopRequested = WinStopRequested,
    .exitStopped = WinExitStopped,
    .sameEnvironmentName = WinSameEnvironmentName,
};

void InstallWindowsStopHandler() { SetConsoleCtrlHandler(NoteStop, TRUE); }
