// The synchronisation engine as the driver sees it: resolving a command's
// paths, then the walk of the two trees (sync/walk.h holds its parts).
#pragma once
#include "platform/capacity.h"
#include "platform/files.h"
#include "sync/run.h"

// The four results of ResolvePaths, reused by every command of the run:
// static, as their paths would take the DOS stack's room at every level of
// nested command files.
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
// Walks the two trees of one command with its switches `options`.
void SyncDirectory(const SyncOptions* options, const char* sourceDir, const char* destDir,
                   const char* namePattern, const char* extPattern);
