// File services of Windows over the wide (UTF-16) Win32 calls. The system's
// attribute bits are the DOS ones; times are last-write FILETIMEs, shown in
// DOS words of the local time and compared as UTC seconds at two-second
// resolution; names resolve without case as the file system does.
#include <wchar.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/dos_rules.h"
#include "platform/dostime.h"
#include "platform/shared/temp_names.h"
#include "platform/text.h"
#include "platform/wildcard.h"
#include "platform/windows/windows_platform.h"

namespace {

// ---- Outcomes ----

// The system's error codes for the common failures are the DOS ones; the
// few that mean the same as one of those take its code.
int CodeFor(DWORD error) {
  NoteSystemError(error);
  switch (error) {
    case 0: return kErrorGeneralFailure;
    case ERROR_ALREADY_EXISTS: return kErrorFileExists;
    case ERROR_INVALID_DRIVE:
    case ERROR_DIRECTORY:
    // A name the system cannot take (a wildcard in a directory's place, a
    // file's name as a directory's) names nothing, as on DOS.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return kErrorPathNotFound;
    case ERROR_DIR_NOT_EMPTY: return kErrorAccessDenied;
    default: return error <= 0xFFFF ? (int)error : kErrorGeneralFailure;
  }
}
int Failed() { return CodeFor(GetLastError()); }
int Succeeded() {
  NoteSystemError(0);
  return 0;
}

// ---- Handles ----

// The program's handles are indexes into this table of system handles.
constexpr int kHandleCapacity = 64;
HANDLE openHandles[kHandleCapacity];
// The handle's file goes when the handle closes unless this is cleared
// first: a copy's temporary file, so that a killed run leaves none.
bool deletedAtClose[kHandleCapacity];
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

// ---- Times ----

// FILETIME counts 100 ns from 1601; the host's stamps count from 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

int64_t TicksOf(const FILETIME& time) {
  return (int64_t)(((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime);
}
FILETIME FileTimeOf(int64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = (DWORD)(uint64_t)ticks;
  time.dwHighDateTime = (DWORD)((uint64_t)ticks >> 32);
  return time;
}

int64_t FloorDivide(int64_t value, int64_t by) {
  int64_t quotient = value / by;
  return (value % by != 0 && value < 0) ? quotient - 1 : quotient;
}

int64_t UnixSecondsOf(const FILETIME& time) {
  return FloorDivide(TicksOf(time) - kUnixEpochTicks, kTicksPerSecond);
}

// Compared at the DOS words' two-second resolution, as the Linux host does.
int64_t ComparedSeconds(const FILETIME& time) { return FlooredToTwoSeconds(UnixSecondsOf(time)); }

// The local time of that moment, with the daylight saving in force then.
void DosWordsOf(const FILETIME& time, uint16_t* date, uint16_t* dosTime) {
  SYSTEMTIME universal, local;
  CivilTime civil = {1980, 1, 1, 0, 0, 0};
  if (FileTimeToSystemTime(&time, &universal) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    civil = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
  PackDosStamp(civil, date, dosTime);
}

// ---- Entries ----

constexpr DWORD kDosBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                           FILE_ATTRIBUTE_ARCHIVE;
// The bits that SetAttributes sets; the others a file has are kept.
constexpr DWORD kSettableBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kKeptBits = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_TEMPORARY;

bool IsLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// What one entry shows: a link as what it leads to.
struct EntryInfo {
  DWORD attributes;
  FILETIME lastWrite;
  FileSize size;
};

HANDLE OpenForIdentity(const wchar_t* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What the system tells of the file `path` leads to, through any link.
bool HandleInfoThrough(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* data) {
  HANDLE handle = OpenForIdentity(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(handle, data) != 0;
  CloseHandle(handle);
  return ok;
}

// A directory has no size of its own.
EntryInfo InfoOf(DWORD attributes, FILETIME lastWrite, DWORD sizeHigh, DWORD sizeLow) {
  FileSize size = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : (((FileSize)sizeHigh << 32) | sizeLow);
  return {attributes, lastWrite, size};
}

// Through any link: false when nothing is there (a dangling link).
bool InfoThrough(const wchar_t* path, EntryInfo* info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!HandleInfoThrough(path, &data)) return false;
  *info = InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
  return true;
}

// The entry at `path` itself, seen through a link; false with the system's
// error when it cannot be read.
bool InfoAt(const wchar_t* path, EntryInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return InfoThrough(path, info);
  *info = InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
  return true;
}

// ---- Searches ----

struct SearchEntry {
  uint8_t attrib;
  uint8_t isLink;
  uint16_t date;
  uint16_t time;
  int64_t seconds;
  FileSize size;
  std::string name;
};

struct SearchState {
  std::vector<SearchEntry> entries;
  size_t next = 0;
};

// Where the name part of a DOS path starts: after the last separator, or
// after a drive's colon.
size_t NameStart(const char* path) {
  size_t start = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (IsPathSeparator(path[i])) start = i + 1;
  return start;
}

void FillRecord(FindRecord* record, const SearchEntry& entry) {
  record->attrib = entry.attrib;
  record->time = entry.time;
  record->date = entry.date;
  record->seconds = entry.seconds;
  record->size = entry.size;
  CopyText(record->name, sizeof record->name, entry.name.c_str());
  record->isLink = entry.isLink;
  record->unaddressable = 0;  // a Windows name never holds a "\"
}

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

// One found entry in the search's terms; false when it is to be left out.
bool DescribeFound(const std::string& directory, const WIN32_FIND_DATAW& found, uint16_t mask,
                   SearchEntry* entry) {
  char name[kNameCapacity];
  // A name that UTF-8 cannot hold (an unpaired surrogate) or that is too
  // long cannot be named back: left out.
  if (!Utf8FromWide(found.cFileName, name, sizeof name)) return false;
  // A running copy's temporary file takes part in no search.
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTempName(name) &&
      HeldByACopy(directory + name))
    return false;
  EntryInfo info = InfoOf(found.dwFileAttributes, found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow);
  bool link = IsLinkTag(found.dwFileAttributes, found.dwReserved0);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    std::string path = directory + name;
    wchar_t wide[kWidePathCapacity];
    if (!SystemPath(path.c_str(), wide, kWidePathCapacity) || !InfoThrough(wide, &info))
      return false;
  }
  entry->attrib = (uint8_t)(info.attributes & kDosBits);
  if (!PassesMask(entry->attrib, mask)) return false;
  entry->isLink = link ? 1 : 0;
  DosWordsOf(info.lastWrite, &entry->date, &entry->time);
  entry->seconds = ComparedSeconds(info.lastWrite);
  entry->size = info.size;
  entry->name = name;
  return true;
}

int WinFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  size_t nameStart = NameStart(pattern);
  std::string directory(pattern, nameStart);
  const char* namePattern = pattern + nameStart;
  if (namePattern[0] == '\0') return CodeFor(ERROR_FILE_NOT_FOUND);
  // A pattern with wildcards is matched here, by DOS's rule on the long
  // names, so that the system's short names never match; a plain name is
  // looked up as it is, and the system folds its case. In a directory that
  // tells names apart a plain name is matched here too: exactly, or in any
  // case where the search asks for every spelling.
  bool wild = HasWildcard(namePattern);
  bool exact = !wild && directoryCaseSensitivity(directory.c_str()) == 1;
  wchar_t wanted[kNameCapacity];
  if (exact && !WideFromUtf8(namePattern, wanted, kNameCapacity)) return CodeFor(ERROR_INVALID_NAME);
  std::string search = wild || exact ? directory + "*" : std::string(pattern);
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(search.c_str(), wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide, &found);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return CodeFor(error == ERROR_FILE_NOT_FOUND && !wild ? ERROR_FILE_NOT_FOUND : error);
  }
  auto* state = new SearchState;
  do {
    char name[kNameCapacity];
    if (wild && (!Utf8FromWide(found.cFileName, name, sizeof name) || !MatchesPattern(namePattern, name)))
      continue;
    if (exact && CompareStringOrdinal(found.cFileName, -1, wanted, -1, SearchesAnyCase(mask)) != CSTR_EQUAL)
      continue;
    SearchEntry entry;
    if (DescribeFound(directory, found, mask, &entry)) state->entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &found));
  DWORD end = GetLastError();
  FindClose(find);
  if (end != ERROR_NO_MORE_FILES) {
    delete state;
    return CodeFor(end);
  }
  if (state->entries.empty()) {
    delete state;
    return CodeFor(wild ? ERROR_NO_MORE_FILES : ERROR_FILE_NOT_FOUND);
  }
  // The dots first, then by the names' bytes, as the other platforms list:
  // the file system's own order (NTFS's by upper case) would order a run's
  // report otherwise.
  std::stable_sort(state->entries.begin(), state->entries.end(), [](const SearchEntry& a, const SearchEntry& b) {
    bool aDots = IsDotEntry(a.name.c_str()), bDots = IsDotEntry(b.name.c_str());
    if (aDots != bDots) return aDots;
    return a.name < b.name;
  });
  FillRecord(record, state->entries[0]);
  state->next = 1;
  record->state = state;
  return Succeeded();
}

