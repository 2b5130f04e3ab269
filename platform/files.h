// File-system services. The engine reaches the disk only through these
// wrappers; they call through `fileServices`, which the host, the DOS build
// and the tests' fake platform each fill with their own table.
//
// Paths are DOS-style: "\" and "/" both separate components, a drive letter
// with a colon may lead. The platform translates them for the host.
#pragma once
#include "platform/capacity.h"

enum : uint16_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// DOS error codes, for the callers that look further than "non-zero"; the
// three platforms answer with them.
enum : int {
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorBadHandle = 6,
  kErrorNoMoreFiles = 18,
  kErrorWriteFault = 29,  // data not all written: a close or a late write failed
  kErrorGeneralFailure = 31,
  kErrorFileExists = 80,
  // No DOS call gives it: the name is held by a link that leads nowhere, so
  // it is neither there nor free (the host's placements answer it).
  kErrorLinkLeadsNowhere = 0x1001,
};

// "\" and "/" both separate the components of a DOS path.
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Search masks in use.
enum : uint16_t {
  kMaskHiddenSystem = 6,
  kMaskPresence = 22,      // hidden, system and directories besides normal files
  kMaskAllFiles = 39,      // every file, no directories, no volume label
  kMaskFilesAndDirs = 55,  // as 39, plus directories
  kMaskEverything = 0xFFFF,
  // A flag above the attribute byte, which is all that DOS reads of a mask:
  // a pattern without wildcards finds every entry whose name equals it in
  // any case, each under its own name, in name order. Without it the host
  // matches such a pattern exactly, as its other services resolve names on a
  // case-sensitive file system. DOS lookups fold case anyway, so DOS never
  // sees the flag. kMaskEverything, which holds every bit, does not ask for
  // it (see SearchesAnyCase).
  kSearchAnyCase = 0x4000,
};

inline bool SearchesAnyCase(uint16_t mask) {
  return (mask & kSearchAnyCase) != 0 && mask != kMaskEverything;
}

// A search in progress, the DOS find record (DTA) with room for the host's
// state. Each search keeps its own record, so searches nest.
struct FindRecord {
  uint8_t attrib;   // DOS attribute byte of the entry
  uint16_t time;    // DOS time word of the last write
  uint16_t date;    // DOS date word of the last write
  // The last write as FileStatus::seconds gives it, for ordering versions.
  int64_t seconds;
  FileSize size;
  char name[kNameCapacity];
  uint8_t isLink;   // the entry is a symbolic link (seen as what it points to)
  // The name holds a "\", so no path can name the entry: a walk reports it,
  // a tree removal takes it with RemoveEntry.
  uint8_t unaddressable;
  // Set by FindStrays alone: what the entry is that searches pass by.
  uint8_t stray;
  void* state;      // the platform's search state; null when none is held
};

// What a search passes by that a verbose walk still shows (FindStrays).
enum : uint8_t {
  kStrayNone = 0,
  kStrayLeftover = 1,     // a copy's temporary file that no run is proven to have left dead
  kStrayLinkNowhere = 2,  // a link to nothing, to itself or round a loop
};

// What the file-status service yields.
struct FileStatus {
  FileSize size;
  // The last write as seconds, for ordering versions: from the DOS words on
  // DOS; on the host the UTC time at the words' two-second resolution.
  int64_t seconds;
  uint8_t attrib;
};

// Attributes as the platform keeps them. `bits` are the DOS bits; the host
// also carries its permission bits and owner so that they travel with a copy.
// With `hasHostFields` 0, setting changes the DOS bits only.
struct FileAttributes {
  uint16_t bits;
  uint8_t hasHostFields;
  uint32_t hostMode;
  uint32_t hostOwner;
  uint32_t hostGroup;
};

// The last-write stamp of an open file: the DOS words, and on the host the
// exact time so that other tools see identical times after a copy.
struct FileStamp {
  uint16_t date;
  uint16_t time;
  uint8_t hasHostTime;
  int64_t hostSeconds;
  int32_t hostNanoseconds;
};

