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

const FileServices& S() { return walkCacheFileServices; }

bool NonZero(int result) { return result != 0; }
bool Negative(int result) { return result < 0; }
bool NoHandle(FileHandle handle) { return handle == kNoHandle; }

// The entry `Member` of the services below, its error number noted when
// `Failed` says that its result is a failure.
template <auto Member, auto Failed, typename = decltype(Member)>
struct Noted;
template <auto Member, auto Failed, typename Result, typename... Args>
struct Noted<Member, Failed, Result (*FileServices::*)(Args...)> {
  static Result Call(Args... args) {
    Begin();
    Result result = (S().*Member)(args...);
    return Note(result, Failed(result));
  }
};
// An entry that cannot fail, or reports nothing: passed through.
template <auto Member, typename = decltype(Member)>
struct Passed;
template <auto Member, typename Result, typename... Args>
struct Passed<Member, Result (*FileServices::*)(Args...)> {
  static Result Call(Args... args) { return (S().*Member)(args...); }
};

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
// Started copies report nothing: one left undone is made again at once.
int NotedStartCopy(const char* fromPath, const char* toPath, FileSize size) {
  return S().startCopy != nullptr ? S().startCopy(fromPath, toPath, size) : -1;
}
int NotedStartReplacement(const char* fromPath, const char* toPath, FileSize size) {
  return S().startReplacement != nullptr ? S().startReplacement(fromPath, toPath, size) : -1;
}
int NotedStartDeletion(const char* path) {
  return S().startDeletion != nullptr ? S().startDeletion(path) : -1;
}

const char* LastReason() { return lastError != 0 ? strerror(lastError) : nullptr; }

}  // namespace

const FileServices hostReportingFileServices = {
    .findFirst = Noted<&FileServices::findFirst, NonZero>::Call,
    .findNext = Noted<&FileServices::findNext, NonZero>::Call,
    .findClose = Passed<&FileServices::findClose>::Call,
    .findStrays = Passed<&FileServices::findStrays>::Call,
    .readStatus = Noted<&FileServices::readStatus, NonZero>::Call,
    .readStatusAsListed = Noted<&FileServices::readStatusAsListed, NonZero>::Call,
    .getAttributes = Noted<&FileServices::getAttributes, NonZero>::Call,
    .setAttributes = Noted<&FileServices::setAttributes, NonZero>::Call,
    .carryMetadata = Noted<&FileServices::carryMetadata, NonZero>::Call,
    .makeDirectory = Noted<&FileServices::makeDirectory, NonZero>::Call,
    .removeDirectory = Noted<&FileServices::removeDirectory, NonZero>::Call,
    .deleteFile = Noted<&FileServices::deleteFile, NonZero>::Call,
    .removeFile = Noted<&FileServices::removeFile, NonZero>::Call,
    .removeEntry = Noted<&FileServices::removeEntry, NonZero>::Call,
    .replaceFile = Noted<&FileServices::replaceFile, NonZero>::Call,
    .placeNewFile = Noted<&FileServices::placeNewFile, NonZero>::Call,
    .probePath = Passed<&FileServices::probePath>::Call,
    .samePath = Passed<&FileServices::samePath>::Call,
    .isRootDirectory = Passed<&FileServices::isRootDirectory>::Call,
    .holdsPath = Passed<&FileServices::holdsPath>::Call,
    .foldsCase = Passed<&FileServices::foldsCase>::Call,
    .followsLink = Passed<&FileServices::followsLink>::Call,
    .openFile = Noted<&FileServices::openFile, NoHandle>::Call,
    .createFile = Noted<&FileServices::createFile, NoHandle>::Call,
    .createTempFile = Noted<&FileServices::createTempFile, NoHandle>::Call,
    .readFile = Noted<&FileServices::readFile, NonZero>::Call,
    .writeFile = NotedWriteFile,
    .atEndOfFile = Noted<&FileServices::atEndOfFile, Negative>::Call,
    .closeFile = Passed<&FileServices::closeFile>::Call,
    .getFileStamp = Noted<&FileServices::getFileStamp, NonZero>::Call,
    .setFileStamp = Noted<&FileServices::setFileStamp, NonZero>::Call,
    // The copy leaves errno as the call that ended it had it: 0 for a source
    // that changed while read, which has no system cause.
    .copyData = Noted<&FileServices::copyData, NonZero>::Call,
    .finishCopy = Noted<&FileServices::finishCopy, NonZero>::Call,
    .startCopy = NotedStartCopy,
    .startReplacement = NotedStartReplacement,
    .startDeletion = NotedStartDeletion,
    .endCopy = Passed<&FileServices::endCopy>::Call,
    .beginWalk = Passed<&FileServices::beginWalk>::Call,
    .endWalk = Passed<&FileServices::endWalk>::Call,
};

const char* HostFailureReason() { return LastReason(); }