void WinFindClose(FindRecord* record) {
  delete static_cast<SearchState*>(record->state);
  record->state = nullptr;
}

int WinFindNext(FindRecord* record) {
  auto* state = static_cast<SearchState*>(record->state);
  if (state == nullptr) return CodeFor(ERROR_NO_MORE_FILES);
  if (state->next >= state->entries.size()) {
    WinFindClose(record);
    return CodeFor(ERROR_NO_MORE_FILES);
  }
  FillRecord(record, state->entries[state->next++]);
  return Succeeded();
}

// ---- Statuses and attributes ----

// The bits given to each temporary file, by its system path. Wine shows a
// name with a leading dot as hidden whatever is stored, so the bits that the
// copy takes when it replaces its target are these, not the ones read back.
std::map<std::wstring, DWORD> givenTempBits;

// Whether the last name of `path` is a temporary name.
bool IsTempPath(const char* path) { return IsTempName(path + NameStart(path)); }

// The bits a temporary file holds: as given, or else as the system tells.
DWORD TempBits(const wchar_t* temp) {
  auto given = givenTempBits.find(temp);
  if (given == givenTempBits.end()) return GetFileAttributesW(temp);
  DWORD bits = given->second;
  givenTempBits.erase(given);
  return bits;
}

int WinReadStatus(const char* path, FileStatus* status) {
  // A blank name, a drive root's among them, is no entry: as DOS's search.
  if (path[NameStart(path)] == '\0') return CodeFor(ERROR_FILE_NOT_FOUND);
  if (HasWildcard(path + NameStart(path))) {
    FindRecord record = {};
    int result = WinFindFirst(path, kMaskPresence, &record);
    if (result != 0) return result;
    status->size = record.size;
    status->seconds = record.seconds;
    status->attrib = record.attrib;
    WinFindClose(&record);
    return 0;
  }
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  EntryInfo info;
  if (!InfoAt(wide, &info)) return Failed();
  status->size = info.size;
  status->seconds = ComparedSeconds(info.lastWrite);
  status->attrib = (uint8_t)(info.attributes & kDosBits);
  return Succeeded();
}

