// The engine's walk: one pair of working paths for the whole walk, extended
// by a name on the way down and cut back on the way up, so a deep tree costs
// no more than its longest path, and the side the current pass walks.
#pragma once
#include "platform/capacity.h"
#include "platform/console.h"
#include "platform/files.h"
#include "sync/run.h"

struct WalkPaths {
  char source[kPathCapacity];
  char dest[kPathCapacity];
  char removal[kPathCapacity];  // the tree being removed
  char search[kPathCapacity];   // directory + "\" + pattern, built before each find first
  char pattern[kNamePatternCapacity + kExtPatternCapacity];
  char sourceRoot[kPathCapacity];  // the command's two trees, never entered from the other
  char destRoot[kPathCapacity];
  // The pass walks the destination and looks up its names in the source.
  bool reverse;
};

extern WalkPaths walkPaths;

// Builds `walkPaths.search` from `directory` and `pattern`; false when it
// does not fit.
bool BuildSearch(const char* directory, const char* pattern);

// The walk's one search loop: runs `visit` for every entry that a search of
// `walkPaths.search` with `mask` finds, the progress display ticking once an
// entry. Returns the search's last result, an absence when it ran to its end.
// Each entry is a safe point: a stop request ends the run before it.
template <typename Visit>
int ForEachFound(const SyncOptions* options, uint16_t mask, Visit visit) {
  FindRecord record;
  int found;
  const bool progress = ProgressShown() && !options->quiet;
  for (found = FindFirst(walkPaths.search, mask, &record); found == 0; found = FindNext(&record)) {
    StopIfRequested(options);
    if (progress) ProgressEntry();
    visit(record);
  }
  return found;
}

// A directory that the forward pass made and will descend into gets its
// read-only bit only once its contents are in: the host refuses changes in a
// directory without write permission, DOS does not. SyncSubdirectory leaves
// the attributes still to be set here, the pass takes them before it descends.
struct PendingAttributes {
  uint8_t held;
  FileAttributes attributes;
};

extern PendingAttributes pendingDirectory;

// Gives the directory at `path` the attributes that were held back.
void FinishSubdirectory(const SyncOptions* options, const char* path,
                        const PendingAttributes& pending);
