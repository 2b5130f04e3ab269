// Copies one file's data, stamp and attributes. The data goes into a
// temporary file beside the target, which takes the target's place only when
// complete, so no failed or interrupted copy leaves a partial target.
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sync/walk.h"

namespace {

void DiscardTemp(const char* tempPath) {
  SetAttributeBits(tempPath, 0);
  DeleteFile(tempPath);
}

// A copy's failure, reported once its temporary file is gone: the run goes
// on from a disk as a failed copy leaves it, whatever the report leads to
// (copies that run apart end there, and a full disk would refuse them room).
struct CopyFailure {
  ErrorMessage message;
  const char* text1;
  const char* text2;
  char reason[kReasonCapacity];
};

// Right after the failed call, before anything else reaches the platform.
bool Fail(CopyFailure* failure, ErrorMessage message, const char* text1, const char* text2 = nullptr) {
  failure->message = message;
  failure->text1 = text1;
  failure->text2 = text2;
  const char* reason = FailureReason();
  if (reason == nullptr || !CopyText(failure->reason, sizeof failure->reason, reason))
    failure->reason[0] = '\0';
  return false;
}

}  // namespace

CopyResult CopyFile(Walk* walk, const char* fromPath, const char* toPath, FileSize size,
                    bool targetAbsent) {
  const SyncOptions* options = walk->options;
  if (options->listOnly) {
    ++runCounters.passFilesCopied;
    return CopyResult::kCopied;
  }
  // A copy made at once comes after those begun before it, which may need
  // the room that it would take.
  EndStartedCopies(walk);
  // Copies judged again as those end begin none after a stop request.
  StopIfRequested(options);
  if (FollowsLink(fromPath) == 0) {
    ReportError(options, ErrorMessage::kLinkOfAnotherUser, fromPath);
    return CopyResult::kFailed;
  }
  FileHandle from = OpenFile(fromPath);
  if (from == kNoHandle) {
    ReportFailure(options, ErrorMessage::kOpeningSource, fromPath);
    return CopyResult::kFailed;
  }
  char tempPath[kTempPathCapacity];
  FileHandle to = CreateTempFile(toPath, from, tempPath, sizeof tempPath);
  if (to == kNoHandle) {
    ReportFailure(options, ErrorMessage::kOpeningDestination, toPath);
    CloseFile(from);
    return CopyResult::kFailed;
  }
  CopyFailure failure;
  // Under /Q nothing shows, progress neither.
  bool progress = ProgressShown() && !options->quiet;
  if (progress) ProgressCopy(0, size);
  bool done =
      CopyData(from, to, copyBuffer.bytes, copyBuffer.size, progress, size) == 0 ||
      Fail(&failure, ErrorMessage::kCopying, fromPath, toPath);
  if (progress) ProgressCopyDone();
  if (done) {
    // Set on the open handle, so that closing it cannot change the stamp.
    FileStamp stamp;
    done = (GetFileStamp(from, &stamp) == 0 && SetFileStamp(to, &stamp) == 0) ||
           Fail(&failure, ErrorMessage::kSettingFileTime, toPath);
  }
  if (done) {
    // Read-only comes last, after the data and the stamp are on the file. A
    // write fault is data that did not all reach the file after all.
    const int finished = FinishCopy(from, fromPath, to, tempPath);
    done = finished == 0 || (finished == kErrorWriteFault
                                 ? Fail(&failure, ErrorMessage::kCopying, fromPath, toPath)
                                 : Fail(&failure, ErrorMessage::kSettingFileAttributes, toPath));
  } else {
    CloseFile(to);
    CloseFile(from);
  }
  if (done) {
    const int placed = targetAbsent ? PlaceNewFile(tempPath, toPath) : ReplaceFile(tempPath, toPath);
    if (placed == kErrorFileExists && targetAbsent) {
      DiscardTemp(tempPath);
      return CopyResult::kTargetTaken;
    }
    if (placed == kErrorLinkLeadsNowhere) {
      // Neither there nor free: judged afresh it would look absent again.
      DiscardTemp(tempPath);
      ReportError(options, ErrorMessage::kLinkLeadsNowhere, toPath);
      return CopyResult::kFailed;
    }
    done = placed == 0 || (placed == kErrorWriteFault
                               ? Fail(&failure, ErrorMessage::kCopying, fromPath, toPath)
                               : Fail(&failure, ErrorMessage::kOpeningDestination, toPath));
  }
  if (!done) {
    DiscardTemp(tempPath);
    // A copy abandoned at a stop request is no failure to report.
    StopIfRequested(options);
    ReportFailureBecause(options, failure.message, failure.reason, failure.text1, failure.text2);
    return CopyResult::kFailed;
  }
  ++runCounters.passFilesCopied;
  return CopyResult::kCopied;
}

