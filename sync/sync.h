// The synchronisation engine: resolving a command's paths, the directory
// pass, the file decision, the copy, subdirectories and tree removal.
#pragma once
#include "platform/capacity.h"
#include "platform/files.h"
#include "sync/run.h"

// The four results of ResolvePaths, reused by every command of the run.
struct CommandPaths {
  char sourceDir[kPathCapacity];
  char destDir[kPathCapacity];
  char namePattern[kNamePatternCapacity];
  char extPattern[kExtPatternCapacity];
};

extern CommandPaths commandPaths;

// False when the destination could not be made: that one error stands for
// the pass, which is not run.
bool ResolvePaths(const SyncOptions* options, const char* sourceText, const char* destinationText,
                  CommandPaths* paths);
void SyncDirectory(const SyncOptions* options, const char* sourceDir, const char* destDir,
                   const char* namePattern, const char* extPattern);
// `found` is what the pass's search found at `foundPath`: its size and stamp
// decide.
void SyncFile(const SyncOptions* options, const char* foundPath, const char* counterpartPath,
              const FindRecord& found);
// The pair judged again, its namesake looked up whatever the walk's listing
// says, for a copy that the listing's word sent and that did not happen.
void JudgeFileAfresh(const SyncOptions* options, const char* foundPath, const char* counterpartPath,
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
CopyResult CopyFile(const SyncOptions* options, const char* fromPath, const char* toPath, FileSize size,
                    bool targetAbsent);
// For a copy to a target that the walk's listing shows absent: true when it
// runs apart from the walk (EndStartedCopies ends it); false when the caller
// copies at once (CopyFile, which ends every copy begun before it).
bool CopyApart(const SyncOptions* options, const char* fromPath, const char* toPath, FileSize size,
               int64_t seconds);
// What a subdirectory pair is left as: one the walk may go on into under /S,
// or one it leaves (removed, not made, or not known to be missing).
enum class SubdirectoryResult : uint8_t { kMayDescend, kLeave };

SubdirectoryResult SyncSubdirectory(const SyncOptions* options, const char* foundPath,
                                    const char* counterpartPath);
void RemoveTree(const SyncOptions* options, const char* path);
