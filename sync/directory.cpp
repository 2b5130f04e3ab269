// The directory pass: files one way and, with /D or /E, the other way, then
// the subdirectories, descending depth first under /S.
#include "platform/console.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sync/case_names.h"
#include "sync/paths.h"
#include "sync/sync.h"
#include "sync/walk.h"

Walk* walkUnderway;

bool BuildSearch(Walk* walk, const char* directory, const char* pattern) {
  return CopyText(walk->search, kPathCapacity, directory) &&
         AppendText(walk->search, kPathCapacity, "\\") &&
         AppendText(walk->search, kPathCapacity, pattern);
}

namespace {

// The run's one walk, passed down by pointer. Static, not on the stack: its
// paths alone take 600 bytes on DOS, where one 64 KB segment holds the data,
// the heap and the stack, and the 12 KB stack must carry every level of a
// deep tree inside nested command files; the host's copies apart keep
// 256 KB of paths.
Walk theWalk;

enum class Side { kSource, kDest };

struct PassCounts {
  Counter copiedForward, deletedForward, copiedReverse, deletedReverse;
};

char* SidePath(Walk* walk, Side side) { return side == Side::kSource ? walk->source : walk->dest; }

// Runs `visit` for every entry of the `side` directory that matches the
// pattern and `mask`, with both working paths extended by the entry's name.
// A directory's files pass and its subdirectory pass meet the same files, so
// a name that cannot be visited is reported by the pass of its kind alone.
// False when the directory could not be read; `reportRead` says whether that
// is reported here.
template <typename Visit>
bool ForEachEntry(Walk* walk, Side side, uint16_t mask, size_t sourceLength, size_t destLength,
                  bool reportRead, Visit visit) {
  const SyncOptions* options = walk->options;
  char* searched = SidePath(walk, side);
  if (!BuildSearch(walk, searched, walk->pattern)) {
    ReportPathTooLong(options, searched, walk->pattern);
    return true;
  }
  const bool directoryPass = (mask & kAttrDirectory) != 0;
  const int found = ForEachFound(walk, mask, [&, walk](const FindRecord& record) {
    const bool ofThisPass = directoryPass == ((record.attrib & kAttrDirectory) != 0);
    if (record.unaddressable) {
      if (ofThisPass) ReportError(options, ErrorMessage::kBackslashInName, record.name, searched);
      return;
    }
    if (directoryPass && IsDotEntry(record.name)) return;
    const bool sourceFits = JoinPath(walk->source, sourceLength, record.name);
    if (!sourceFits || !JoinPath(walk->dest, destLength, record.name)) {
      walk->source[sourceLength] = '\0';
      walk->dest[destLength] = '\0';
      if (ofThisPass)
        ReportPathTooLong(options, sourceFits ? walk->dest : walk->source, record.name);
      return;
    }
    visit(record);
    walk->source[sourceLength] = '\0';
    walk->dest[destLength] = '\0';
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
void ShowStrays(Walk* walk, Side side, bool linksToo) {
  const char* searched = SidePath(walk, side);
  if (!BuildSearch(walk, searched, walk->pattern)) return;
  char path[kPathCapacity];
  FindRecord record = {};
  for (int found = FindStrays(walk->search, &record); found == 0; found = FindNext(&record)) {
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

void WriteHeader(const Walk* walk) {
  const SyncOptions* options = walk->options;
  const char mode = " PNO"[(int)options->preserve];
  const char deletion = options->deleteExtra ? '%' : '+';
  ReportHeader(options->bidirectional ? ReportLayout::kHeaderTwoWay : ReportLayout::kHeaderOneWay,
               walk->source, deletion, mode, walk->dest);
}

void WriteStatistics(const Walk* walk, const PassCounts& counts) {
  const SyncOptions* options = walk->options;
  ReportCount(ReportLayout::kCountCopied, counts.copiedForward, walk->source, walk->dest);
  if (options->deleteExtra)
    ReportCount(ReportLayout::kCountDeletedInDest, counts.deletedReverse, "", walk->dest);
  if (options->bidirectional)
    ReportCount(ReportLayout::kCountCopiedBack, counts.copiedReverse, walk->source, walk->dest);
  if (options->deleteExtra && options->bidirectional)
    ReportCount(ReportLayout::kCountDeletedInSource, counts.deletedForward, walk->source, "");
  ConsoleWrite("\n\r");
}

// A pair in which either side is the other tree's root is left alone: a
// mirror into its own subdirectory must end, and must not delete its source.
bool TouchesOtherRoot(const Walk* walk) {
  return SamePath(walk->source, walk->destRoot) != 0 || SamePath(walk->dest, walk->sourceRoot) != 0;
}

// Descending follows a link on the side that is only read; a side that is
// written is never entered through a link, and no walk re-enters a directory
// it is already inside.
bool MayDescend(const Walk* walk) {
  const SyncOptions* options = walk->options;
  uint16_t source = ProbePath(walk->source);
  uint16_t dest = ProbePath(walk->dest);
  const char* link = nullptr;
  if (dest & kPathIsLink)
    link = walk->dest;
  else if (options->bidirectional && (source & kPathIsLink))
    link = walk->source;
  if (link != nullptr) {
    // What lies behind it stays as it is: say so, so a mirror is not taken
    // for complete.
    ReportError(options, ErrorMessage::kDirectoryIsLink, link);
    return false;
  }
  if ((source & kPathIsLink) && FollowsLink(walk->source) == 0) {
    ReportError(options, ErrorMessage::kLinkOfAnotherUser, walk->source);
    return false;
  }
  return ((source | dest) & kPathIsLoop) == 0;
}

void SyncLevel(Walk* walk, size_t sourceLength, size_t destLength) {
  const SyncOptions* options = walk->options;
  if (options->listOnly || options->verbose) WriteHeader(walk);
  const CaseFolding folding = ProbeCaseFolding(walk);

  PassCounts counts = {};
  const bool sourceRead =
      ForEachEntry(walk, Side::kSource, kMaskAllFiles, sourceLength, destLength, true,
                   [&, walk](const FindRecord& record) {
                     if (!SettleCaseNames(walk, folding, false, false, sourceLength, destLength))
                       return;
                     SyncFile(walk, false, walk->source, walk->dest, record);
                   });
  TakePassCounts(&counts.copiedForward, &counts.deletedForward);

  const bool twoWay = options->deleteExtra || options->bidirectional;
  if (options->verbose) {
    ShowStrays(walk, Side::kSource, !options->bidirectional);
    if (!twoWay) ShowStrays(walk, Side::kDest, false);
  }
  bool destRead = true;
  if (twoWay) {
    // It reads the directory that the forward pass copies into; and the
    // copies of a level end before the next level's begin, so that on a full
    // disk a copy that never fits is no longer taking room beside them.
    EndStartedCopies(walk);
    destRead = ForEachEntry(walk, Side::kDest, kMaskAllFiles, sourceLength, destLength, true,
                            [&, walk](const FindRecord& record) {
                              if (!SettleCaseNames(walk, folding, true, false, sourceLength,
                                                   destLength))
                                return;
                              SyncFile(walk, true, walk->dest, walk->source, record);
                            });
    // The subdirectory passes read what it copied into; deletions of files
    // they pass by may go on meanwhile.
    if (kCopiesApart) EndStartedCopiesUnlessDeletions(walk);
    TakePassCounts(&counts.copiedReverse, &counts.deletedReverse);
    if (options->verbose) ShowStrays(walk, Side::kDest, false);
  }

  if (options->listOnly || options->verbose) WriteStatistics(walk, counts);

  // A directory that its files pass could not read is one error, not two.
  ForEachEntry(walk, Side::kSource, kMaskFilesAndDirs, sourceLength, destLength, sourceRead,
               [&, walk](const FindRecord& record) {
                 if (!(record.attrib & kAttrDirectory)) return;
                 if (TouchesOtherRoot(walk)) return;
                 if (!SettleCaseNames(walk, folding, false, true, sourceLength, destLength))
                   return;
                 walk->pending.held = 0;
                 const SubdirectoryResult result =
                     SyncSubdirectory(walk, false, walk->source, walk->dest);
                 // The descent uses the pending record for its own directories.
                 const PendingAttributes pending = walk->pending;
                 walk->pending.held = 0;
                 if (result == SubdirectoryResult::kMayDescend && options->recurse &&
                     MayDescend(walk))
                   SyncLevel(walk, TextLength(walk->source), TextLength(walk->dest));
                 FinishSubdirectory(walk, walk->dest, pending);
               });

  if (twoWay) {
    ForEachEntry(walk, Side::kDest, kMaskFilesAndDirs, sourceLength, destLength, destRead,
                 [&, walk](const FindRecord& record) {
                   if (!(record.attrib & kAttrDirectory)) return;
                   if (TouchesOtherRoot(walk)) return;
                   if (!SettleCaseNames(walk, folding, true, true, sourceLength, destLength))
                     return;
                   SyncSubdirectory(walk, true, walk->dest, walk->source);
                 });
  }
}

}  // namespace

void SyncDirectory(const SyncOptions* options, const char* sourceDir, const char* destDir,
                   const char* namePattern, const char* extPattern) {
  // A command file's next command starts no walk after a stop request.
  StopIfRequested(options);
  Walk* walk = &theWalk;
  if (!CopyText(walk->pattern, sizeof walk->pattern, namePattern) ||
      !AppendText(walk->pattern, sizeof walk->pattern, extPattern))
    return;
  walk->options = options;
  CopyText(walk->source, kPathCapacity, sourceDir);
  CopyText(walk->dest, kPathCapacity, destDir);
  CopyText(walk->sourceRoot, kPathCapacity, sourceDir);
  CopyText(walk->destRoot, kPathCapacity, destDir);
  walkUnderway = walk;
  BeginWalk(walk->destRoot, options->bidirectional ? walk->sourceRoot : nullptr, options->recurse);
  SyncLevel(walk, TextLength(walk->source), TextLength(walk->dest));
  EndStartedCopies(walk);
  // Copies that ended after their pass count for the run.
  Counter copied, deleted;
  TakePassCounts(&copied, &deleted);
  EndWalk();
  walkUnderway = nullptr;
}