typedef int FileHandle;  // -1 is no handle
constexpr FileHandle kNoHandle = -1;

// What `ProbePath` tells about a directory before a walk enters or removes it.
enum : uint16_t {
  kPathIsLink = 0x01,  // the path itself is a symbolic link
  kPathIsLoop = 0x02,  // the path leads back into one of its own ancestors
};

// The table each platform fills, one slot a service, by name (designated
// initialisers, so that no two slots of one signature can trade places).
// Path services name what they act on by a DOS path; handle services act on
// an open file. One line a slot says what it does; the wrapper below it
// says the rest. A slot given `= nullptr` may be left out, and the wrapper
// then answers as it says.
struct FileServices {
  // ---- Path services: searches
  // DOS find first (4Eh): the first entry of `pattern` that `mask` admits.
  int (*findFirst)(const char* pattern, uint16_t mask, FindRecord* record);
  // DOS find next (4Fh): the search's next entry; its state goes at the end.
  int (*findNext)(FindRecord* record);
  // Releases a search abandoned before its end.
  void (*findClose)(FindRecord* record);
  // As findFirst, only for what searches pass by (a verbose walk's strays).
  int (*findStrays)(const char* pattern, FindRecord* record) = nullptr;

  // ---- Path services: statuses and attributes
  // Size, stamp and attribute byte of one entry; from the walk's listing within a walk.
  int (*readStatus)(const char* path, FileStatus* status);
  // As readStatus, but a name the listing lacks may be answered absent unlooked.
  int (*readStatusAsListed)(const char* path, FileStatus* status);
  // DOS get attributes (4300h), with the host's own fields where it keeps them.
  int (*getAttributes)(const char* path, FileAttributes* attributes);
  // DOS set attributes (4301h).
  int (*setAttributes)(const char* path, const FileAttributes* attributes);
  // Gives `toPath` what the host keeps of `fromPath` beyond data, stamp and bits.
  int (*carryMetadata)(const char* fromPath, const char* toPath) = nullptr;

  // ---- Path services: making and removing names
  // DOS make directory (39h); a name in use is refused.
  int (*makeDirectory)(const char* path);
  // DOS remove directory (3Ah): an empty directory.
  int (*removeDirectory)(const char* path);
  // DOS delete (41h): refused for a read-only file.
  int (*deleteFile)(const char* path);
  // Deletes a file whatever its attributes; a link goes itself.
  int (*removeFile)(const char* path);
  // Removes `name` of `directory` by its name as held, a directory with all below it.
  int (*removeEntry)(const char* directory, const char* name, const char* keep);
  // Puts a finished temporary file in its target's place, replacing the target.
  int (*replaceFile)(const char* tempPath, const char* targetPath);
  // As replaceFile for a target found absent: a name made meanwhile keeps its place.
  int (*placeNewFile)(const char* tempPath, const char* targetPath);

  // ---- Path services: identities and probes
  // kPathIsLink and kPathIsLoop for a directory before a walk enters or removes it.
  uint16_t (*probePath)(const char* path);
  // 1 when both paths name one file or directory.
  int (*samePath)(const char* first, const char* second);
  // 1 for the host's root directory, which /D and /E refuse.
  int (*isRootDirectory)(const char* path);
  // 1 when `path` is `directory` or lies below it, by identity.
  int (*holdsPath)(const char* directory, const char* path);
  // 1 when `directory` resolves names without case.
  int (*foldsCase)(const char* directory) = nullptr;
  // 1 when a walk may read through the link `path`.
  int (*followsLink)(const char* path) = nullptr;

