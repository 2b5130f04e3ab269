// The directory pass: files one way and, with /D or /E, the other way, then
// the subdirectories, descending depth first under /S.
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
// A directory's files pass and its subdirectory pass meet the same files, so
// a name that cannot be visited is reported by the pass of its kind alone.
// False when the directory could not be read; `reportRead` says whether that
// is reported here.
template <typename Visit>
bool ForEachEntry(const SyncOptions* options, Side side, uint16_t mask, size_t sourceLength,
                  size_t destLength, bool reportRead, Visit visit) {
  char* searched = SidePath(side);
  if (!BuildSearch(searched, walkPaths.pattern)) {
    ReportPathTooLong(options, searched, walkPaths.pattern);
    return true;
  }
  const bool directoryPass = (mask & kAttrDirectory) != 0;
  const int found = ForEachFound(options, mask, [&](const FindRecord& record) {
    const bool ofThisPass = directoryPass == ((record.attrib & kAttrDirectory) != 0);
    if (record.unaddressable) {
      if (ofThisPass) ReportError(options, ErrorMessage::kBackslashInName, record.name, searched);
      return;
    }
    if (directoryPass && IsDotEntry(record.name)) return;
    const bool sourceFits = JoinPath(walkPaths.source, sourceLength, record.name);
    if (!sourceFits || !JoinPath(walkPaths.dest, destLength, record.name)) {
      walkPaths.source[sourceLength] = '\0';
      walkPaths.dest[destLength] = '\0';
      if (ofThisPass)
        ReportPathTooLong(options, sourceFits ? walkPaths.dest : walkPaths.source, record.name);
      return;
    }
    visit(record);
    walkPaths.source[sourceLength] = '\0';
    walkPaths.dest[destLength] = '\0';
  });
  // A search that fails, rather than finding nothing more, leaves entries
  // unvisited.
  if (IsAbsence(found)) return true;
  if (reportRead) ReportFailure(options, ErrorMessage::kReadingDirectory, searched);
  return false;
}

// Under /V, what the side's searches passed by: a copy's temporary file
// that no run is proven to have left dead (left where it is), and, where the
// side is only read, a link that leads nowhere. Neither is counted.
void ShowStrays(Side side, bool linksToo) {
  const char* searched = SidePath(side);
  if (!BuildSearch(searched, walkPaths.pattern)) return;
  char path[kPathCapacity];
  FindRecord record = {};
  for (int found = FindStrays(walkPaths.search, &record); found == 0; found = FindNext(&record)) {
    const bool leftover = record.stray == kStrayLeftover;
    if (!leftover && !(linksToo && record.stray == kStrayLinkNowhere)) continue;
    if (!CopyText(path, sizeof path, searched) || !AppendText(path, sizeof path, "\\") ||
        !AppendText(path, sizeof path, record.name))
      continue;
    ConsoleFormat(leftover ? "\n\r    Name %s was left by an interrupted run"
                           : "\n\r    Name %s is a link that leads nowhere",
                  path);
  }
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
  const char mode = " PNO"[(int)options->preserve];
  const char deletion = options->deleteExtra ? '%' : '+';
  ReportHeader(options->bidirectional ? ReportLayout::kHeaderTwoWay : ReportLayout::kHeaderOneWay,
               walkPaths.source, deletion, mode, walkPaths.dest);
}

void WriteStatistics(const SyncOptions* options, const PassCounts& counts) {
  ReportCount(ReportLayout::kCountCopied, counts.copiedForward, walkPaths.source, walkPaths.dest);
  if (options->deleteExtra)
    ReportCount(ReportLayout::kCountDeletedInDest, counts.deletedReverse, "", walkPaths.dest);
  if (options->bidirectional)
    ReportCount(ReportLayout::kCountCopiedBack, counts.copiedReverse, walkPaths.source,
                walkPaths.dest);
  if (options->deleteExtra && options->bidirectional)
    ReportCount(ReportLayout::kCountDeletedInSource, counts.deletedForward, walkPaths.source, "");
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
  const char* link = nullptr;
  if (dest & kPathIsLink)
    link = walkPaths.dest;
  else if (options->bidirectional && (source & kPathIsLink))
    link = walkPaths.source;
  if (link != nullptr) {
    // What lies behind it stays as it is: say so, so a mirror is not taken
    // for complete.
    ReportError(options, ErrorMessage::kDirectoryIsLink, link);
    return false;
  }
  if ((source & kPathIsLink) && FollowsLink(walkPaths.source) == 0) {
    ReportError(options, ErrorMessage::kLinkOfAnotherUser, walkPaths.source);
    return false;
  }
  return ((source | dest) & kPathIsLoop) == 0;
}

