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

// Whether the run may start anything apart now: what is shown of a copy as
// it goes, and the lines of a verbose run, keep each action in its place.
bool MayStartApart(const Walk* walk) {
  const SyncOptions* options = walk->options;
  return !options->listOnly && !options->verbose && !(ProgressShown() && !options->quiet) &&
         !walk->started.ending;
}

// Room for one more with paths of these lengths, after ending those started
// when there is none.
bool MakeRoomFor(Walk* walk, size_t fromLength, size_t toLength) {
  if (!HasRoomFor(walk->started, fromLength, toLength)) EndStartedCopies(walk);
  return HasRoomFor(walk->started, fromLength, toLength);
}

StartedCopy* KeepStarted(StartedCopies* started, int ticket, ApartKind kind, const char* fromPath,
                         size_t fromLength, const char* toPath, size_t toLength) {
  StartedCopy& copy = started->copies[started->count++];
  copy.ticket = ticket;
  copy.kind = kind;
  copy.fromAt = KeepText(started, fromPath, fromLength);
  copy.toAt = KeepText(started, toPath, toLength);
  copy.size = 0;
  copy.seconds = 0;
  copy.reverse = false;
  return &copy;
}

}  // namespace

bool CopyApart(Walk* walk, bool reverse, const char* fromPath, const char* toPath, FileSize size,
               int64_t seconds, ApartKind kind) {
  if constexpr (!kCopiesApart) return false;
  if (!MayStartApart(walk)) return false;
  const size_t fromLength = TextLength(fromPath);
  const size_t toLength = TextLength(toPath);
  if (!MakeRoomFor(walk, fromLength, toLength)) return false;
  const int ticket = kind == ApartKind::kReplacement ? StartReplacement(fromPath, toPath, size)
                                                     : StartCopy(fromPath, toPath, size);
  if (ticket < 0) return false;
  StartedCopy* copy = KeepStarted(&walk->started, ticket, kind, fromPath, fromLength, toPath, toLength);
  copy->size = size;
  copy->seconds = seconds;
  copy->reverse = reverse;
  return true;
}

bool DeleteApart(Walk* walk, const char* path) {
  if constexpr (!kCopiesApart) return false;
  if (!MayStartApart(walk)) return false;
  const size_t length = TextLength(path);
  if (!MakeRoomFor(walk, length, 0)) return false;
  const int ticket = StartDeletion(path);
  if (ticket < 0) return false;
  KeepStarted(&walk->started, ticket, ApartKind::kDeletion, path, length, "", 0);
  return true;
}


namespace {

// What one that ended done counts for.
void CountDone(const StartedCopy& copy) {
  if (copy.kind == ApartKind::kDeletion)
    ++runCounters.passFilesDeleted;
  else
    ++runCounters.passFilesCopied;
}

}  // namespace

void EndStartedCopies(Walk* walk) {
  if constexpr (!kCopiesApart) return;
  StartedCopies& started = walk->started;
  if (started.ending || started.count == 0) return;
  // Whatever these lead to (an error, a copy at once) starts no other and
  // ends none of those still waiting.
  started.ending = true;
  for (size_t i = 0; i < started.count; ++i) {
    const StartedCopy& copy = started.copies[i];
    started.ended = i + 1;
    if (EndCopy(copy.ticket) == 1) {
      CountDone(copy);
      continue;
    }
    // Left undone, with nothing changed: a deletion, decided on a fresh
    // look-up, is made here; a copy is judged again, on the side it was
    // found, with a fresh look at the target, and copied here.
    if (copy.kind == ApartKind::kDeletion)
      DeleteAtOnce(walk->options, started.text + copy.fromAt);
    else
      JudgeFileAfresh(walk, copy.reverse, started.text + copy.fromAt, started.text + copy.toAt,
                      copy.size, copy.seconds);
  }
  ForgetStartedCopies(&started);
}

void EndStartedCopiesUnlessDeletions(Walk* walk) {
  if constexpr (!kCopiesApart) return;
  const StartedCopies& started = walk->started;
  for (size_t i = 0; i < started.count; ++i)
    if (started.copies[i].kind != ApartKind::kDeletion) {
      EndStartedCopies(walk);
      return;
    }
}

void AbandonStartedCopies(Walk* walk) {
  if constexpr (!kCopiesApart) return;
  StartedCopies& started = walk->started;
  // One that EndStartedCopies was ending when the stop came was ended
  // there; the platform leaves undone those that had not begun.
  const size_t first = started.ending ? started.ended : 0;
  for (size_t i = first; i < started.count; ++i)
    if (EndCopy(started.copies[i].ticket) == 1) CountDone(started.copies[i]);
  ForgetStartedCopies(&started);
}
