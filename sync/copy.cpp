// Copies one file's data, stamp and attributes. The data goes into a
// temporary file beside the target, which takes the target's place only when
// complete, so no failed or interrupted copy leaves a partial target.
#include "platform/console.h"
#include "platform/files.h"
#include "sync/sync.h"

namespace {

void DiscardTemp(const char* tempPath) {
  SetAttributeBits(tempPath, 0);
  DeleteFile(tempPath);
}

}  // namespace

void CopyFile(const SyncOptions* options, const char* fromPath, const char* toPath, FileSize size) {
  if (options->listOnly) {
    ++runCounters.passFilesCopied;
    return;
  }
  FileHandle from = OpenFile(fromPath);
  if (from == kNoHandle) {
    ReportFailure(options, ErrorMessage::kOpeningSource, fromPath);
    return;
  }
  char tempPath[kTempPathCapacity];
  FileHandle to = CreateTempFile(toPath, from, tempPath, sizeof tempPath);
  if (to == kNoHandle) {
    ReportFailure(options, ErrorMessage::kOpeningDestination, toPath);
    CloseFile(from);
    return;
  }

  // Under /Q nothing shows, progress neither.
  bool progress = ProgressShown() && !options->quiet;
  if (progress) ProgressCopy(0, size);
  bool done =
      CopyData(from, to, copyBuffer.bytes, copyBuffer.size, progress, size) == 0;
  if (progress) ProgressCopyDone();
  if (!done) ReportFailure(options, ErrorMessage::kCopying, fromPath, toPath);
  if (done) {
    // Set on the open handle, so that closing it cannot change the stamp.
    FileStamp stamp;
    done = GetFileStamp(from, &stamp) == 0 && SetFileStamp(to, &stamp) == 0;
    if (!done) ReportFailure(options, ErrorMessage::kSettingFileTime, toPath);
  }
  if (done) {
    // Read-only comes last, after the data and the stamp are on the file.
    done = FinishCopy(from, fromPath, to, tempPath) == 0;
    if (!done) ReportFailure(options, ErrorMessage::kSettingFileAttributes, toPath);
  } else {
    CloseFile(to);
    CloseFile(from);
  }
  if (done && ReplaceFile(tempPath, toPath) != 0) {
    ReportFailure(options, ErrorMessage::kOpeningDestination, toPath);
    done = false;
  }
  if (!done) {
    DiscardTemp(tempPath);
    return;
  }
  ++runCounters.passFilesCopied;
}