// ---- Copies that run apart from the walk

namespace {

// Room for one more copy and its two paths.
bool HasRoomFor(const StartedCopies& started, size_t fromLength, size_t toLength) {
  return started.count < kStartedCopyCapacity &&
         started.textUsed + fromLength + toLength + 2 <= kStartedCopyTextCapacity;
}

size_t KeepText(StartedCopies* started, const char* text, size_t length) {
  const size_t at = started->textUsed;
  CopyBytes(started->text + at, text, length + 1);
  started->textUsed += length + 1;
  return at;
}

void ForgetStartedCopies(StartedCopies* started) {
  started->count = 0;
  started->ended = 0;
  started->textUsed = 0;
  started->ending = false;
}

}  // namespace

bool CopyApart(Walk* walk, bool reverse, const char* fromPath, const char* toPath, FileSize size,
               int64_t seconds) {
  if constexpr (!kCopiesApart) return false;
  const SyncOptions* options = walk->options;
  StartedCopies& started = walk->started;
  // What is shown of a copy as it goes, and the lines of a verbose run, keep
  // each copy in its place.
  if (options->listOnly || options->verbose || (ProgressShown() && !options->quiet) || started.ending)
    return false;
  const size_t fromLength = TextLength(fromPath);
  const size_t toLength = TextLength(toPath);
  if (!HasRoomFor(started, fromLength, toLength)) EndStartedCopies(walk);
  if (!HasRoomFor(started, fromLength, toLength)) return false;
  const int ticket = StartCopy(fromPath, toPath, size);
  if (ticket < 0) return false;
  StartedCopy& copy = started.copies[started.count++];
  copy.ticket = ticket;
  copy.fromAt = KeepText(&started, fromPath, fromLength);
  copy.toAt = KeepText(&started, toPath, toLength);
  copy.size = size;
  copy.seconds = seconds;
  copy.reverse = reverse;
  return true;
}

void EndStartedCopies(Walk* walk) {
  if constexpr (!kCopiesApart) return;
  StartedCopies& started = walk->started;
  if (started.ending || started.count == 0) return;
  // Whatever these copies lead to (an error, a copy at once) starts no other
  // and ends none of those still waiting.
  started.ending = true;
  for (size_t i = 0; i < started.count; ++i) {
    const StartedCopy& copy = started.copies[i];
    started.ended = i + 1;
    if (EndCopy(copy.ticket) == 1) {
      ++runCounters.passFilesCopied;
      continue;
    }
    // Left undone, with nothing of it on the disk: judged again, on the side
    // it was found, with a fresh look at the target, and copied here.
    JudgeFileAfresh(walk, copy.reverse, started.text + copy.fromAt, started.text + copy.toAt,
                    copy.size, copy.seconds);
  }
  ForgetStartedCopies(&started);
}

void AbandonStartedCopies(Walk* walk) {
  if constexpr (!kCopiesApart) return;
  StartedCopies& started = walk->started;
  // A copy that EndStartedCopies was ending when the stop came was ended
  // there; the platform leaves undone those that had not begun.
  const size_t first = started.ending ? started.ended : 0;
  for (size_t i = first; i < started.count; ++i)
    if (EndCopy(started.copies[i].ticket) == 1) ++runCounters.passFilesCopied;
  ForgetStartedCopies(&started);
}
