#include "sync/paths.h"

#include "driver/driver.h"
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

void ReportPathTooLong(const SyncOptions* options, const char* path, const char* name, int fatal) {
  if (name != nullptr)
    ReportError(options, "Path %s\\%s is too long", fatal, path, name);
  else
    ReportError(options, "Path %s is too long", fatal, path, nullptr);
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