  // ---- Handle services
  // DOS open for reading (3Dh): a regular file, never waited for.
  FileHandle (*openFile)(const char* path);
  // DOS create (3Ch, attribute 0): made, or cut to empty.
  FileHandle (*createFile)(const char* path);
  // A new file beside `targetPath` under an unused name, written to `tempPath`.
  FileHandle (*createTempFile)(const char* targetPath, FileHandle like, char* tempPath, size_t capacity);
  // DOS read (3Fh): up to `count` bytes, the count read in `moved`.
  int (*readFile)(FileHandle handle, void* buffer, size_t count, size_t* moved);
  // DOS write (40h): up to `count` bytes, the count written in `moved`.
  int (*writeFile)(FileHandle handle, const void* buffer, size_t count, size_t* moved);
  // 1 at the end, 0 before it, -1 for a bad handle or a source that changed.
  int (*atEndOfFile)(FileHandle handle);
  // DOS close (3Eh).
  void (*closeFile)(FileHandle handle);
  // DOS get the stamp of an open file (5700h).
  int (*getFileStamp)(FileHandle handle, FileStamp* stamp);
  // DOS set the stamp of an open file (5701h).
  int (*setFileStamp)(FileHandle handle, const FileStamp* stamp);
  // Copies what remains of `from` into `to`.
  int (*copyData)(FileHandle from, FileHandle to, void* buffer, size_t size, int progress, FileSize total);
  // Closes both handles of a copy and gives the temporary file the source's attributes.
  int (*finishCopy)(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath);

  // ---- Copies apart from the walk
  // Queues a copy into a target the walk's listing shows absent: a ticket, or -1.
  int (*startCopy)(const char* fromPath, const char* toPath, FileSize size) = nullptr;
  // Queues a copy over a target that the walk's listing shows as a plain file: a ticket, or -1.
  int (*startReplacement)(const char* fromPath, const char* toPath, FileSize size) = nullptr;
  // Queues the deletion of a plain file that the walk listed: a ticket, or -1.
  int (*startDeletion)(const char* path) = nullptr;
  // Waits for the oldest started copy or deletion: 1 done, 0 left undone.
  int (*endCopy)(int ticket) = nullptr;

  // ---- The walk's bracket
  // A walk over the trees begins; `writtenRoot` and `otherWrittenRoot` may change.
  void (*beginWalk)(const char* writtenRoot, const char* otherWrittenRoot, bool descends);
  // The walk ends: what it learnt is dropped.
  void (*endWalk)();
};

extern const FileServices* fileServices;

