// What the files of the Windows file services share beyond their table
// (files.cpp): the outcome every call reports, the handle table, what an
// entry shows, and the temporary files' names. Each file holds one concern,
// as the Linux side's do.
#pragma once
#include <map>
#include <string>

#include "platform/dos_rules.h"
#include "platform/shared/temp_names.h"
#include "platform/windows/windows_platform.h"

namespace winfs {

// ---- Outcomes and names (files.cpp)

// The DOS code for the system's `error`, noted for WindowsFailureReason.
int CodeFor(DWORD error);
int Failed();
int Succeeded();
size_t NameStart(const char* path);

// ---- Handles and data (handles.cpp)

extern bool deletedAtClose[];
FileHandle KeepHandle(HANDLE handle);
HANDLE SystemHandle(FileHandle handle);
FileHandle WinOpenFile(const char* path);
FileHandle WinCreateFile(const char* path);
int WinReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved);
int WinWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved);
int WinAtEndOfFile(FileHandle handle);
void WinCloseFile(FileHandle handle);

// ---- Entries (entry_status.cpp)

constexpr DWORD kDosBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                           FILE_ATTRIBUTE_ARCHIVE;
// The bits that SetAttributes sets; the others a file has are kept.
constexpr DWORD kSettableBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD kKeptBits = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_TEMPORARY;

// What one entry shows: a link as what it leads to.
struct EntryInfo {
  DWORD attributes;
  FILETIME lastWrite;
  FileSize size;
};

int64_t ComparedSeconds(const FILETIME& time);
void DosWordsOf(const FILETIME& time, uint16_t* date, uint16_t* dosTime);
bool IsLinkTag(DWORD attributes, DWORD tag);
HANDLE OpenForIdentity(const wchar_t* path);
bool HandleInfoThrough(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* data);
EntryInfo InfoOf(DWORD attributes, FILETIME lastWrite, DWORD sizeHigh, DWORD sizeLow);
bool InfoThrough(const wchar_t* path, EntryInfo* info);
// The entry at `path` itself, seen through a link.
bool InfoAt(const wchar_t* path, EntryInfo* info);
BOOL SetBitsInOrder(const wchar_t* path, DWORD bits);
int WinReadStatus(const char* path, FileStatus* status);
int WinGetAttributes(const char* path, FileAttributes* attributes);
int WinSetAttributes(const char* path, const FileAttributes* attributes);
int WinGetFileStamp(FileHandle handle, FileStamp* stamp);
int WinSetFileStamp(FileHandle handle, const FileStamp* stamp);

// ---- Searches (searches.cpp)

int WinFindFirst(const char* pattern, uint16_t mask, FindRecord* record);
int WinFindNext(FindRecord* record);
void WinFindClose(FindRecord* record);

// ---- Temporary files and placing a copy (temp_files.cpp)

extern std::map<std::wstring, DWORD> givenTempBits;
// Whether the last name of `path` is a temporary name.
bool IsTempPath(const char* path);
bool HeldByACopy(const std::string& path);
// A temporary name beside `targetPath` that no other call gave, for a file
// made with CREATE_NEW; false when it does not fit.
bool NewTempPath(const char* targetPath, char* tempPath, size_t capacity);
FileHandle WinCreateTempFile(const char* targetPath, FileHandle like, char* tempPath, size_t capacity);
int WinReplaceFile(const char* tempPath, const char* targetPath);
int WinPlaceNewFile(const char* tempPath, const char* targetPath);

// ---- Copies apart from the walk (copy_workers.cpp)

// SYNMIR_JOBS, read once: the copies that may run at once; 1 copies on the
// walk alone.
int CopyJobs();
int WinStartCopy(const char* fromPath, const char* toPath, FileSize size);
int WinEndCopy(int ticket);

// ---- Identities (identities.cpp)

int WinSamePath(const char* first, const char* second);
int WinIsRootDirectory(const char* path);
int WinHoldsPath(const char* directory, const char* path);
uint16_t WinProbePath(const char* path);
// The walk's bracket: between the two the probe keeps the ancestors'
// identities of each tree, which a removal, or a deletion of anything but a
// file, forgets (ForgetProbedAncestors), as it may move a directory. A
// replacement or a placement takes a file's name alone and moves none.
void WinBeginWalk(const char* writtenRoot, const char* otherWrittenRoot, bool descends);
void WinEndWalk();
void ForgetProbedAncestors();
// Test seam: the identities read so far, each one opening of a file or a
// directory, for the checks that a walk reads each ancestor once. A run
// counts them too and never looks.
extern size_t identityReads;

}  // namespace winfs
