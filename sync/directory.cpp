// The directory pass: files one way and, with /D or /E, the other way, then
// the subdirectories, descending depth first under /S.
#include "driver/driver.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sync/case_names.h"
#include "sync/paths.h"
#include "sync/sync.h"
#include "sync/walk.h"

WalkPaths walkPaths;

bool BuildSearch(const char* directory, const char* pattern) {
  return CopyText(walkPaths.search, kPathCapacity, directory) &&
         AppendText(walkPaths.search, kPathCapacity, "\\") &&
         AppendText(walkPaths.search, kPathCapacity, pattern);
}

namespace {

enum class Side { kSource, kDest };

struct PassCounts {
  Counter copiedForward, deletedForward, copiedReverse, deletedReverse;
};

char* SidePath(Side side) { return side == Side::kSource ? walkPaths.source : walkPaths.dest; }

// Runs `visit` for every entry of the `side` directory that matches the
// pattern and `mask`, with both working paths extended by the entry's name.
template <typename Visit>
void ForEachEntry(const SyncOptions* options, Side side, uint16_t mask, size_t sourceLength,
                  size_t destLength, Visit visit) {
  char* searched = SidePath(side);
  if (!BuildSearch(searched, walkPaths.pattern)) {
    ReportPathTooLong(options, searched, walkPaths.pattern, 0);
    return;
  }
  FindRecord record;
  int found;
  for (found = FindFirst(walkPaths.search, mask, &record); found == 0; found = FindNext(&record)) {
    if (!JoinPath(walkPaths.source, sourceLength, record.name) ||
        !JoinPath(walkPaths.dest, destLength, record.name)) {
      walkPaths.source[sourceLength] = '\0';
      walkPaths.dest[destLength] = '\0';
      ReportPathTooLong(options, SidePath(side), record.name, 0);
      continue;
    }
    visit(record);
    walkPaths.source[sourceLength] = '\0';
    walkPaths.dest[destLength] = '\0';
  }
  // A search that fails, rather than finding nothing more, leaves entries
  // unvisited.
  if (!IsAbsence(found)) ReportError(options, "Reading directory %s", 0, searched, nullptr);
}

void TakePassCounts(Counter* copied, Counter* deleted) {
  *copied = runCounters.passFilesCopied;
  runCounters.filesCopied += runCounters.passFilesCopied;
  runCounters.passFilesCopied = 0;
  *deleted = runCounters.passFilesDeleted;
  runCounters.filesDeleted += runCounters.passFilesDeleted;
  runCounters.passFilesDeleted = 0;
}

void WriteHeader(const SyncOptions* options) {
  const char mode = " PNO"[options->preserve & 3];
  const char deletion = options->deleteExtra ? '%' : '+';
  if (options->bidirectional)
    ConsoleFormat("\n\r    %-32s <=%c%c%c=> %32s", walkPaths.source, deletion, mode, deletion,
                  walkPaths.dest);
  else
    ConsoleFormat("\n\r    %-32s  = %c%c=> %32s", walkPaths.source, mode, deletion, walkPaths.dest);
}

void WriteStatistics(const SyncOptions* options, const PassCounts& counts) {
  ConsoleFormat("\n\r%-3d %-32s   --->  %32s", counts.copiedForward, walkPaths.source, walkPaths.dest);
  if (options->deleteExtra)
    ConsoleFormat("\n\r%-3d %-32s    %% >  %32s", counts.deletedReverse, "", walkPaths.dest);
  if (options->bidirectional)
    ConsoleFormat("\n\r%-3d %-32s  <---   %32s", counts.copiedReverse, walkPaths.source,
                  walkPaths.dest);
  if (options->deleteExtra && options->bidirectional)
    ConsoleFormat("\n\r%-3d %-32s  < %%    %32s", counts.deletedForward, walkPaths.source, "");
  ConsoleWrite("\n\r");
}

// A pair in which either side is the other tree's root is left alone: a
// mirror into its own subdirectory must end, and must not delete its source.
bool TouchesOtherRoot() {
  return SamePath(walkPaths.source, walkPaths.destRoot) != 0 ||
         SamePath(walkPaths.dest, walkPaths.sourceRoot) != 0;
}

// Descending follows a link on the side that is only read; a side that is
// written is never entered through a link, and no walk re-enters a directory
// it is already inside.
bool MayDescend(const SyncOptions* options) {
  uint16_t source = ProbePath(walkPaths.source);
  uint16_t dest = ProbePath(walkPaths.dest);
  if ((source | dest) & kPathIsLoop) return false;
  if (dest & kPathIsLink) return false;
  if (options->bidirectional && (source & kPathIsLink)) return false;
  return true;
}

void SyncLevel(SyncOptions* options, size_t sourceLength, size_t destLength) {
  if (options->listOnly || options->verbose) WriteHeader(options);
  const CaseFolding folding = ProbeCaseFolding();

  PassCounts counts = {};
  ForEachEntry(options, Side::kSource, kMaskAllFiles | kSearchWalk, sourceLength, destLength,
               [&](const FindRecord&) {
                 options->reversePass = 0;
                 if (!SettleCaseNames(options, folding, false, false, sourceLength, destLength))
                   return;
                 SyncFile(options, walkPaths.source, walkPaths.dest);
               });
  TakePassCounts(&counts.copiedForward, &counts.deletedForward);

  const bool twoWay = options->deleteExtra || options->bidirectional;
  if (twoWay) {
    ForEachEntry(options, Side::kDest, kMaskAllFiles | kSearchWalk, sourceLength, destLength,
                 [&](const FindRecord&) {
                   options->reversePass = 1;
                   if (!SettleCaseNames(options, folding, true, false, sourceLength, destLength))
                     return;
                   SyncFile(options, walkPaths.dest, walkPaths.source);
                 });
    TakePassCounts(&counts.copiedReverse, &counts.deletedReverse);
  }

  if (options->listOnly || options->verbose) WriteStatistics(options, counts);

  ForEachEntry(options, Side::kSource, kMaskFilesAndDirs | kSearchWalk, sourceLength, destLength,
               [&](const FindRecord& record) {
                 if (!(record.attrib & kAttrDirectory) || IsDotEntry(record.name)) return;
                 if (TouchesOtherRoot()) return;
                 options->reversePass = 0;
                 if (!SettleCaseNames(options, folding, false, true, sourceLength, destLength))
                   return;
                 if (SyncSubdirectory(options, walkPaths.source, walkPaths.dest) == 1 &&
                     options->recurse && MayDescend(options))
                   SyncLevel(options, TextLength(walkPaths.source), TextLength(walkPaths.dest));
               });

  if (twoWay) {
    ForEachEntry(options, Side::kDest, kMaskFilesAndDirs | kSearchWalk, sourceLength, destLength,
                 [&](const FindRecord& record) {
                   if (!(record.attrib & kAttrDirectory) || IsDotEntry(record.name)) return;
                   if (TouchesOtherRoot()) return;
                   options->reversePass = 1;
                   if (!SettleCaseNames(options, folding, true, true, sourceLength, destLength))
                     return;
                   SyncSubdirectory(options, walkPaths.dest, walkPaths.source);
                 });
  }
}

}  // namespace

void SyncDirectory(SyncOptions* options, const char* sourceDir, const char* destDir,
                   const char* namePattern, const char* extPattern) {
  if (!CopyText(walkPaths.pattern, sizeof walkPaths.pattern, namePattern) ||
      !AppendText(walkPaths.pattern, sizeof walkPaths.pattern, extPattern))
    return;
  CopyText(walkPaths.source, kPathCapacity, sourceDir);
  CopyText(walkPaths.dest, kPathCapacity, destDir);
  CopyText(walkPaths.sourceRoot, kPathCapacity, sourceDir);
  CopyText(walkPaths.destRoot, kPathCapacity, destDir);
  SyncLevel(options, TextLength(walkPaths.source), TextLength(walkPaths.dest));
}