int WinGetAttributes(const char* path, FileAttributes* attributes) {
  FillBytes(attributes, 0, sizeof *attributes);
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  EntryInfo info;
  if (!InfoAt(wide, &info)) return Failed();
  attributes->bits = (uint16_t)(info.attributes & kDosBits);
  return Succeeded();
}

// Hidden and system before read-only: Wine keeps them in a user extended
// attribute, which a user other than root cannot write once the file is
// read-only.
BOOL SetBitsInOrder(const wchar_t* path, DWORD bits) {
  constexpr DWORD kStored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((bits & FILE_ATTRIBUTE_READONLY) && (bits & kStored)) SetFileAttributesW(path, bits & ~FILE_ATTRIBUTE_READONLY);
  return SetFileAttributesW(path, bits);
}

int WinSetAttributes(const char* path, const FileAttributes* attributes) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  DWORD current = GetFileAttributesW(wide);
  if (current == INVALID_FILE_ATTRIBUTES) return Failed();
  DWORD bits = (current & kKeptBits) | (attributes->bits & kSettableBits);
  if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
  if (!SetBitsInOrder(wide, bits)) return Failed();
  if (IsTempPath(path)) givenTempBits[wide] = bits;
  return Succeeded();
}

// ---- Stamps ----

int WinGetFileStamp(FileHandle handle, FileStamp* stamp) {
  FillBytes(stamp, 0, sizeof *stamp);
  FILETIME lastWrite;
  if (!GetFileTime(SystemHandle(handle), nullptr, nullptr, &lastWrite)) return Failed();
  DosWordsOf(lastWrite, &stamp->date, &stamp->time);
  int64_t ticks = TicksOf(lastWrite) - kUnixEpochTicks;
  stamp->hasHostTime = 1;
  stamp->hostSeconds = FloorDivide(ticks, kTicksPerSecond);
  stamp->hostNanoseconds = (int32_t)((ticks - stamp->hostSeconds * kTicksPerSecond) * 100);
  return Succeeded();
}

