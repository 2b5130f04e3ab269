// The decision for one file found by a pass and its namesake on the other
// side: copy one way, delete the found file, or nothing.
#include "platform/files.h"
#include "sync/walk.h"

namespace {

void RemoveFoundFile(const SyncOptions* options, const char* path) {
  // Read-only, hidden and system files go too; a link's target is outside
  // the trees and keeps its attributes.
  if (RemoveFile(path) != 0) {
    ReportFailure(options, ErrorMessage::kDeletingFile, path);
    return;
  }
  ++runCounters.passFilesDeleted;
}

void DeleteFoundFile(Walk* walk, bool reverse, const char* foundPath) {
  const SyncOptions* options = walk->options;
  // A tree named by a file is that file: it is left alone, as a pair that
  // is the other tree's root is.
  const char* otherRoot = reverse ? walk->sourceRoot : walk->destRoot;
  if (HoldsPath(foundPath, otherRoot)) return;
  if (options->listOnly) {
    ++runCounters.passFilesDeleted;
    return;
  }
  if (kCopiesApart && DeleteApart(walk, foundPath)) return;
  RemoveFoundFile(options, foundPath);
}

}  // namespace

void DeleteAtOnce(const SyncOptions* options, const char* path) { RemoveFoundFile(options, path); }

namespace {

// The decision for the pair. `afresh`: the namesake is looked up, whatever
// the walk's listing says; `retries`: how often it was so far.
// How often a pair whose target name was taken meanwhile is judged afresh.
constexpr int kFreshLooks = 2;

void JudgeFile(Walk* walk, bool reverse, const char* foundPath, const char* counterpartPath,
               FileSize foundSize, int64_t foundSeconds, bool afresh, int retries = 0) {
  const SyncOptions* options = walk->options;
  FileStatus counterpart;
  // Where an absent namesake means a copy, the walk's listing may answer
  // for the absence: the copy's placement meets a name made meanwhile, which
  // is then judged here afresh. Where it means a deletion, the namesake is
  // looked up.
  const bool absenceDeletes = options->deleteExtra && (reverse || options->bidirectional);
  const int counterpartResult = absenceDeletes || afresh ? ReadStatus(counterpartPath, &counterpart)
                                                         : ReadStatusAsListed(counterpartPath, &counterpart);
  if (counterpartResult != 0 && !IsAbsence(counterpartResult)) {
    // A namesake that cannot be read is not a missing one: taking it for
    // missing would copy over it or delete the found file.
    ReportFailure(options, ErrorMessage::kReading, counterpartPath);
    return;
  }
  const bool exists = counterpartResult == 0;
  const bool verbose = options->verbose;

  if (exists) {
    if (options->neverOverwrite) return;
    if (reverse && !options->bidirectional) return;  // the forward pass had the pair
    int64_t age = foundSeconds - counterpart.seconds;
    if (age == 0 && foundSize != counterpart.size) age = 1;  // same stamp, other size: newer
    if (age == 0) return;
    ReportLayout line;
    bool toStandardOutput = false;
    if (options->preserve == Preserve::kAll) {
      line = ReportLayout::kCopyAll;
    } else if (options->preserve == Preserve::kNewest && age > 0) {
      line = reverse ? ReportLayout::kCopyNewestBack : ReportLayout::kCopyNewest;
    } else if (options->preserve == Preserve::kOldest && age < 0) {
      line = reverse ? ReportLayout::kCopyOldestBack : ReportLayout::kCopyOldest;
      // DOS quirk kept: this one line goes to standard output.
      toStandardOutput = reverse;
    } else {
      return;
    }
    if (verbose) {
      const char* left = reverse ? counterpartPath : foundPath;
      const char* right = reverse ? foundPath : counterpartPath;
      if (toStandardOutput)
        ReportActionToStandardOutput(line, left, right);
      else
        ReportAction(line, left, right);
    }
    // A replacement that the walk's first look sent may run apart from it;
    // one judged afresh goes at once.
    if (kCopiesApart && !afresh &&
        CopyApart(walk, reverse, foundPath, counterpartPath, foundSize, foundSeconds, ApartKind::kReplacement))
      return;
    CopyFile(walk, foundPath, counterpartPath, foundSize, false);
    return;
  }

  if (!reverse && options->deleteExtra && options->bidirectional) {
    if (verbose) ReportAction(ReportLayout::kDeleteInSource, foundPath, "");
    DeleteFoundFile(walk, reverse, foundPath);
    return;
  }
  if (reverse && options->deleteExtra) {
    if (verbose) ReportAction(ReportLayout::kDeleteInDest, "", foundPath);
    DeleteFoundFile(walk, reverse, foundPath);
    return;
  }
  if (options->updateOnly) return;
  if (verbose) {
    if (reverse)
      ReportAction(ReportLayout::kCopyBack, counterpartPath, foundPath);
    else
      ReportAction(ReportLayout::kCopy, foundPath, counterpartPath);
  }
  // A copy that the listing's word sent may run apart from the walk; one
  // judged afresh goes at once.
  if (kCopiesApart && !afresh &&
      CopyApart(walk, reverse, foundPath, counterpartPath, foundSize, foundSeconds, ApartKind::kNewCopy))
    return;
  if (CopyFile(walk, foundPath, counterpartPath, foundSize, true) != CopyResult::kTargetTaken) return;
  // A name made meanwhile is judged as found; one that a fresh look-up still
  // finds absent is no file this decision can reach.
  if (retries < kFreshLooks)
    JudgeFile(walk, reverse, foundPath, counterpartPath, foundSize, foundSeconds, true, retries + 1);
  else
    ReportError(options, ErrorMessage::kOpeningDestination, counterpartPath);
}

}  // namespace

void SyncFile(Walk* walk, bool reverse, const char* foundPath, const char* counterpartPath,
              const FindRecord& found) {
  JudgeFile(walk, reverse, foundPath, counterpartPath, found.size, found.seconds, false);
}

void JudgeFileAfresh(Walk* walk, bool reverse, const char* foundPath, const char* counterpartPath,
                     FileSize foundSize, int64_t foundSeconds) {
  JudgeFile(walk, reverse, foundPath, counterpartPath, foundSize, foundSeconds, true);
}
