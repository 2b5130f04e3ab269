// Case-sensitive directories, which NTFS allows one by one: such a directory
// tells names apart, as a Linux one does, and is honoured like one.
#include <string>

#include "platform/windows/windows_platform.h"

namespace {

// FILE_CS_FLAG_CASE_SENSITIVE_DIR, which older SDKs do not name.
constexpr ULONG kCaseSensitiveDirectory = 0x00000001;

int ProbeCaseSensitivity(const char* path) {
  // The current directory, of the process or of a drive, by a name that opens.
  char drive[4] = {path[0], ':', '.', '\0'};
  const char* name = path[0] == '\0' ? "." : path[1] == ':' && path[2] == '\0' ? drive : path;
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(name, wide, kWidePathCapacity)) return 0;
  HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? -1 : 0;
  }
  // Where the query is not known (FAT, older systems, Wine) the directory
  // folds, as every directory did before.
  FILE_CASE_SENSITIVE_INFO info = {};
  bool sensitive = GetFileInformationByHandleEx(handle, FileCaseSensitiveInfo, &info, sizeof info) &&
                   (info.Flags & kCaseSensitiveDirectory) != 0;
  CloseHandle(handle);
  return sensitive ? 1 : 0;
}

// `path` without its last component, its separator kept ("C:\a\b" gives
// "C:\a\", "a" gives ""); false when there is none to drop.
bool DropLastComponent(std::string* path) {
  size_t end = path->size();
  while (end > 0 && IsPathSeparator((*path)[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsPathSeparator((*path)[start - 1]) && (*path)[start - 1] != ':') --start;
  if (start == end) return false;
  path->resize(start);
  return true;
}

}  // namespace

int (*directoryCaseSensitivity)(const char* path) = ProbeCaseSensitivity;

int WindowsFoldsCase(const char* directory) {
  std::string path = directory;
  for (;;) {
    int sensitive = directoryCaseSensitivity(path.c_str());
    if (sensitive >= 0) return sensitive == 1 ? 0 : 1;
    // Not there yet: it would be made in the nearest directory that is, and
    // a new directory takes its parent's setting.
    if (!DropLastComponent(&path)) return 1;
  }
}
