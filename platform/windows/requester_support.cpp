// What the emulated requester needs of Windows: the description file read
// through the wide API, the local clock, and the variable that names the
// file.
#include <string>

#include "platform/netware_emulator/requester_emulator.h"
#include "platform/windows/windows_platform.h"

bool ReadDescriptionFile(const char* path, size_t limit, std::string* text, std::string* reason) {
  text->clear();
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) {
    *reason = WindowsErrorText(ERROR_INVALID_NAME);
    return false;
  }
  // A pipe or a device is opened without waiting and refused by its type: a
  // pipe could wait for a writer for ever, a device never end.
  HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *reason = WindowsErrorText(GetLastError());
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *reason = "not a regular file";
    return false;
  }
  char buffer[65536];
  DWORD count = 0;
  bool read = true;
  while ((read = ReadFile(file, buffer, sizeof buffer, &count, nullptr) != 0) && count > 0) {
    text->append(buffer, count);
    if (text->size() > limit) break;
  }
  DWORD error = read ? 0 : GetLastError();
  CloseHandle(file);
  if (!read) {
    *reason = WindowsErrorText(error);
    return false;
  }
  return true;
}

// The emulated servers keep the workstation's own time.
void ReadEmulatorClock(uint8_t clock[7]) { windowsSystemServices.readLocalClock(clock); }

void InstallWindowsRequester() {
  std::string path;
  wchar_t wide[kWidePathCapacity];
  DWORD length = GetEnvironmentVariableW(L"SYNMIR_NETWARE", wide, (DWORD)kWidePathCapacity);
  if (length > 0 && length < kWidePathCapacity) {
    char text[kPathCapacity * 2];
    if (Utf8FromWide(wide, text, sizeof text)) path = text;
  }
  std::string message = InstallRequesterNamed(path.c_str());
  if (message.empty()) return;
  // One line, ended as the console's plain lines end: in CR LF where
  // standard error is a file or a pipe, a Windows text file.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  message += GetConsoleMode(error, &mode) ? "\n" : "\r\n";
  DWORD written = 0;
  WriteFile(error, message.data(), (DWORD)message.size(), &written, nullptr);
}
