// The engine's walk as one record, `Walk`: the command's switches, one pair
// of working paths for the whole walk (extended by a name on the way down and
// cut back on the way up, so a deep tree costs no more than its longest
// path), the two roots, the attributes a made directory still waits for, and
// the copies that run apart from the walk. Every part of the walk takes the
// record from its caller; which side a pass walks goes along as `reverse`.
#pragma once
#include "platform/capacity.h"
#include "platform/console.h"
#include "platform/files.h"
#include "sync/run.h"

// A directory that the forward pass made and will descend into gets its
// read-only bit only once its contents are in: the host refuses changes in a
// directory without write permission, DOS does not. SyncSubdirectory leaves
// the attributes still to be set here, the pass takes them before it descends.
struct PendingAttributes {
  uint8_t held;
  FileAttributes attributes;
};

// What runs apart from the walk: a copy to a target that the walk's listing
// shows absent, one over a target that it shows as a plain file, or the
// deletion of a plain file whose namesake is gone.
enum class ApartKind : uint8_t { kNewCopy, kReplacement, kDeletion };

// One of them, running apart from the walk until EndStartedCopies ends it.
struct StartedCopy {
  int ticket;
  size_t fromAt;  // the paths' places in the text; a deletion's file is at fromAt
  size_t toAt;
  FileSize size;
  int64_t seconds;
  bool reverse;
  ApartKind kind;
};

// A platform that runs no copy apart holds no room for them.
constexpr bool kCopiesApart = kStartedCopyCapacity > 0 && kStartedCopyTextCapacity > 0;

struct StartedCopies {
  StartedCopy copies[kCopiesApart ? kStartedCopyCapacity : 1];
  char text[kCopiesApart ? kStartedCopyTextCapacity : 1];
  size_t count;
  size_t ended;  // of those, how many EndStartedCopies has ended so far
  size_t textUsed;
  bool ending;
};

struct Walk {
  const SyncOptions* options;
  char source[kPathCapacity];
  char dest[kPathCapacity];
  char removal[kPathCapacity];  // the tree being removed
  char search[kPathCapacity];   // directory + "\" + pattern, built before each find first
  char pattern[kNamePatternCapacity + kExtPatternCapacity];
  char sourceRoot[kPathCapacity];  // the command's two trees, never entered from the other
  char destRoot[kPathCapacity];
  // The case check's spellings of a name: the first one found, and the
  // other one of a pair being reported.
  char firstSpelling[kPathCapacity];
  char otherSpelling[kPathCapacity];
  // Taken by the pass from SyncSubdirectory before it descends.
  PendingAttributes pending;
  StartedCopies started;
};

// Builds `walk->search` from `directory` and `pattern`; false when it does
// not fit.
bool BuildSearch(Walk* walk, const char* directory, const char* pattern);

// The walk's one search loop: runs `visit` for every entry that a search of
// `walk->search` with `mask` finds, the progress display ticking once an
// entry. Returns the search's last result, an absence when it ran to its end.
// Each entry is a safe point: a stop request ends the run before it.
template <typename Visit>
int ForEachFound(Walk* walk, uint16_t mask, Visit visit) {
  FindRecord record;
  int found;
  const bool progress = ProgressShown() && !walk->options->quiet;
  for (found = FindFirst(walk->search, mask, &record); found == 0; found = FindNext(&record)) {
    StopIfRequested(walk->options);
    if (progress) ProgressEntry();
    visit(record);
  }
  return found;
}

// The decision for a file that a pass found at `foundPath` and its namesake
// at `counterpartPath`: `found` is what the pass's search found, its size and
// stamp decide. `reverse`: the pass walks the destination and looks up its
// names in the source.
void SyncFile(Walk* walk, bool reverse, const char* foundPath, const char* counterpartPath,
              const FindRecord& found);
// The pair judged again, its namesake looked up whatever the walk's listing
// says, for a copy that the listing's word sent and that did not happen.
void JudgeFileAfresh(Walk* walk, bool reverse, const char* foundPath, const char* counterpartPath,
                     FileSize foundSize, int64_t foundSeconds);

enum class CopyResult : uint8_t {
  kCopied,
  kFailed,  // reported
  // The decision found no target, and a name made since holds the place; it
  // is as it was, and nothing is reported.
  kTargetTaken,
};

// `size` is the source's as found, for the progress display. `targetAbsent`:
// the decision found no target, so the copy takes no name made meanwhile.
CopyResult CopyFile(Walk* walk, const char* fromPath, const char* toPath, FileSize size,
                    bool targetAbsent);
// For a copy to a target that the walk's listing shows absent (kNewCopy) or
// found to be replaced (kReplacement): true when it runs apart from the walk
// (EndStartedCopies ends it); false when the caller copies at once
// (CopyFile, which ends every copy begun before it).
bool CopyApart(Walk* walk, bool reverse, const char* fromPath, const char* toPath, FileSize size,
               int64_t seconds, ApartKind kind);
// For the deletion of the found file `path`, decided on a fresh look-up of
// its namesake: true when it runs apart from the walk; false when the caller
// deletes it at once.
bool DeleteApart(Walk* walk, const char* path);
// The deletion as the walk makes it at once: the file goes, or its failure
// is reported.
void DeleteAtOnce(const SyncOptions* options, const char* path);

// Ends every copy that runs apart from the walk, oldest first, each copy's
// errors and count taken as a run that copied at once would take them.
// Called before anything that must come after those copies: an error, a
// pass that reads the directories they write, the end of the command.
void EndStartedCopies(Walk* walk);
// As EndStartedCopies, but where every one of them is a deletion, which no
// pass that reads directories (for subdirectories) would see, none ends yet.
void EndStartedCopiesUnlessDeletions(Walk* walk);
// For a run that ends at a stop request: every copy that runs apart ends or
// is left undone, nothing of it on the disk, and none is copied again.
void AbandonStartedCopies(Walk* walk);

// What a subdirectory pair is left as: one the walk may go on into under /S,
// or one it leaves (removed, not made, or not known to be missing).
enum class SubdirectoryResult : uint8_t { kMayDescend, kLeave };

SubdirectoryResult SyncSubdirectory(Walk* walk, bool reverse, const char* foundPath,
                                    const char* counterpartPath);
// Gives the directory at `path` the attributes that were held back.
void FinishSubdirectory(Walk* walk, const char* path, const PendingAttributes& pending);
// Removes the tree at `path`, found by the pass that `reverse` names; what
// holds the other side's tree stays.
void RemoveTree(Walk* walk, bool reverse, const char* path);
