// Copies one file's data, stamp and attributes. The data goes into a
// temporary file beside the target, which takes the target's place only when
// complete, so no failed or interrupted copy leaves a partial target.
#include "platform/console.h"
#include "platform/files.h"
#include "sync/sync.h"

namespace {

// The data through the one copy buffer; false after a failed read or write.
// `total` is the size for the progress display, when `progress` is set.
bool CopyData(FileHandle from, FileHandle to, bool progress, FileSize total) {
  FileSize copied = 0;
  int end;
  while ((end = AtEndOfFile(from)) == 0) {
    size_t read = 0;
    if (ReadFile(from, copyBuffer.bytes, copyBuffer.size, &read) != 0) return false;
    if (read == 0) break;  // the file became shorter since it was opened
    size_t written = 0;
    if (WriteFile(to, copyBuffer.bytes, read, &written) != 0 || written != read) return false;
    copied += read;
    if (progress) ProgressCopy(copied, total);
  }
  // A failing end test is no end: the data may not all be there.
  return end > 0;
}

void DiscardTemp(const char* tempPath) {
  SetAttributeBits(tempPath, 0);
  DeleteFile(tempPath);
}

}  // namespace

void CopyFile(const SyncOptions* options, const char* fromPath, const char* toPath) {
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
  FileHandle to = CreateTempFile(toPath, tempPath, sizeof tempPath);
  if (to == kNoHandle) {
    ReportFailure(options, ErrorMessage::kOpeningDestination, toPath);
    CloseFile(from);
    return;
  }

  // Under /Q nothing shows, progress neither.
  bool progress = ProgressShown() && !options->quiet;
  FileStatus status = {};
  if (progress && ReadStatus(fromPath, &status) != 0) status.size = 0;
  if (progress) ProgressCopy(0, status.size);
  bool done = CopyData(from, to, progress, status.size);
  if (progress) ProgressCopyDone();
  if (!done) ReportFailure(options, ErrorMessage::kCopying, fromPath, toPath);
  if (done) {
    // Set on the open handle, so that closing it cannot change the stamp.
    FileStamp stamp;
    done = GetFileStamp(from, &stamp) == 0 && SetFileStamp(to, &stamp) == 0;
    if (!done) ReportFailure(options, ErrorMessage::kSettingFileTime, toPath);
  }
  CloseFile(to);
  CloseFile(from);
  if (done) {
    // Read-only comes last, after the data and the stamp are on the file;
    // what the host keeps beside the bits goes first, so that setting them
    // changes only them.
    FileAttributes attributes;
    done = CarryMetadata(fromPath, tempPath) == 0 && GetAttributes(fromPath, &attributes) == 0 &&
           SetAttributes(tempPath, &attributes) == 0;
    if (!done) ReportFailure(options, ErrorMessage::kSettingFileAttributes, toPath);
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
