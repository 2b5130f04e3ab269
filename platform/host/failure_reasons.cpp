// The host's reasons for failed file-service calls: the file services as the
// program uses them, each call noting the system's error number when it
// fails, so that the error reported for it can name the reason.
#include <errno.h>
#include <string.h>

#include "platform/failure.h"
#include "platform/host/host.h"

namespace {

// The error number of the last call, 0 when it succeeded or its failure had
// no system cause (a file that changed while read, a name that is no file).
int lastError = 0;

void Begin() {
  lastError = 0;
  errno = 0;
}

template <typename Result>
Result Note(Result result, bool failed) {
  if (failed) lastError = errno;
  return result;
}

const FileServices& S() { return hostFileServices; }

int NotedFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  Begin();
  int result = S().findFirst(pattern, mask, record);
  return Note(result, result != 0);
}
int NotedFindNext(FindRecord* record) {
  Begin();
  int result = S().findNext(record);
  return Note(result, result != 0);
}
void NotedFindClose(FindRecord* record) { S().findClose(record); }
int NotedReadStatus(const char* path, FileStatus* status) {
  Begin();
  int result = S().readStatus(path, status);
  return Note(result, result != 0);
}
int NotedReadStatusAsListed(const char* path, FileStatus* status) {
  Begin();
  int result = S().readStatusAsListed(path, status);
  return Note(result, result != 0);
}
int NotedGetAttributes(const char* path, FileAttributes* attributes) {
  Begin();
  int result = S().getAttributes(path, attributes);
  return Note(result, result != 0);
}
int NotedSetAttributes(const char* path, const FileAttributes* attributes) {
  Begin();
  int result = S().setAttributes(path, attributes);
  return Note(result, result != 0);
}
int NotedGetFileStamp(FileHandle handle, FileStamp* stamp) {
  Begin();
  int result = S().getFileStamp(handle, stamp);
  return Note(result, result != 0);
}
int NotedSetFileStamp(FileHandle handle, const FileStamp* stamp) {
  Begin();
  int result = S().setFileStamp(handle, stamp);
  return Note(result, result != 0);
}
int NotedMakeDirectory(const char* path) {
  Begin();
  int result = S().makeDirectory(path);
  return Note(result, result != 0);
}
int NotedRemoveDirectory(const char* path) {
  Begin();
  int result = S().removeDirectory(path);
  return Note(result, result != 0);
}
int NotedDeleteFile(const char* path) {
  Begin();
  int result = S().deleteFile(path);
  return Note(result, result != 0);
}
FileHandle NotedOpenFile(const char* path) {
  Begin();
  FileHandle result = S().openFile(path);
  return Note(result, result == kNoHandle);
}
FileHandle NotedCreateFile(const char* path) {
  Begin();
  FileHandle result = S().createFile(path);
  return Note(result, result == kNoHandle);
}
FileHandle NotedCreateTempFile(const char* targetPath, FileHandle like, char* tempPath, size_t capacity) {
  Begin();
  FileHandle result = S().createTempFile(targetPath, like, tempPath, capacity);
  return Note(result, result == kNoHandle);
}
int NotedReplaceFile(const char* tempPath, const char* targetPath) {
  Begin();
  int result = S().replaceFile(tempPath, targetPath);
  return Note(result, result != 0);
}
int NotedPlaceNewFile(const char* tempPath, const char* targetPath) {
  Begin();
  int result = S().placeNewFile(tempPath, targetPath);
  return Note(result, result != 0);
}
// Started copies report nothing: one left undone is made again at once.
int NotedStartCopy(const char* fromPath, const char* toPath, FileSize size) {
  return S().startCopy != nullptr ? S().startCopy(fromPath, toPath, size) : -1;
}
int NotedEndCopy(int ticket) { return S().endCopy(ticket); }
int NotedReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  Begin();
  int result = S().readFile(handle, buffer, count, moved);
  return Note(result, result != 0);
}
int NotedWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  Begin();
  int result = S().writeFile(handle, buffer, count, moved);
  // A short count is how a full disk shows, as on DOS; the system said why.
  if (result == 0 && *moved < count) {
    lastError = errno != 0 ? errno : ENOSPC;
    return result;
  }
  return Note(result, result != 0);
}
int NotedAtEndOfFile(FileHandle handle) {
  Begin();
  int result = S().atEndOfFile(handle);
  return Note(result, result < 0);
}
void NotedCloseFile(FileHandle handle) { S().closeFile(handle); }
uint16_t NotedProbePath(const char* path) { return S().probePath(path); }
int NotedSamePath(const char* first, const char* second) { return S().samePath(first, second); }
int NotedIsRootDirectory(const char* path) { return S().isRootDirectory(path); }
int NotedHoldsPath(const char* directory, const char* path) { return S().holdsPath(directory, path); }
int NotedRemoveEntry(const char* directory, const char* name, const char* keep) {
  Begin();
  int result = S().removeEntry(directory, name, keep);
  return Note(result, result != 0);
}
int NotedFoldsCase(const char* directory) { return S().foldsCase(directory); }
int NotedCarryMetadata(const char* fromPath, const char* toPath) {
  Begin();
  int result = S().carryMetadata(fromPath, toPath);
  return Note(result, result != 0);
}

void NotedBeginWalk() { S().beginWalk(); }
void NotedEndWalk() { S().endWalk(); }
// The copy leaves errno as the call that ended it had it: 0 for a source
// that changed while read, which has no system cause.
int NotedCopyData(FileHandle from, FileHandle to, void* buffer, size_t size, int progress, FileSize total) {
  Begin();
  int result = S().copyData(from, to, buffer, size, progress, total);
  return Note(result, result != 0);
}

int NotedRemoveFile(const char* path) {
  Begin();
  int result = S().removeFile(path);
  return Note(result, result != 0);
}
int NotedFinishCopy(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath) {
  Begin();
  int result = S().finishCopy(from, fromPath, to, tempPath);
  return Note(result, result != 0);
}

const char* LastReason() { return lastError != 0 ? strerror(lastError) : nullptr; }

}  // namespace

const FileServices hostReportingFileServices = {
    NotedFindFirst,     NotedFindNext,        NotedFindClose,     NotedReadStatus,     NotedGetAttributes,
    NotedSetAttributes, NotedGetFileStamp,    NotedSetFileStamp,  NotedMakeDirectory,  NotedRemoveDirectory,
    NotedDeleteFile,    NotedOpenFile,        NotedCreateFile,    NotedCreateTempFile, NotedReplaceFile,
    NotedReadFile,      NotedWriteFile,       NotedAtEndOfFile,   NotedCloseFile,      NotedProbePath,
    NotedSamePath,      NotedIsRootDirectory, NotedHoldsPath,     NotedRemoveEntry,    NotedFoldsCase,
    NotedCarryMetadata, NotedBeginWalk,       NotedEndWalk,       NotedCopyData,      NotedFinishCopy,    NotedRemoveFile,
    NotedReadStatusAsListed, NotedPlaceNewFile, NotedStartCopy, NotedEndCopy,
};

const char* HostFailureReason() { return LastReason(); }