int WinSetFileStamp(FileHandle handle, const FileStamp* stamp) {
  FILETIME lastWrite;
  if (stamp->hasHostTime) {
    lastWrite = FileTimeOf(kUnixEpochTicks + stamp->hostSeconds * kTicksPerSecond +
                           stamp->hostNanoseconds / 100);
  } else {
    // The words are local time, with the daylight saving of their date.
    CivilTime civil = UnpackDosStamp(stamp->date, stamp->time);
    SYSTEMTIME local = {}, universal;
    local.wYear = (WORD)civil.year;
    local.wMonth = (WORD)civil.month;
    local.wDay = (WORD)civil.day;
    local.wHour = (WORD)civil.hour;
    local.wMinute = (WORD)civil.minute;
    local.wSecond = (WORD)civil.second;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
        !SystemTimeToFileTime(&universal, &lastWrite))
      return Failed();
  }
  return SetFileTime(SystemHandle(handle), nullptr, nullptr, &lastWrite) ? Succeeded() : Failed();
}

// ---- Directories and files by name ----

int WinMakeDirectory(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  if (CreateDirectoryW(wide, nullptr)) return Succeeded();
  // Something of that name there already: refused, as DOS refuses it.
  DWORD error = GetLastError();
  return CodeFor(error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? ERROR_ACCESS_DENIED : error);
}

int WinRemoveDirectory(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  return RemoveDirectoryW(wide) ? Succeeded() : Failed();
}

int WinDeleteFile(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  givenTempBits.erase(wide);
  return DeleteFileW(wide) ? Succeeded() : Failed();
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

// ---- Putting a copy in place ----

// The attribute bits that SetFileAttributesW takes from `bits`.
DWORD SettableOf(DWORD bits) {
  DWORD settable = bits & (kSettableBits | kKeptBits);
  return settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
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

// ---- Data ----

// The system moves at most a DWORD of bytes a call.
constexpr size_t kLargestTransfer = 1u << 30;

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

// ---- Identities ----

struct Identity {
  DWORD volume;
  DWORD high;
  DWORD low;
};

bool IdentityOf(const wchar_t* path, Identity* identity) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!HandleInfoThrough(path, &data)) return false;
  *identity = {data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow};
  return true;
}

bool SameIdentity(const Identity& a, const Identity& b) {
  return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

int WinSamePath(const char* first, const char* second) {
  wchar_t a[kWidePathCapacity], b[kWidePathCapacity];
  Identity one, other;
  if (!SystemPath(first, a, kWidePathCapacity) || !SystemPath(second, b, kWidePathCapacity)) return 0;
  if (!IdentityOf(a, &one) || !IdentityOf(b, &other)) return 0;
  return SameIdentity(one, other) ? 1 : 0;
}

// The full path, without a trailing "\" unless it is all there is after a
// drive or a share.
bool FullPath(const char* path, wchar_t* full, size_t capacity) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return false;
  DWORD length = GetFullPathNameW(wide, (DWORD)capacity, full, nullptr);
  return length != 0 && length < capacity;
}

