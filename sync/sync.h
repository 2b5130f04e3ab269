// The synchronisation engine: resolving a command's paths, the directory
// pass, the file decision, the copy, subdirectories and tree removal.
#pragma once
#include "capacity.h"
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

void ResolvePaths(const SyncOptions* options, const char* sourceText, const char* destinationText,
                  CommandPaths* paths);
void SyncDirectory(const SyncOptions* options, const char* sourceDir, const char* destDir,
                   const char* namePattern, const char* extPattern);
// `found` is what the pass's search found at `foundPath`: its size and stamp
// decide.
void SyncFile(const SyncOptions* options, const char* foundPath, const char* counterpartPath,
              const FindRecord& found);
// `size` is the source's as found, for the progress display.
void CopyFile(const SyncOptions* options, const char* fromPath, const char* toPath, FileSize size);
// What a subdirectory pair is left as: one the walk may go on into under /S,
// or one it leaves (removed, not made, or not known to be missing).
enum class SubdirectoryResult : uint8_t { kMayDescend, kLeave };

SubdirectoryResult SyncSubdirectory(const SyncOptions* options, const char* foundPath,
                                    const char* counterpartPath);
void RemoveTree(const SyncOptions* options, const char* path);