void SyncLevel(const SyncOptions* options, size_t sourceLength, size_t destLength) {
  if (options->listOnly || options->verbose) WriteHeader(options);
  const CaseFolding folding = ProbeCaseFolding();

  PassCounts counts = {};
  const bool sourceRead =
      ForEachEntry(options, Side::kSource, kMaskAllFiles, sourceLength, destLength,
                   true, [&](const FindRecord& record) {
                     walkPaths.reverse = false;
                     if (!SettleCaseNames(options, folding, false, false, sourceLength, destLength))
                       return;
                     SyncFile(options, walkPaths.source, walkPaths.dest, record);
                   });
  TakePassCounts(&counts.copiedForward, &counts.deletedForward);

  const bool twoWay = options->deleteExtra || options->bidirectional;
  if (options->verbose) {
    ShowStrays(Side::kSource, !options->bidirectional);
    if (!twoWay) ShowStrays(Side::kDest, false);
  }
  bool destRead = true;
  if (twoWay) {
    // It reads the directory that the forward pass copies into.
    EndStartedCopies(options);
    destRead = ForEachEntry(options, Side::kDest, kMaskAllFiles, sourceLength,
                            destLength, true, [&](const FindRecord& record) {
                              walkPaths.reverse = true;
                              if (!SettleCaseNames(options, folding, true, false, sourceLength,
                                                   destLength))
                                return;
                              SyncFile(options, walkPaths.dest, walkPaths.source, record);
                            });
    // The subdirectory passes read what it copied into.
    EndStartedCopies(options);
    TakePassCounts(&counts.copiedReverse, &counts.deletedReverse);
    if (options->verbose) ShowStrays(Side::kDest, false);
  }

  if (options->listOnly || options->verbose) WriteStatistics(options, counts);

  // A directory that its files pass could not read is one error, not two.
  ForEachEntry(options, Side::kSource, kMaskFilesAndDirs, sourceLength, destLength,
               sourceRead, [&](const FindRecord& record) {
                 if (!(record.attrib & kAttrDirectory)) return;
                 if (TouchesOtherRoot()) return;
                 walkPaths.reverse = false;
                 if (!SettleCaseNames(options, folding, false, true, sourceLength, destLength))
                   return;
                 pendingDirectory.held = 0;
                 const SubdirectoryResult result =
                     SyncSubdirectory(options, walkPaths.source, walkPaths.dest);
                 // The descent uses the pending record for its own directories.
                 const PendingAttributes pending = pendingDirectory;
                 pendingDirectory.held = 0;
                 if (result == SubdirectoryResult::kMayDescend && options->recurse &&
                     MayDescend(options))
                   SyncLevel(options, TextLength(walkPaths.source), TextLength(walkPaths.dest));
                 FinishSubdirectory(options, walkPaths.dest, pending);
               });

  if (twoWay) {
    ForEachEntry(options, Side::kDest, kMaskFilesAndDirs, sourceLength, destLength,
                 destRead, [&](const FindRecord& record) {
                   if (!(record.attrib & kAttrDirectory)) return;
                   if (TouchesOtherRoot()) return;
                   walkPaths.reverse = true;
                   if (!SettleCaseNames(options, folding, true, true, sourceLength, destLength))
                     return;
                   SyncSubdirectory(options, walkPaths.dest, walkPaths.source);
                 });
  }
}

}  // namespace

void SyncDirectory(const SyncOptions* options, const char* sourceDir, const char* destDir,
                   const char* namePattern, const char* extPattern) {
  // A command file's next command starts no walk after a stop request.
  StopIfRequested(options);
  if (!CopyText(walkPaths.pattern, sizeof walkPaths.pattern, namePattern) ||
      !AppendText(walkPaths.pattern, sizeof walkPaths.pattern, extPattern))
    return;
  CopyText(walkPaths.source, kPathCapacity, sourceDir);
  CopyText(walkPaths.dest, kPathCapacity, destDir);
  CopyText(walkPaths.sourceRoot, kPathCapacity, sourceDir);
  CopyText(walkPaths.destRoot, kPathCapacity, destDir);
  BeginWalk(walkPaths.destRoot, options->bidirectional ? walkPaths.sourceRoot : nullptr);
  SyncLevel(options, TextLength(walkPaths.source), TextLength(walkPaths.dest));
  EndStartedCopies(options);
  // Copies that ended after their pass count for the run.
  Counter copied, deleted;
  TakePassCounts(&copied, &deleted);
  EndWalk();
}
