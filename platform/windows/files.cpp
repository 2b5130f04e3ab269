// The Windows file services' table, over the wide (UTF-16) Win32 calls, and
// what every call shares: the outcome it reports, the name part of a path,
// and the calls by name that need nothing more. The system's attribute bits
// are the DOS ones; times are last-write FILETIMEs, shown in DOS words of
// the local time and compared as UTC seconds at two-second resolution; names
// resolve without case as the file system does. The other concerns have
// files of their own (windows_files.h).
#include "platform/windows/windows_files.h"

namespace winfs {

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

// Where the name part of a DOS path starts: after the last separator, or
// after a drive's colon.
size_t NameStart(const char* path) {
  size_t start = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (IsPathSeparator(path[i])) start = i + 1;
  return start;
}

}  // namespace winfs

namespace {

using namespace winfs;

int WinMakeDirectory(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  if (CreateDirectoryW(wide, nullptr)) return Succeeded();
  // Something of that name there already: refused, as DOS refuses it.
  DWORD error = GetLastError();
  return CodeFor(error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? ERROR_ACCESS_DENIED : error);
}

// A directory's identity may come back as another's once it is gone.
int WinRemoveDirectory(const char* path) {
  ForgetProbedAncestors();
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  return RemoveDirectoryW(wide) ? Succeeded() : Failed();
}

// Only a file's deletion moves no directory: a link's (one that Wine shows
// as a plain directory among them) may.
int WinDeleteFile(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) {
    ForgetProbedAncestors();
    return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  }
  const DWORD bits = GetFileAttributesW(wide);
  if (bits != INVALID_FILE_ATTRIBUTES && (bits & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    ForgetProbedAncestors();
  givenTempBits.erase(wide);
  return DeleteFileW(wide) ? Succeeded() : Failed();
}

// A Windows name never holds a "\", so every entry has a path.
int WinRemoveEntry(const char*, const char*, const char*) { return CodeFor(ERROR_FILE_NOT_FOUND); }


// Nothing beyond data, stamp and attributes travels yet.
int WinCarryMetadata(const char*, const char*) { return 0; }

}  // namespace

const FileServices windowsFileServices = {
    .findFirst = WinFindFirst,
    .findNext = WinFindNext,
    .findClose = WinFindClose,
    .readStatus = WinReadStatus,
    .readStatusAsListed = ReadStatusAfresh,
    .getAttributes = WinGetAttributes,
    .setAttributes = WinSetAttributes,
    .carryMetadata = WinCarryMetadata,
    .makeDirectory = WinMakeDirectory,
    .removeDirectory = WinRemoveDirectory,
    .deleteFile = WinDeleteFile,
    .removeFile = RemoveFileByClearing,
    .removeEntry = WinRemoveEntry,
    .replaceFile = WinReplaceFile,
    .placeNewFile = WinPlaceNewFile,
    .probePath = WinProbePath,
    .samePath = WinSamePath,
    .isRootDirectory = WinIsRootDirectory,
    .holdsPath = WinHoldsPath,
    .foldsCase = WindowsFoldsCase,
    .openFile = WinOpenFile,
    .createFile = WinCreateFile,
    .createTempFile = WinCreateTempFile,
    .readFile = WinReadFile,
    .writeFile = WinWriteFile,
    .atEndOfFile = WinAtEndOfFile,
    .closeFile = WinCloseFile,
    .getFileStamp = WinGetFileStamp,
    .setFileStamp = WinSetFileStamp,
    .copyData = CopyByReadAndWrite,
    .finishCopy = FinishCopyByPaths,
    .startCopy = WinStartCopy,
    .endCopy = WinEndCopy,
    // The walk keeps no listings, only the probe's ancestors.
    .beginWalk = WinBeginWalk,
    .endWalk = WinEndWalk,
};