// find first (4Eh): 0 and a filled record, non-zero when nothing matches.
// The record holds platform state until `FindClose` or until `FindNext`
// reports the end; a search abandoned early must be closed.
inline int FindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  return fileServices->findFirst(pattern, mask, record);
}
// find next (4Fh): 0 and the next entry, non-zero at the end (state released).
inline int FindNext(FindRecord* record) { return fileServices->findNext(record); }
inline void FindClose(FindRecord* record) { fileServices->findClose(record); }
// As FindFirst with the mask of every file, but only for the names that
// searches pass by and that a verbose walk shows: a copy's temporary file
// that cannot be proven a dead run's, and a link that leads nowhere, each
// with its `stray` kind; FindNext goes on. No more files on DOS, on Windows
// and in the fake, whose searches pass none by.
inline int FindStrays(const char* pattern, FindRecord* record) {
  return fileServices->findStrays != nullptr ? fileServices->findStrays(pattern, record) : kErrorNoMoreFiles;
}
// file status (find first with mask 22): 0, or non-zero when absent. Within a
// walk it may come from the walk's listing (see BeginWalk).
inline int ReadStatus(const char* path, FileStatus* status) {
  return fileServices->readStatus(path, status);
}
// As ReadStatus, but within a walk a name that the walk's listing of its
// directory lacks may be answered absent without a look-up, where that
// directory tells names apart by case and holds nothing the listing lacks.
// For a decision whose action on an absence makes the file (a copy, whose
// placement meets a name made meanwhile), never one that deletes on it. DOS
// and the fake answer as ReadStatus (ReadStatusAfresh).
inline int ReadStatusAsListed(const char* path, FileStatus* status) {
  return fileServices->readStatusAsListed(path, status);
}
// ReadStatusAsListed as ReadStatus of the services in use, for platforms
// whose walks keep no listings.
int ReadStatusAfresh(const char* path, FileStatus* status);
// get and set attributes (4300h, 4301h): 0 on success.
inline int GetAttributes(const char* path, FileAttributes* attributes) {
  return fileServices->getAttributes(path, attributes);
}
inline int SetAttributes(const char* path, const FileAttributes* attributes) {
  return fileServices->setAttributes(path, attributes);
}
inline int SetAttributeBits(const char* path, uint16_t bits) {
  FileAttributes attributes = {};
  attributes.bits = bits;
  return fileServices->setAttributes(path, &attributes);
}
// get and set the stamp of an open file (5700h, 5701h): 0 on success.
inline int GetFileStamp(FileHandle handle, FileStamp* stamp) {
  return fileServices->getFileStamp(handle, stamp);
}
inline int SetFileStamp(FileHandle handle, const FileStamp* stamp) {
  return fileServices->setFileStamp(handle, stamp);
}
inline int MakeDirectory(const char* path) { return fileServices->makeDirectory(path); }
inline int RemoveDirectory(const char* path) { return fileServices->removeDirectory(path); }
inline int DeleteFile(const char* path) { return fileServices->deleteFile(path); }
// Deletes the file `path` whatever its attributes; a link goes itself and
// what it leads to keeps its attributes. 0 when it is gone. DOS and the fake
// clear the attributes first (RemoveFileByClearing); on the host they are
// no bar to a deletion, which is then one call.
inline int RemoveFile(const char* path) { return fileServices->removeFile(path); }
// RemoveFile over the services in use: read-only, hidden and system cleared
// (not through a link), then deleted.
int RemoveFileByClearing(const char* path);
// open for reading (3Dh): a handle, or kNoHandle. The host opens only a
// regular file, and never waits for one.
inline FileHandle OpenFile(const char* path) { return fileServices->openFile(path); }
// create (3Ch, attribute 0: made, or cut to empty): a handle, or kNoHandle.
inline FileHandle CreateFile(const char* path) { return fileServices->createFile(path); }
// A new file beside `targetPath` under a name not in use; its path goes to
// `tempPath` (kTempPathCapacity holds any). The host gives it the permission
// bits of the open file `like` (a copy's source, whose attributes it will
// take), never more open than that file, and 0600 for kNoHandle. A handle,
// or kNoHandle.
inline FileHandle CreateTempFile(const char* targetPath, FileHandle like, char* tempPath, size_t capacity) {
  return fileServices->createTempFile(targetPath, like, tempPath, capacity);
}
// Puts the finished temporary file in the target's place, whatever the
// target's attributes: 0 on success; on failure the target is as it was.
inline int ReplaceFile(const char* tempPath, const char* targetPath) {
  return fileServices->replaceFile(tempPath, targetPath);
}
// As ReplaceFile, for a target that the decision found absent: where a name
// made meanwhile holds the place, it stays as it is and the answer is
// kErrorFileExists, so that the caller can judge that file first. DOS and
// its fresh look-ups replace (PlaceNewFileByReplacing).
inline int PlaceNewFile(const char* tempPath, const char* targetPath) {
  return fileServices->placeNewFile(tempPath, targetPath);
}
int PlaceNewFileByReplacing(const char* tempPath, const char* targetPath);

// Copies that run apart from the walk (on the host, on worker threads).
// StartCopy takes the copy of the regular file `fromPath` of `size` bytes as
// found into the target `toPath`, which the walk's listing shows absent, to
// make it as CopyFile makes it (data, stamp, attributes, the whole file put
// in place at once): a ticket, or -1 when the platform will not run it apart
// (the caller then copies it itself, once every started copy has ended).
// EndCopy waits for the copy of `ticket`, the oldest not yet ended, and
// writes its change into the walk's listings: 1 when the target is in place,
// whole; 0 when the copy was left undone, nothing of it on the disk and the
// target's name as it was, on any failure or anything but the plain case (a
// name made meanwhile, a directory that must lend its write bits, stored
// attributes): the caller then judges the pair afresh and copies at once.
// Started copies end before the walk does. DOS and the fake take none.
inline int StartCopy(const char* fromPath, const char* toPath, FileSize size) {
  return fileServices->startCopy != nullptr ? fileServices->startCopy(fromPath, toPath, size) : -1;
}
// StartReplacement does the same for a target that the walk's listing shows
// as a plain file (not a link): made as CopyFile makes it and put in the
// target's place as ReplaceFile puts it, but only while that name still holds
// the file that was there when it started; a failed or interrupted copy
// leaves that version whole. StartDeletion takes the deletion of the plain
// file `path` that the walk listed, as RemoveFile deletes it, while the name
// still holds that file. Both end through EndCopy, in the order started
// among the copies: 1 done, 0 left undone with nothing changed (the caller
// then goes the sequential way at once).
inline int StartReplacement(const char* fromPath, const char* toPath, FileSize size) {
  return fileServices->startReplacement != nullptr ? fileServices->startReplacement(fromPath, toPath, size)
                                                   : -1;
}
inline int StartDeletion(const char* path) {
  return fileServices->startDeletion != nullptr ? fileServices->startDeletion(path) : -1;
}
inline int EndCopy(int ticket) { return fileServices->endCopy(ticket); }

