// What a Windows entry shows: its times as DOS words and compared seconds,
// its attribute bits, its status through any link, and an open file's
// stamp.
#include "platform/dostime.h"
#include "platform/text.h"
#include "platform/wildcard.h"
#include "platform/windows/windows_files.h"

namespace {

using namespace winfs;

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

}  // namespace

namespace winfs {

// The entry at `path` itself, seen through a link; false with the system's
// error when it cannot be read.
bool InfoAt(const wchar_t* path, EntryInfo* info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return InfoThrough(path, info);
  *info = InfoOf(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
  return true;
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

bool IsLinkTag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT);
}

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

}  // namespace winfs
