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

const char* LastReason() { return lastError != 0 ? strerror(lastError) : nullptr; }

}  // namespace

const FileServices hostReportingFileServices = {
    Noted<&FileServices::findFirst, NonZero>::Call,
    Noted<&FileServices::findNext, NonZero>::Call,
    Passed<&FileServices::findClose>::Call,
    Noted<&FileServices::readStatus, NonZero>::Call,
    Noted<&FileServices::getAttributes, NonZero>::Call,
    Noted<&FileServices::setAttributes, NonZero>::Call,
    Noted<&FileServices::getFileStamp, NonZero>::Call,
    Noted<&FileServices::setFileStamp, NonZero>::Call,
    Noted<&FileServices::makeDirectory, NonZero>::Call,
    Noted<&FileServices::removeDirectory, NonZero>::Call,
    Noted<&FileServices::deleteFile, NonZero>::Call,
    Noted<&FileServices::openFile, NoHandle>::Call,
    Noted<&FileServices::createFile, NoHandle>::Call,
    Noted<&FileServices::createTempFile, NoHandle>::Call,
    Noted<&FileServices::replaceFile, NonZero>::Call,
    Noted<&FileServices::readFile, NonZero>::Call,
    NotedWriteFile,
    Noted<&FileServices::atEndOfFile, Negative>::Call,
    Passed<&FileServices::closeFile>::Call,
    Passed<&FileServices::probePath>::Call,
    Passed<&FileServices::samePath>::Call,
    Passed<&FileServices::isRootDirectory>::Call,
    Passed<&FileServices::holdsPath>::Call,
    Noted<&FileServices::removeEntry, NonZero>::Call,
    Passed<&FileServices::foldsCase>::Call,
    Noted<&FileServices::carryMetadata, NonZero>::Call,
    Passed<&FileServices::beginWalk>::Call,
    Passed<&FileServices::endWalk>::Call,
    // The copy leaves errno as the call that ended it had it: 0 for a source
    // that changed while read, which has no system cause.
    Noted<&FileServices::copyData, NonZero>::Call,
    Noted<&FileServices::finishCopy, NonZero>::Call,
    Noted<&FileServices::removeFile, NonZero>::Call,
    Noted<&FileServices::readStatusAsListed, NonZero>::Call,
    Noted<&FileServices::placeNewFile, NonZero>::Call,
    NotedStartCopy,
    Passed<&FileServices::endCopy>::Call,
    Passed<&FileServices::findStrays>::Call,
    Passed<&FileServices::followsLink>::Call,
};

const char* HostFailureReason() { return LastReason(); }
