// The plain services' common ground: DOS errors from the host's, the parts
// of a path, where a call goes, and the record of what a call changed.
#include <string.h>

#include "platform/host/case_folding.h"
#include "platform/host/plain_files.h"

namespace hostfs {

int DosErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EROFS:
    case EBUSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorBadHandle;
    default:
      return kErrorGeneralFailure;
  }
}


bool HasDrive(const char* path) {
  char c = path[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

// Where the last component of a DOS path begins.
size_t LastComponentStart(const char* path) {
  size_t start = HasDrive(path) ? 2 : 0;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (IsPathSeparator(path[i])) start = i + 1;
  return start;
}

// The last component of a host path (which has no trailing "/").
const char* HostBaseName(const char* hostPath) {
  const char* slash = strrchr(hostPath, '/');
  return slash == nullptr ? hostPath : slash + 1;
}

// Where the directory part of a host path ends, and its last component.
// False when that component is empty, "." or "..".
bool SplitHostPath(const char* hostPath, size_t* directoryLength, const char** name) {
  const char* slash = strrchr(hostPath, '/');
  const char* last = slash == nullptr ? hostPath : slash + 1;
  if (last[0] == '\0' || IsDotEntry(last)) return false;
  *name = last;
  *directoryLength = slash == nullptr ? 0 : slash == hostPath ? 1 : (size_t)(slash - hostPath);
  return true;
}
// Copies the directory part of `hostPath` ("." when it has none).
void DirectoryOf(const char* hostPath, size_t length, char* directory) {
  if (length == 0) {
    strcpy(directory, ".");
    return;
  }
  memcpy(directory, hostPath, length);
  directory[length] = '\0';
}


WalkHints walkHints = {};

AtPath ResolveAt(const char* hostPath) {
  AtPath at;
  if (walkHints.directoryOf != nullptr && walkHints.directoryOf(hostPath, &at)) return at;
  int error;
  if (WrittenParent(hostPath, &at, &error)) {
    if (error == 0) return at;
    // No way there but through a link or out of the tree: every call on it
    // fails, as a directory that is not there where none is, else not as an
    // absence, which could send a deletion.
    if (error == ENOENT) return {VanishedDirectory(), at.name};
    if (error == ENOTDIR) return {NoDirectory(), at.name};
    return {kRefusedDirectory, at.name};
  }
  return {AT_FDCWD, hostPath};
}

int NoDirectory() {
  static const int fd = [] {
    const int made = open("/dev/null", O_PATH | O_CLOEXEC);
    return made >= 0 ? made : kRefusedDirectory;
  }();
  return fd;
}

int VanishedDirectory() {
  static const int fd = [] {
    char path[] = "/tmp/synmir-vanished-XXXXXX";
    if (mkdtemp(path) == nullptr) return kRefusedDirectory;
    const int made = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    rmdir(path);
    return made >= 0 ? made : kRefusedDirectory;
  }();
  return fd;
}

void NoteDone(const char* hostPath, Change change, uint8_t type) {
  ChangeLog* log = walkHints.changes;
  if (log == nullptr) return;
  if (log->count == 2) {
    // More than a call makes: no telling.
    log->somewhere = true;
    return;
  }
  DoneChange& done = log->done[log->count++];
  done.path = hostPath;
  done.change = change;
  done.type = type;
}

void NoteDoneSomewhere() {
  if (walkHints.changes != nullptr) walkHints.changes->somewhere = true;
}

namespace {

uint16_t PlainProbePath(const char* path) { return ProbePathWith(path, nullptr); }
int PlainHoldsPath(const char* directory, const char* path) { return HoldsPathWith(directory, path, nullptr); }
int PlainRemoveEntry(const char* directory, const char* name, const char* keep) {
  return RemoveEntryWith(directory, name, keep, nullptr);
}
// Without a cache a walk is nothing to the services but a new try for
// copies apart.
void PlainBeginWalk(const char*, const char*, bool) { ForgetCopyRefusals(); }

}  // namespace
}  // namespace hostfs

using namespace hostfs;

const FileServices plainFileServices = {
    .findFirst = PlainFindFirst,
    .findNext = HostFindNext,
    .findClose = HostFindClose,
    .findStrays = PlainFindStrays,
    .readStatus = PlainReadStatus,
    .readStatusAsListed = PlainReadStatus,
    .getAttributes = HostGetAttributes,
    .setAttributes = HostSetAttributes,
    .carryMetadata = HostCarryMetadata,
    .makeDirectory = HostMakeDirectory,
    .removeDirectory = HostRemoveDirectory,
    .deleteFile = HostDeleteFile,
    .removeFile = HostRemoveFile,
    .removeEntry = PlainRemoveEntry,
    .replaceFile = HostReplaceFile,
    .placeNewFile = HostPlaceNewFile,
    .probePath = PlainProbePath,
    .samePath = HostSamePath,
    .isRootDirectory = HostIsRootDirectory,
    .holdsPath = PlainHoldsPath,
    .foldsCase = HostFoldsCase,
    .followsLink = HostFollowsLink,
    .openFile = HostOpenFile,
    .createFile = HostCreateFile,
    .createTempFile = HostCreateTempFile,
    .readFile = HostReadFile,
    .writeFile = HostWriteFile,
    .atEndOfFile = HostAtEndOfFile,
    .closeFile = HostCloseFile,
    .getFileStamp = HostGetFileStamp,
    .setFileStamp = HostSetFileStamp,
    .copyData = HostCopyData,
    .finishCopy = HostFinishCopy,
    .startCopy = HostStartCopy,
    .startReplacement = HostStartReplacement,
    .startDeletion = HostStartDeletion,
    .endCopy = HostEndCopy,
    .beginWalk = PlainBeginWalk,
    .endWalk = EndWalkKeepingNothing,
};