// read and write (3Fh, 40h): 0 and the count moved, non-zero on failure.
inline int ReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  return fileServices->readFile(handle, buffer, count, moved);
}
inline int WriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  return fileServices->writeFile(handle, buffer, count, moved);
}
// 1 at or past the end, 0 before it, -1 for a bad handle. The host answers
// from what the handle's reads have seen: a read that came back short
// reached the end. For a file opened by OpenFile the host also gives -1 at
// the end when the file changed (size or times) since it was opened: the
// reads then hold no one version of it.
inline int AtEndOfFile(FileHandle handle) { return fileServices->atEndOfFile(handle); }
inline void CloseFile(FileHandle handle) { fileServices->closeFile(handle); }

// Copies what remains of `from` into `to`, to the end of `from`, through
// `buffer` of `size` bytes: 0 when all of it moved; non-zero when a read or a
// write failed, a write came short (a full disk), or the end test failed (on
// the host: `from` changed while it was read). With `progress`, ProgressCopy
// hears the bytes copied as the copy goes. DOS and the tests' fake loop over
// ReadFile and WriteFile (CopyByReadAndWrite); the host lets the kernel move
// the data where it can.
inline int CopyData(FileHandle from, FileHandle to, void* buffer, size_t size, bool progress,
                    FileSize total) {
  return fileServices->copyData(from, to, buffer, size, progress ? 1 : 0, total);
}
// The copy as a loop over AtEndOfFile, ReadFile and WriteFile of the services
// in use, for platforms with no faster way.
int CopyByReadAndWrite(FileHandle from, FileHandle to, void* buffer, size_t size, int progress,
                       FileSize total);

// Ends a copy whose data and stamp are on `to`, the temporary file
// `tempPath` made for it, read from `from`, the file `fromPath`: closes both
// handles and gives the temporary file what CarryMetadata carries and the
// attributes of the source, read-only last. 0 when all of it is on; non-zero
// when not, the handles closed all the same. The host works through the open
// handles where it can; DOS and the fake close them and go by the paths
// (FinishCopyByPaths).
inline int FinishCopy(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath) {
  return fileServices->finishCopy(from, fromPath, to, tempPath);
}
// FinishCopy by the paths, over the services in use.
int FinishCopyByPaths(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath);

