// The host's plain file services: DOS file calls mapped onto POSIX, each
// call on its own, nothing kept from one call to the next but what the run
// itself owns (its temporary files, its open handles). The walk's cache
// (walk_cache.cpp) stacks on them as walkCacheFileServices and reaches their
// services through plainFileServices alone; what else it needs of them (the
// listings, the memo-taking probes) is declared here.
//
// DOS attribute bits live where the host can keep them: read-only is the
// owner's write permission (or Samba's stored bit), hidden is a leading "."
// or a stored bit, and the stored bits (hidden, system, archive) are the
// extended attribute user.DOSATTRIB, as text or Samba's record, or the real
// bits on a FAT file system.
#pragma once
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos_rules.h"
#include "platform/files.h"
#include "platform/host/host.h"
#include "platform/shared/temp_names.h"
#include "platform/shared/worker_threads.h"

extern const FileServices plainFileServices;

namespace hostfs {

// ---- Errors and paths (files_common.cpp)

int DosErrorOf(int error);

bool HasDrive(const char* path);
// Where the last component of a DOS path begins.
size_t LastComponentStart(const char* path);
// The last component of a host path (which has no trailing "/").
const char* HostBaseName(const char* hostPath);
// Unix dot-files are the host's hidden files; "." and ".." are not.
inline bool IsDotHidden(const char* name) { return name[0] == '.' && !IsDotEntry(name); }
// Where the directory part of a host path ends, and its last component.
// False when that component is empty, "." or "..".
bool SplitHostPath(const char* hostPath, size_t* directoryLength, const char** name);
// Copies the directory part of `hostPath` ("." when it has none).
void DirectoryOf(const char* hostPath, size_t length, char* directory);

// A translated path, or empty when the DOS path names nothing on the host
// (unmapped drive, empty text, too long for the host).
struct HostPath {
  char text[kPathCapacity];
  bool ok;
  explicit HostPath(const char* dosPath) { ok = TranslatePath(dosPath, text, sizeof text); }
};

// Where a call on a host path goes: a directory's descriptor and the name
// in it, or the whole path with AT_FDCWD.
struct AtPath {
  int fd;
  const char* name;
};

struct ChangeLog;

// What the walk's cache tells the plain services while a walk goes on, so
// that a call costs no more than it must: each would otherwise cost system
// calls (opening or resolving a directory that the cache holds open, a stat
// for an identity it knows, a scan for dead temporary files it has counted).
// The cache installs them at BeginWalk and clears them at EndWalk; outside a
// walk, and under the plain services alone, every member is null.
struct WalkHints {
  // A descriptor of the directory that holds `hostPath`, and the name in it.
  bool (*directoryOf)(const char* hostPath, AtPath* at);
  // The count of dead runs' temporary files seen in the directory, which the
  // services may set to 0; null when that directory was not read.
  size_t* (*deadTempsIn)(const char* directory);
  // A directory's identity, when known without a call.
  bool (*identityOf)(const char* hostPath, dev_t* device, ino_t* inode);
  // Where each call writes what it changed (NoteDone), for the cache to write
  // into its listings; the plain services keep no record of their own.
  ChangeLog* changes;
};
extern WalkHints walkHints;

AtPath ResolveAt(const char* hostPath);
// What ResolveAt answers for a path below a written tree whose way runs
// through a link or out of the tree: no call succeeds on it.
constexpr int kRefusedDirectory = -2;
// A directory that holds nothing and takes nothing (it was removed while
// open): calls on its names fail as on a name that is not there.
int VanishedDirectory();
// Something that is no directory: calls on its names fail with ENOTDIR.
int NoDirectory();

// ---- The trees a walk writes (written_trees.cpp)

// The walk's written trees, as DOS paths (null for none): opened now, as
// named; forgotten at the walk's end.
void SetWrittenRoots(const char* first, const char* second);
void ForgetWrittenRoots();
// Drops the directories opened below the roots, after a removal.
void ForgetWrittenDirectories();
bool BelowWrittenRoot(const char* hostPath);
// Whether the file system of the walk's first written tree keeps owners and
// modes (false where it is not known, or no walk named one).
bool DestinationKeepsModes();
// Opens `hostDirectory` with `flags` from its written root's handle through
// directories only (ELOOP for a link on the way, EXDEV for a way out);
// `handled` false (and -1) where it lies below no written root.
int OpenWrittenDirectory(const char* hostDirectory, int flags, bool* handled);
// For a path below a written root: its directory, reached so, and its name;
// `error` the errno when the directory cannot be reached. False where the
// path lies below no written root (or is one).
bool WrittenParent(const char* hostPath, AtPath* at, int* error);
// `relative` below the directory open as `fd` with `flags`, through
// directories only; -1 and errno (ELOOP for a link on the way).
int OpenBeneath(int fd, const std::string& relative, int flags);
// Keeps `fd`, `hostDirectory` opened for reading, for the next
// OpenWrittenDirectory of it (which then costs no call); one at a time.
void KeepProbedDirectory(const char* hostDirectory, int fd);

// ---- What a call changed, for a layer above to write in (files_common.cpp)

enum class Change : uint8_t {
  kMade,     // it is there now, maybe anew
  kChanged,  // its status changed
  kRemoved,
};
struct DoneChange {
  std::string path;  // host path
  Change change;
  uint8_t type;  // the d_type of a name made, DT_UNKNOWN when not told
};
// The changes of the call made last, cleared by the layer above before each
// call; `somewhere` when a change reached an entry that no path tells (a
// file cut through a link, a write through a handle). The layer above owns
// it and lends it through walkHints.changes.
struct ChangeLog {
  DoneChange done[2];
  int count;
  bool somewhere;
};
// Both write into walkHints.changes, and do nothing where it is null.
void NoteDone(const char* hostPath, Change change, uint8_t type = DT_UNKNOWN);
void NoteDoneSomewhere();

// ---- Times and entry status (entry_status.cpp)

void DosWordsOf(time_t seconds, uint16_t* date, uint16_t* time);
// What comparisons order versions by: the UTC seconds at the DOS words'
// two-second resolution, so that neither the words' year clamp nor a repeated
// daylight-saving hour makes two versions equal.
int64_t ComparedSeconds(time_t seconds);

// What one status call tells of an entry, in DOS terms.
struct EntryStatus {
  FileSize size;
  int64_t seconds;  // the last write in UTC, floored to two seconds
  uint16_t date;
  uint16_t time;
  uint8_t attrib;  // directory, read-only and a leading dot's hidden bit
  uint16_t permissions;
  bool isLink;
  bool searchable;  // a regular file or a directory
  // A regular file with no other name, reached without a link: nothing can
  // change its status except through the name it was read by.
  bool plain;
};
void DescribeEntry(const struct stat& info, const char* name, bool isLink, EntryStatus* status);
// The status of `name` in the directory open as `directoryFd` (or of a whole
// path with AT_FDCWD), a link seen as what it points to; `info` gets the raw
// status of that.
int StatEntryAt(int directoryFd, const char* name, EntryStatus* status, struct stat* info);
void FillStatus(const EntryStatus& entry, FileStatus* status);

// ---- Stored attributes and file-system kinds (attributes.cpp)

// The DOS bits that only the extended attribute (or FAT) can hold.
constexpr uint8_t kStoredBits = kAttrHidden | kAttrSystem | kAttrArchive;

enum class FsKind : uint8_t { kUnknown, kXattr, kNoXattr, kFat };
// The stored bits of an entry: hidden, system and archive, and read-only
// where user.DOSATTRIB holds it (Samba keeps it there, not in the mode).
// `present` tells whether the attribute exists; `kind` what the file system
// can hold.
uint8_t ReadStoredBits(const char* hostPath, const struct stat& info, FsKind* kind, bool* present);
// A failure that says that the file system keeps no such thing at all (FAT
// through FUSE answers ENOSYS): what it cannot store is dropped, while a
// refusal (EPERM, EACCES) stays an error.
inline bool CannotStore(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }
// What the device is known to store, kUnknown until a call has told.
FsKind KnownKind(dev_t device);
// Whether a copy gives its target the source's owner first, as root does.
bool FinishesAsRoot();
// What a copy's sequential and worker paths share, so that both make the
// same file: the mode a copy gives its target (read-only drops every write
// bit), the mode of its temporary file from the source's permission bits,
// whether the file open as `fd` has extended attributes of the user
// namespace (`listed` false when the names could not be read), and whether
// two statuses are of one version of a file (size and times).
mode_t CopiedMode(const struct stat& source);
mode_t TempModeFor(mode_t permissions);
bool HasUserAttributes(int fd, bool* listed);
// CarryMetadata from the host path `fromHostPath` (a descriptor's path too).
int CarryUserAttributes(const char* fromHostPath, const char* toPath);
bool SameVersion(const struct stat& a, const struct stat& b);

// ---- Copies' temporary files (temp_files.cpp)

constexpr char kTempMarkName[] = "user.synmir.temp";

// A temporary file this process made and has not yet put in place or
// deleted. Its descriptor stays open past the caller's close, so the lock
// lasts while it is written, until ShutOwnTemp closes it for good before it
// moves (its name then proves its run). Where the file system makes unnamed
// files, it has no name until it takes its target's place: a run killed
// before then leaves nothing behind, and a new target never shows another
// name.
struct OwnTemp {
  std::string dosPath;    // as the caller holds it
  std::string hostPath;   // empty when too long for one host call
  std::string name;
  int fd;
  int directoryFd;        // the directory's, when hostPath is empty; else -1
  bool marked;
  bool closed;            // by the caller
  bool linked;            // the file has its name in the directory
  // A named file is closed before it takes its target's place (a share may
  // refuse to rename an open file); `fd` is then -1.
  bool shut;
  // The stamp that the copy gave it, set by its path once it is closed: a
  // time set on an open file is lost on some shares.
  bool stampPending;
  struct timespec stamp;
  // Its attributes were set and left its mode with the owner's write bit,
  // which its placement keeps.
  bool leftWritable;
};
extern std::vector<OwnTemp> ownTemps;
OwnTemp* FindOwnTemp(const char* dosPath);
bool IsOwnTempHostPath(const char* hostPath);
void ForgetOwnTemp(OwnTemp* own);
// Closes a named temporary file for good before it takes its place, its mark
// gone first (a closed file holds no lock, and the name then proves its run
// alive): 0, or -1 and errno when the close reports an error (a share or NFS
// may report a failed write only there). Then sets the stamp that waited.
int ShutOwnTemp(OwnTemp* own);
// Keeps the stamp for a named temporary file open as `handle`, to be set
// once it is closed; false for any other handle.
bool PendStamp(FileHandle handle, const struct timespec& stamp);

enum class TempKind : uint8_t {
  kUser,     // no proof: an ordinary file
  kLive,     // a running copy's
  kDead,     // left by a dead run of this boot
  kForeign,  // a run's of another boot or host: kept, not listed
};
// What the file `name` of the directory open as `directoryFd` is. For a
// dead run's file, `held` gets a descriptor that holds its lock (else -1).
TempKind ClassifyTemp(int directoryFd, const char* name, int* held);
// Dead runs' temporary files in `directory` (a host path) go; see the file.
void RemoveDeadTemps(const char* directory, bool again);
// The path through which a process reaches one of its descriptors; whether
// /proc shows them; the path of the entry `name` of a directory descriptor
// (false when it does not fit), which no lookup from the top reaches.
void DescriptorPath(int fd, char* text, size_t capacity);
bool DescriptorsShown();
bool EntryThroughDescriptor(int directoryFd, const char* name, char* text, size_t capacity);
// A temporary file that no host path reaches (it has no name yet, or its
// path is too long for one host call), as its descriptor's path.
bool TempByDescriptor(const char* dosPath, HostPath* host);
// The temporary file made last, while nothing has given it stored bits: a
// new file holds none, so setting its attributes need not read them first.
extern std::string freshTempPath;
// True once a temporary file was made unnamed and can be linked through its
// descriptor's path.
bool UnnamedTempsLinkable();
// A new temporary name of this process (kTempNameLength characters and a
// zero), which proves its run; any thread may ask.
void TempName(char* name);

// ---- Open files (handles.cpp)

// What the services know of a handle they opened: its position and, once
// seen, its size, so that the copy loop's end test costs no call until the
// reads reach the end. Descriptors opened elsewhere are served without it.
struct HandleState {
  bool open;
  bool regular;       // known to be a regular file
  bool sizeKnown;
  bool readToEnd;     // the last read returned less than was asked
  bool temp;          // made by CreateTempFile
  bool noKernelCopy;  // the kernel would not copy into it
  uint16_t permissions;  // of a file opened for reading; 0 unknown
  off_t size;         // as last seen: a hint, the reads tell the truth
  off_t position;
  // A file opened for reading: its status at the open, which the reads must
  // still find at the end, or what they read is not one version of the file.
  // (A descriptor past the tracked ones goes unchecked; a run holds few.)
  bool watched;
  bool moved;  // the status was found changed
  struct stat opened;
};
HandleState* TrackedHandle(FileHandle handle);
HandleState* TrackHandle(int fd);

// ---- Identities: links, loops, trees kept whole (identities.cpp)

// Every identity that a removal must not touch to keep a path: what each
// prefix of the path as written is itself (a link as a link), and each
// directory on the way to where it leads.
struct KeptChain {
  std::string path;
  std::vector<std::pair<dev_t, ino_t>> ids;
};
// The chains worked out last: a command asks about its two roots all along.
struct KeptMemo {
  KeptChain chains[2];
  int next = 0;
  void Forget() {
    for (KeptChain& chain : chains) {
      chain.path.clear();
      chain.ids.clear();
    }
  }
};
// The chain of `hostPath`, from `memo` when it holds it, else worked out
// (and kept in `memo`, one of two).
const KeptChain& KeptChainOf(const char* hostPath, KeptMemo* memo);
bool InKeptChain(const KeptChain& chain, const struct stat& info);
int HoldsPathWith(const char* directory, const char* path, KeptMemo* memo);
int RemoveEntryWith(const char* directory, const char* name, const char* keep, KeptMemo* memo);

// A directory's identity.
struct DirectoryId {
  size_t length;  // of the path prefix it belongs to; 0 is the current directory
  dev_t device;
  ino_t inode;
};
// The prefixes of the path probed last, with their identities, and that
// path's own; a walk probes a directory's children one after another, so
// their ancestors are known already.
struct ProbeMemo {
  std::string path;
  std::vector<DirectoryId> ids;
  void Forget() {
    path.clear();
    ids.clear();
  }
};
uint16_t ProbePathWith(const char* path, ProbeMemo* memo);

// ---- Searches (searches.cpp)

struct Listing;
// A search pattern taken apart: the directory to read, the name pattern.
struct SearchRequest {
  const char* pattern;
  const char* namePattern;
  uint16_t mask;
  bool anyCase;
  bool lexicalRoot;  // the directory is a drive's root as written
  bool strays;       // only what searches pass by (FindStrays)
  char hostDirectory[kPathCapacity];
};
// 0 and a request for a directory search; else 1 when the pattern names one
// entry (FindExact answers it), or the DOS error.
int ParseSearch(const char* pattern, uint16_t mask, SearchRequest* request);
// As ParseSearch, for FindStrays: 0 and a request for every file's strays.
int ParseStraySearch(const char* pattern, SearchRequest* request);
int FindExact(const SearchRequest& request, bool kindsOnly, FindRecord* record);
// The entries of the listing that match: the first into the record, the
// rest kept for FindNext. With `kindsOnly`, the caller (a walk) reads only
// kinds, names and statuses (see BeginWalk).
int SearchIn(Listing* listing, const SearchRequest& request, bool kindsOnly, FindRecord* record);
int HostFindNext(FindRecord* record);
void HostFindClose(FindRecord* record);

// ---- In read-only directories (directories.cpp)

// As on DOS, a read-only directory still takes changes: when `change` (a
// call that gives -1 and errno on failure) is refused for want of write
// permission on the owned directory that holds `hostPath`, the directory is
// made writable, the change is tried again and the directory's mode is given
// back, whatever the retry gave. Directories of other users are left alone.
int InWritableDirectoryCall(const char* hostPath, AtPath at, int (*change)(void*), void* context);
template <typename Call>
int InWritableDirectory(const char* hostPath, AtPath at, Call change) {
  return InWritableDirectoryCall(hostPath, at, [](void* context) { return (*static_cast<Call*>(context))(); },
                                 &change);
}

// ---- Copies apart from the walk (copy_workers.cpp)

// How many threads copy: CopyJobsFrom (platform/shared/worker_threads.h).
// Sets that count for the copies started from now on; none may be running.
// Until it is set, the environment's SYNMIR_JOBS counts.
void SetCopyJobs(int jobs);
int CopyJobs();
// Test seam: called on a worker, when set, once it has opened a copy's source
// and read its status, before it makes anything, with the source's name; for
// a deletion, before it looks at the file, with the file's name. Null in a
// run; tests change the disk at that moment.
extern void (*workerOpenedSource)(const char* name);
// Test seam: called with the host path of an entry whose attributes are set
// or carried, once it was checked and before it is changed; null in a run.
extern void (*attributesEntryChecked)(const char* hostPath);
// A new walk tries workers again in a directory that refused one.
void ForgetCopyRefusals();

// ---- The plain table's entries, for the layer above to call

int PlainFindFirst(const char* pattern, uint16_t mask, FindRecord* record);
int PlainFindStrays(const char* pattern, FindRecord* record);
// True for a path whose last name is blank, which no status or search finds.
bool NamesNoEntry(const char* path);
int PlainReadStatus(const char* path, FileStatus* status);
int HostGetAttributes(const char* path, FileAttributes* attributes);
int HostSetAttributes(const char* path, const FileAttributes* attributes);
int HostGetFileStamp(FileHandle handle, FileStamp* stamp);
int HostSetFileStamp(FileHandle handle, const FileStamp* stamp);
int HostMakeDirectory(const char* path);
int HostRemoveDirectory(const char* path);
int HostDeleteFile(const char* path);
FileHandle HostOpenFile(const char* path);
FileHandle HostCreateFile(const char* path);
FileHandle HostCreateTempFile(const char* targetPath, FileHandle like, char* tempPath, size_t capacity);
int HostReplaceFile(const char* tempPath, const char* targetPath);
int HostPlaceNewFile(const char* tempPath, const char* targetPath);
int HostReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved);
int HostWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved);
int HostAtEndOfFile(FileHandle handle);
void HostCloseFile(FileHandle handle);
int HostSamePath(const char* first, const char* second);
int HostIsRootDirectory(const char* path);
int HostCarryMetadata(const char* fromPath, const char* toPath);
int HostCopyData(FileHandle from, FileHandle to, void* buffer, size_t size, int progress, FileSize total);
int HostFinishCopy(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath);
int HostRemoveFile(const char* path);
int HostStartCopy(const char* fromPath, const char* toPath, FileSize size);
int HostStartReplacement(const char* fromPath, const char* toPath, FileSize size);
int HostStartDeletion(const char* path);
int HostFollowsLink(const char* path);
int HostEndCopy(int ticket);

}  // namespace hostfs
