// The service tables in use; the host, the DOS build or a test installs them.
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"

const FileServices* fileServices = nullptr;
const SystemServices* systemServices = nullptr;
const ConsoleDevice* consoleDevice = nullptr;
const ProgressDisplay* progressDisplay = nullptr;

int CopyByReadAndWrite(FileHandle from, FileHandle to, void* buffer, size_t size, int progress,
                       FileSize total) {
  FileSize copied = 0;
  int end;
  while ((end = AtEndOfFile(from)) == 0) {
    // A stop request abandons the copy between blocks.
    if (StopRequested()) return 1;
    size_t read = 0;
    if (ReadFile(from, buffer, size, &read) != 0) return 1;
    if (read == 0) break;  // the file became shorter since it was opened
    size_t written = 0;
    if (WriteFile(to, buffer, read, &written) != 0 || written != read) return 1;
    copied += read;
    if (progress) ProgressCopy(copied, total);
  }
  // A failing end test is no end: the data may not all be there.
  return end > 0 ? 0 : 1;
}

int ReadStatusAfresh(const char* path, FileStatus* status) { return ReadStatus(path, status); }

void BeginWalkKeepingNothing(const char*, const char*, bool) {}
void EndWalkKeepingNothing() {}

int RemoveFileByClearing(const char* path) {
  if (!(ProbePath(path) & kPathIsLink)) SetAttributeBits(path, 0);
  return DeleteFile(path);
}

int FinishCopyByPaths(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath) {
  CloseFile(to);
  CloseFile(from);
  // What the host keeps beside the bits goes first, so that setting them
  // changes only them.
  FileAttributes attributes;
  return CarryMetadata(fromPath, tempPath) == 0 && GetAttributes(fromPath, &attributes) == 0 &&
                 SetAttributes(tempPath, &attributes) == 0
             ? 0
             : 1;
}

int PlaceNewFileByReplacing(const char* tempPath, const char* targetPath) {
  return ReplaceFile(tempPath, targetPath);
}
