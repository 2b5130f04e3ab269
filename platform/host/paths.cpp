// Drive letters and DOS-style paths on the Linux host. "Z:" is the host root,
// as in Wine; other letters hold nothing unless mapped. "\" and "/" both
// separate, and repeated separators collapse.
#include <string.h>

#include <string>

#include "platform/host/host.h"

namespace {

constexpr int kDriveCount = 26;
// Host directories of the mapped drives, without a trailing "/" (except "/").
std::string mappedDrives[kDriveCount];


int DriveIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// Appends `length` bytes; false when they would not fit with the zero.
bool Append(char* target, size_t* used, size_t capacity, const char* text, size_t length) {
  if (*used + length >= capacity) return false;
  memcpy(target + *used, text, length);
  *used += length;
  target[*used] = '\0';
  return true;
}

}  // namespace

bool MapDrive(char letter, const char* hostDirectory) {
  int drive = DriveIndex(letter);
  if (drive < 0 || drive == 'Z' - 'A') return false;
  if (hostDirectory == nullptr || hostDirectory[0] == '\0') {
    mappedDrives[drive].clear();
    return true;
  }
  size_t length = strlen(hostDirectory);
  while (length > 1 && hostDirectory[length - 1] == '/') --length;
  if (length >= kPathCapacity) return false;
  mappedDrives[drive].assign(hostDirectory, length);
  return true;
}

bool TranslatePath(const char* dosPath, char* hostPath, size_t capacity) {
  if (capacity == 0) return false;
  hostPath[0] = '\0';
  if (dosPath == nullptr || dosPath[0] == '\0') return false;

  size_t used = 0;
  const char* rest = dosPath;
  // A rooted path starts at "/" (drive Z, or a leading separator on the
  // current drive, which is the host's).
  bool rooted = IsPathSeparator(dosPath[0]);
  int drive = DriveIndex(dosPath[0]);
  if (drive >= 0 && dosPath[1] == ':') {
    rest = dosPath + 2;
    // No drive keeps a current directory of its own: "Z:foo" is "/foo".
    rooted = true;
    if (drive != 'Z' - 'A') {
      const std::string& root = mappedDrives[drive];
      if (root.empty()) return false;
      if (root != "/") {
        if (!Append(hostPath, &used, capacity, root.data(), root.size())) {
          hostPath[0] = '\0';
          return false;
        }
        rooted = false;
      }
    }
  }
  if (rooted && !Append(hostPath, &used, capacity, "/", 1)) {
    hostPath[0] = '\0';
    return false;
  }

  const char* cursor = rest;
  while (*cursor != '\0') {
    while (IsPathSeparator(*cursor)) ++cursor;
    if (*cursor == '\0') break;
    const char* end = cursor;
    while (*end != '\0' && !IsPathSeparator(*end)) ++end;
    bool needSeparator = used > 0 && hostPath[used - 1] != '/';
    if ((needSeparator && !Append(hostPath, &used, capacity, "/", 1)) ||
        !Append(hostPath, &used, capacity, cursor, (size_t)(end - cursor))) {
      hostPath[0] = '\0';
      return false;
    }
    cursor = end;
  }
  return used > 0;
}