// A walk over directory trees: between BeginWalk and EndWalk the caller
// reads of what a search returns only the names, the directory bit, the link
// flag, the size and the stamp, and takes statuses as of its listings. The
// host may then
// - leave out of a search's attribute byte the bits that it stores apart
//   from the status (hidden for a name without a leading dot, system,
//   archive) when the mask takes hidden and system entries, as those bits
//   could then keep no entry out; GetAttributes always has them;
// - answer ReadStatus for an entry of a directory that the walk searched or
//   read statuses in from what it learnt when it read that directory, every
//   change made through these services written in. A change that another
//   program makes meanwhile may go unseen; a name that the listing lacks is
//   always looked up afresh, except by ReadStatusAsListed.
// EndWalk drops what the walk learnt. Walks do not nest. Nothing on DOS.
// `writtenRoot` and `otherWrittenRoot` (or null) are the trees that the walk
// may change: the host reaches what lies below them through their own
// directories only, never through a link on the way (another user may put
// one there while the walk goes on). `descends`: the walk goes on into the
// subdirectories it finds, which the host may then read ahead of it.
inline void BeginWalk(const char* writtenRoot = nullptr, const char* otherWrittenRoot = nullptr,
                      bool descends = false) {
  fileServices->beginWalk(writtenRoot, otherWrittenRoot, descends);
}
inline void EndWalk() { fileServices->endWalk(); }
// The bracket of a platform whose walks keep nothing (DOS): no-ops.
void BeginWalkKeepingNothing(const char* writtenRoot, const char* otherWrittenRoot, bool descends);
void EndWalkKeepingNothing();
// kPathIsLink and kPathIsLoop bits for a directory path; 0 on DOS.
inline uint16_t ProbePath(const char* path) { return fileServices->probePath(path); }
// 1 when both paths name the same file or directory, else 0.
inline int SamePath(const char* first, const char* second) {
  return fileServices->samePath(first, second);
}

// 1 when `path` is the host's root directory, whatever its spelling ("/" on
// Linux; on Windows the system drive's root, and under Wine the host's "/");
// a drive "C:" alone is its root. 0 for any other drive's or share's root,
// an ordinary target as on DOS, where it is always 0.
inline int IsRootDirectory(const char* path) { return fileServices->isRootDirectory(path); }
// 1 when `path` is `directory` itself or lies below it, by identity, so that
// no spelling or link hides it; a link named `directory` holds only what its
// own name leads to. Else 0.
inline int HoldsPath(const char* directory, const char* path) {
  return fileServices->holdsPath(directory, path);
}
// Removes the entry `name` of `directory` by its name as the directory holds
// it (one that no path can carry): a file or link itself, a directory with
// all it holds, no link followed. Nothing that holds `keep` is removed. 0
// when the entry is gone.
inline int RemoveEntry(const char* directory, const char* name, const char* keep) {
  return fileServices->removeEntry(directory, name, keep);
}
// 1 when the file system resolves names in `directory` without case (FAT,
// SMB, a casefolded directory), so that a name and its other-case spellings
// are one entry there; 0 when it tells them apart or cannot tell. A missing
// directory answers for the place where it would be made. 0 on DOS, whose
// lookups always fold.
inline int FoldsCase(const char* directory) {
  return fileServices->foldsCase != nullptr ? fileServices->foldsCase(directory) : 0;
}

// 1 when a walk may read through `path` where it is a link: always, but on
// the host in a root run for a link that another user owns, which is
// followed only where the destination's file system keeps the owner and mode
// that a copy takes from what the link leads to (else the copy would show
// that user what root alone may read). 1 on DOS and Windows.
inline int FollowsLink(const char* path) {
  return fileServices->followsLink != nullptr ? fileServices->followsLink(path) : 1;
}

// Gives `toPath` what the host keeps of `fromPath` beyond its data, stamp and
// attributes, as `cp -a` does: on the host the extended attributes of the
// user namespace (Samba keeps its record of the DOS bits there, with a
// creation time). SetAttributes afterwards changes only the bits it sets.
// What the target cannot keep at all is dropped. 0 on success, and on DOS,
// which keeps nothing more.
inline int CarryMetadata(const char* fromPath, const char* toPath) {
  return fileServices->carryMetadata != nullptr ? fileServices->carryMetadata(fromPath, toPath) : 0;
}

// True for the results of a search or status read that mean that nothing is
// there (file or path not found, no more files). Any other failure says
// nothing about whether the entry exists, so it must not be acted on as an
// absence.
inline bool IsAbsence(int result) {
  return result == kErrorFileNotFound || result == kErrorPathNotFound || result == kErrorNoMoreFiles;
}

inline bool SameAttributes(const FileAttributes& a, const FileAttributes& b) {
  return a.bits == b.bits && a.hasHostFields == b.hasHostFields && a.hostMode == b.hostMode &&
         a.hostOwner == b.hostOwner && a.hostGroup == b.hostGroup;
}
