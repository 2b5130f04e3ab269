// A copy's temporary files on Windows: their names, the bits given to them,
// their making, and putting the finished copy in its target's place.
#include <wchar.h>

#include "platform/text.h"
#include "platform/windows/windows_files.h"

namespace {

using namespace winfs;

// The bits a temporary file holds: as given, or else as the system tells.
DWORD TempBits(const wchar_t* temp) {
  auto given = givenTempBits.find(temp);
  if (given == givenTempBits.end()) return GetFileAttributesW(temp);
  DWORD bits = given->second;
  givenTempBits.erase(given);
  return bits;
}

constexpr int kTempAttempts = 64;

uint64_t NextTempNumber() {
  static uint64_t state = 0;
  if (state == 0) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    state = ((uint64_t)GetCurrentProcessId() << 32) ^ (uint64_t)counter.QuadPart ^ 0x9E3779B97F4A7C15ULL;
  }
  // xorshift: a new number each call, different across processes.
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

bool MakeTempName(const char* targetPath, char* tempPath, size_t capacity) {
  size_t nameStart = NameStart(targetPath);
  if (nameStart + sizeof kTempPrefix + kTempDigits + sizeof kTempSuffix > capacity) return false;
  CopyBytes(tempPath, targetPath, nameStart);
  tempPath[nameStart] = '\0';
  AppendText(tempPath, capacity, kTempPrefix);
  uint64_t number = NextTempNumber();
  for (int shift = 60; shift >= 0; shift -= 4) AppendChar(tempPath, capacity, "0123456789abcdef"[(number >> shift) & 15]);
  return AppendText(tempPath, capacity, kTempSuffix);
}

// The attribute bits that SetFileAttributesW takes from `bits`.
DWORD SettableOf(DWORD bits) {
  DWORD settable = bits & (kSettableBits | kKeptBits);
  return settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

namespace winfs {

// A copy holds its temporary file open, shared with no one, from its making
// until it is placed; a file of that name that can be opened belongs to no
// running copy, and is shown as any other.
bool HeldByACopy(const std::string& path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path.c_str(), wide, kWidePathCapacity)) return false;
  HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// The bits given to each temporary file, by its system path. Wine shows a
// name with a leading dot as hidden whatever is stored, so the bits that the
// copy takes when it replaces its target are these, not the ones read back.
std::map<std::wstring, DWORD> givenTempBits;

bool IsTempPath(const char* path) { return IsTempName(path + NameStart(path)); }

bool NewTempPath(const char* targetPath, char* tempPath, size_t capacity) {
  return MakeTempName(targetPath, tempPath, capacity);
}

FileHandle WinCreateTempFile(const char* targetPath, FileHandle, char* tempPath, size_t capacity) {
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    wchar_t wide[kWidePathCapacity];
    if (!MakeTempName(targetPath, tempPath, capacity) || !SystemPath(tempPath, wide, kWidePathCapacity)) {
      if (capacity > 0) tempPath[0] = '\0';
      CodeFor(ERROR_FILENAME_EXCED_RANGE);
      return kNoHandle;
    }
    HANDLE handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      // Marked for deletion while it is written; CloseFile unmarks it for
      // its placement. Where the system will not mark it, it is a plain file.
      FILE_DISPOSITION_INFO disposition = {TRUE};
      bool marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
      FileHandle kept = KeepHandle(handle);
      if (kept != kNoHandle) deletedAtClose[kept] = marked;
      return kept;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (capacity > 0) tempPath[0] = '\0';
  Failed();
  return kNoHandle;
}

// ReplaceFileW refuses a read-only target and hands the result the target's
// attributes: the bits go off both first, and the copy's own go on after.
// The old target is kept under a backup name until the copy holds its place,
// so that no failure leaves the place empty.
int WinReplaceFile(const char* tempPath, const char* targetPath) {
  if (SameTextIgnoringCase(tempPath, targetPath)) return Succeeded();
  wchar_t temp[kWidePathCapacity], target[kWidePathCapacity], backup[kWidePathCapacity];
  if (!SystemPath(tempPath, temp, kWidePathCapacity) || !SystemPath(targetPath, target, kWidePathCapacity))
    return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  size_t tempLength = wcslen(temp);
  if (tempLength + 5 > kWidePathCapacity) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  wmemcpy(backup, temp, tempLength);
  wmemcpy(backup + tempLength, L".old", 5);
  DWORD tempBits = TempBits(temp);
  if (tempBits == INVALID_FILE_ATTRIBUTES) return Failed();
  DWORD targetBits = GetFileAttributesW(target);
  if (targetBits == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return Failed();
    return MoveFileExW(temp, target, MOVEFILE_WRITE_THROUGH) ? Succeeded() : Failed();
  }
  // Only a file is replaced, never a directory in the way.
  if (targetBits & FILE_ATTRIBUTE_DIRECTORY) return CodeFor(ERROR_ACCESS_DENIED);
  // A link's name takes the copy, and what it leads to stays as it is: the
  // rename replaces the name, where ReplaceFileW might reach through it.
  if (targetBits & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Failed();
    SetFileAttributesW(target, SettableOf(tempBits));
    return Succeeded();
  }
  constexpr DWORD kBarring = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if (tempBits & kBarring) SetFileAttributesW(temp, SettableOf(tempBits & ~kBarring));
  if (targetBits & kBarring) SetFileAttributesW(target, SettableOf(targetBits & ~kBarring));
  if (ReplaceFileW(target, temp, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    DeleteFileW(backup);
    SetBitsInOrder(target, SettableOf(tempBits));
    return Succeeded();
  }
  DWORD error = GetLastError();
  // Moved aside, but the copy not moved in: the old target goes back.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExW(backup, target, MOVEFILE_WRITE_THROUGH);
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    // A file system without ReplaceFileW: one rename over the old target.
    if (MoveFileExW(temp, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      SetBitsInOrder(target, SettableOf(tempBits));
      return Succeeded();
    }
    error = GetLastError();
  }
  SetBitsInOrder(target, SettableOf(targetBits));
  SetBitsInOrder(temp, SettableOf(tempBits));
  return CodeFor(error);
}

// A name made meanwhile keeps its place: the rename never replaces.
int WinPlaceNewFile(const char* tempPath, const char* targetPath) {
  wchar_t temp[kWidePathCapacity], target[kWidePathCapacity];
  if (!SystemPath(tempPath, temp, kWidePathCapacity) || !SystemPath(targetPath, target, kWidePathCapacity))
    return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  givenTempBits.erase(temp);
  if (MoveFileExW(temp, target, MOVEFILE_WRITE_THROUGH)) return Succeeded();
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    NoteSystemError(error);
    return kErrorFileExists;
  }
  return CodeFor(error);
}

}  // namespace winfs
