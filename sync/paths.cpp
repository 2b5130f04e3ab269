#include "sync/paths.h"

#include "platform/system.h"
#include "platform/text.h"

bool IsDriveRootForm(const char* path) {
  return FindChar(path, ':') != nullptr && TextLength(path) < 4;
}

bool JoinPath(char* path, size_t length, const char* name) {
  size_t nameLength = TextLength(name);
  if (length + 1 + nameLength >= kPathCapacity) return false;
  path[length] = '\\';
  CopyBytes(path + length + 1, name, nameLength + 1);
  return true;
}

void ReportPathTooLong(const SyncOptions* options, const char* path, const char* name) {
  if (name != nullptr)
    ReportError(options, ErrorMessage::kJoinedPathTooLong, path, name);
  else
    ReportError(options, ErrorMessage::kPathTooLong, path);
}

void ReportFatalPathTooLong(const SyncOptions* options, const char* path, const char* name) {
  ReportPathTooLong(options, path, name);
  ExitProgram(1);
}

bool EntryExists(const char* path, uint16_t mask) {
  FindRecord record;
  if (FindFirst(path, mask, &record) != 0) return false;
  FindClose(&record);
  return true;
}

