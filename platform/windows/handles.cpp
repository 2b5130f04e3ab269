// The Windows program's file handles, indexes into a table of system
// handles, and the calls on them: open, create, read, write, the end test
// and the close.
#include "platform/windows/windows_files.h"

namespace {

using namespace winfs;

// The program's handles are indexes into this table of system handles.
constexpr int kHandleCapacity = 64;
HANDLE openHandles[kHandleCapacity];
// A source as OpenFile found it: a change by the end of its reads means
// that they hold no one version of it.
struct OpenedAs {
  bool known;
  DWORD sizeHigh, sizeLow;
  FILETIME lastWrite;
};
OpenedAs openedAs[kHandleCapacity];

bool ReadOpenedAs(HANDLE handle, OpenedAs* state) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!GetFileInformationByHandle(handle, &data)) return false;
  *state = {true, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime};
  return true;
}

// The system moves at most a DWORD of bytes a call.
constexpr size_t kLargestTransfer = 1u << 30;

}  // namespace

namespace winfs {

// The handle's file goes when the handle closes unless this is cleared
// first: a copy's temporary file, so that a killed run leaves none.
bool deletedAtClose[kHandleCapacity];
FileHandle KeepHandle(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    Failed();
    return kNoHandle;
  }
  for (int i = 0; i < kHandleCapacity; ++i) {
    if (openHandles[i] == nullptr) {
      openHandles[i] = handle;
      Succeeded();
      return i;
    }
  }
  CloseHandle(handle);
  CodeFor(ERROR_TOO_MANY_OPEN_FILES);
  return kNoHandle;
}

HANDLE SystemHandle(FileHandle handle) {
  if (handle < 0 || handle >= kHandleCapacity) return nullptr;
  return openHandles[handle];
}

// Others may read, write and delete the source meanwhile: a file in use is
// opened where the system lets it be, and a refusal is an error at once.
FileHandle WinOpenFile(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) {
    CodeFor(ERROR_FILENAME_EXCED_RANGE);
    return kNoHandle;
  }
  FileHandle kept = KeepHandle(CreateFileW(wide, GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (kept != kNoHandle && !ReadOpenedAs(openHandles[kept], &openedAs[kept])) openedAs[kept].known = false;
  return kept;
}

FileHandle WinCreateFile(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) {
    CodeFor(ERROR_FILENAME_EXCED_RANGE);
    return kNoHandle;
  }
  // As on DOS, a read-only file is not cut, whoever runs (Wine lets root
  // write it); a hidden or system one is made anew with attribute 0, which
  // Windows does only when the create names those bits.
  DWORD existing = GetFileAttributesW(wide);
  DWORD kept = 0;
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (existing & FILE_ATTRIBUTE_READONLY) {
      CodeFor(ERROR_ACCESS_DENIED);
      return kNoHandle;
    }
    kept = existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
  HANDLE made = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | kept, nullptr);
  if (made != INVALID_HANDLE_VALUE && kept != 0) {
    FILE_BASIC_INFO basic = {};  // zero times: left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(made, FileBasicInfo, &basic, sizeof basic)) {
      DWORD error = GetLastError();
      CloseHandle(made);
      CodeFor(error);
      return kNoHandle;
    }
  }
  return KeepHandle(made);
}

int WinReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  DWORD read = 0;
  if (!ReadFile(SystemHandle(handle), buffer, (DWORD)(count < kLargestTransfer ? count : kLargestTransfer),
                &read, nullptr))
    return Failed();
  *moved = read;
  return Succeeded();
}

int WinWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  DWORD written = 0;
  if (!WriteFile(SystemHandle(handle), buffer,
                 (DWORD)(count < kLargestTransfer ? count : kLargestTransfer), &written, nullptr))
    return Failed();
  *moved = written;
  return Succeeded();
}

// The position against the size, as DOS finds them.
int WinAtEndOfFile(FileHandle handle) {
  HANDLE system = SystemHandle(handle);
  if (system == nullptr) return -1;
  if (GetFileType(system) != FILE_TYPE_DISK) return 0;  // a device has no end
  LARGE_INTEGER zero = {}, position, size;
  if (!SetFilePointerEx(system, zero, &position, FILE_CURRENT) || !GetFileSizeEx(system, &size)) {
    Failed();
    return -1;
  }
  const OpenedAs& before = openedAs[handle];
  // A size other than at the open tells a change at once, as on Linux.
  if (before.known && (uint64_t)size.QuadPart != (((uint64_t)before.sizeHigh << 32) | before.sizeLow)) {
    NoteSystemError(0);
    return -1;
  }
  if (position.QuadPart < size.QuadPart) return 0;
  if (before.known) {
    OpenedAs now;
    if (!ReadOpenedAs(system, &now)) return -1;
    if (now.sizeHigh != before.sizeHigh || now.sizeLow != before.sizeLow ||
        CompareFileTime(&now.lastWrite, &before.lastWrite) != 0) {
      NoteSystemError(0);  // no system cause: the message stays bare, as on Linux
      return -1;
    }
  }
  return 1;
}

void WinCloseFile(FileHandle handle) {
  HANDLE system = SystemHandle(handle);
  if (system == nullptr) return;
  if (deletedAtClose[handle]) {
    FILE_DISPOSITION_INFO disposition = {FALSE};
    SetFileInformationByHandle(system, FileDispositionInfo, &disposition, sizeof disposition);
    deletedAtClose[handle] = false;
  }
  CloseHandle(system);
  openHandles[handle] = nullptr;
  openedAs[handle].known = false;
}

}  // namespace winfs