// A full path without a "\\?\" or "\\?\UNC\" lead, as the system parses
// it ("C:\x", "\\server\share\x"), and its length without trailing "\".
std::wstring Unled(const wchar_t* full) {
  std::wstring text = full;
  if (text.compare(0, 8, L"\\\\?\\UNC\\") == 0) text.erase(2, 6);
  else if (text.compare(0, 4, L"\\\\?\\") == 0 || text.compare(0, 4, L"\\\\.\\") == 0) text.erase(0, 4);
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

// The roots that /D and /E refuse, as the Linux build refuses "/": the
// system drive's, which holds the Windows directory, and under Wine the
// host's "/" (shown as "\\?\unix\", and as the drive Z: that Wine makes),
// whose loss would be the Linux machine's. Any other drive's or share's root
// is an ordinary target, as on DOS: a USB stick's E:\ is mirrored like a
// directory.
struct SystemRoots {
  std::wstring driveName;  // "C:", the system drive's root as Unled spells it
  Identity drive, host;
  bool hasDrive, hasHost;
};

const SystemRoots& SystemRootsOnce() {
  static const SystemRoots roots = [] {
    SystemRoots found = {};
    wchar_t windows[MAX_PATH], volume[MAX_PATH];
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH && GetVolumePathNameW(windows, volume, MAX_PATH)) {
      found.driveName = Unled(volume);
      found.hasDrive = IdentityOf(volume, &found.drive);
    }
    // Nothing answers to it on Windows itself.
    found.hasHost = IdentityOf(L"\\\\?\\unix\\", &found.host);
    return found;
  }();
  return roots;
}

// By name, for a root that cannot be opened, and by identity, so that no
// spelling, share or link that leads to it hides it.
int WinIsRootDirectory(const char* path) {
  const SystemRoots& roots = SystemRootsOnce();
  // "C:" alone is the drive's root, as the walk reaches its entries as
  // "C:\name"; the system would take it for the drive's current directory.
  const char driveRoot[4] = {path[0], ':', '\\', '\0'};
  if (path[0] != '\0' && path[1] == ':' && path[2] == '\0') path = driveRoot;
  wchar_t full[kWidePathCapacity];
  if (!FullPath(path, full, kWidePathCapacity)) return 0;
  std::wstring text = Unled(full);
  if (!roots.driveName.empty() &&
      CompareStringOrdinal(text.c_str(), (int)text.size(), roots.driveName.c_str(), (int)roots.driveName.size(),
                           TRUE) == CSTR_EQUAL)
    return 1;
  Identity identity;
  if (!IdentityOf(full, &identity)) return 0;
  return (roots.hasDrive && SameIdentity(identity, roots.drive)) || (roots.hasHost && SameIdentity(identity, roots.host))
             ? 1
             : 0;
}

// Whether the full path `full` (cut in place), or one of the directories
// above it, is the file `held`; with `above`, the path itself is skipped.
bool LeadsTo(wchar_t* full, const Identity& held, bool above) {
  size_t length = wcslen(full);
  for (bool first = true;; first = false) {
    full[length] = L'\0';
    Identity identity;
    if (!(first && above) && IdentityOf(full, &identity) && SameIdentity(identity, held)) return true;
    // Up one component: `after` is where the last one starts.
    size_t after = length;
    while (after > 0 && full[after - 1] != L'\\') --after;
    if (after == 0 || after == length) return false;  // no parent, or a root's "\"
    // A drive root keeps its "\"; above a share's root there is nothing.
    length = after >= 2 && full[after - 2] == L':' ? after : after - 1;
    if (length < 3) return false;
  }
}

// Where the system finds `path` after every link and junction on the way:
// its directories above are the ones that really hold it.
bool FinalPath(const char* path, wchar_t* final, size_t capacity) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return false;
  HANDLE handle = OpenForIdentity(wide);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD length = GetFinalPathNameByHandleW(handle, final, (DWORD)capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  return length != 0 && length < capacity;
}

// By identity: `path` and each directory above it against `directory`, both
// as the path is spelt and as the system resolves it, so that a link on the
// way hides no directory that holds it.
int WinHoldsPath(const char* directory, const char* path) {
  wchar_t wide[kWidePathCapacity], full[kWidePathCapacity];
  Identity held;
  if (!SystemPath(directory, wide, kWidePathCapacity) || !IdentityOf(wide, &held)) return 0;
  if (FullPath(path, full, kWidePathCapacity) && LeadsTo(full, held, false)) return 1;
  return FinalPath(path, full, kWidePathCapacity) && LeadsTo(full, held, false) ? 1 : 0;
}

// Whether the directory `path` (`wide` as the system spells it) resolves to
// anything but its own name inside its parent as that resolves: a link that
// the system shows as a plain directory (a Unix link under Wine) is a link
// all the same.
bool LeadsElsewhere(const char* path, const wchar_t* wide) {
  size_t nameStart = NameStart(path);
  if (nameStart == 0 || path[nameStart] == '\0') return false;
  std::string parent(path, nameStart);
  if (parent.size() > 1 && (parent.back() == '\\' || parent.back() == '/') && parent[parent.size() - 2] != ':')
    parent.pop_back();
  wchar_t resolved[kWidePathCapacity], parentResolved[kWidePathCapacity];
  if (!FinalPath(path, resolved, kWidePathCapacity) || !FinalPath(parent.c_str(), parentResolved, kWidePathCapacity))
    return false;
  // The name as the directory holds it, long and in its own case.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  std::wstring expected = parentResolved;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  expected += found.cFileName;
  return CompareStringOrdinal(expected.c_str(), (int)expected.size(), resolved, -1, TRUE) != CSTR_EQUAL;
}

// A link or junction at the path itself; a loop where the directory that
// the path leads to is also one above it, by identity, so that a link that
// the system does not show as one (Wine's view of a Unix link) ends too.
uint16_t WinProbePath(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return 0;
  uint16_t probe = 0;
  DWORD bits = GetFileAttributesW(wide);
  if (bits == INVALID_FILE_ATTRIBUTES) return 0;
  if (bits & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide, &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      if (IsLinkTag(found.dwFileAttributes, found.dwReserved0)) probe |= kPathIsLink;
    }
  }
  if ((bits & FILE_ATTRIBUTE_DIRECTORY) && !(probe & kPathIsLink) && LeadsElsewhere(path, wide)) probe |= kPathIsLink;
  Identity self;
  wchar_t full[kWidePathCapacity];
  if ((bits & FILE_ATTRIBUTE_DIRECTORY) && IdentityOf(wide, &self) && FullPath(path, full, kWidePathCapacity) &&
      LeadsTo(full, self, true))
    probe |= kPathIsLoop;
  return probe;
}

// A Windows name never holds a "\", so every entry has a path.
int WinRemoveEntry(const char*, const char*, const char*) { return CodeFor(ERROR_FILE_NOT_FOUND); }


// Nothing beyond data, stamp and attributes travels yet.
int WinCarryMetadata(const char*, const char*) { return 0; }

// The walk keeps no listings.
void WinWalk() {}
void WinBeginWalk(const char*, const char*) {}

}  // namespace

const FileServices windowsFileServices = {
    WinFindFirst,     WinFindNext,        WinFindClose,     WinReadStatus,    WinGetAttributes,
    WinSetAttributes, WinGetFileStamp,    WinSetFileStamp,  WinMakeDirectory, WinRemoveDirectory,
    WinDeleteFile,    WinOpenFile,        WinCreateFile,    WinCreateTempFile, WinReplaceFile,
    WinReadFile,      WinWriteFile,       WinAtEndOfFile,   WinCloseFile,     WinProbePath,
    WinSamePath,      WinIsRootDirectory, WinHoldsPath,     WinRemoveEntry,
    WindowsFoldsCase, WinCarryMetadata,   WinBeginWalk,     WinWalk,          CopyByReadAndWrite,
    FinishCopyByPaths, RemoveFileByClearing, ReadStatusAfresh, WinPlaceNewFile,
    nullptr, nullptr, nullptr, nullptr,
};
