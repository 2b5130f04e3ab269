// Case folding of host directories, found by probing: the casefold inode flag
// where the file system keeps one (and, where it does, a parent that does not
// fold), else an entry looked up with its letters in the other case, else the
// directory's own name in its parent, else the parent itself. Nothing is made
// to probe: the directory may be one that is only read. The file-system type
// decides only where nothing else can: FUSE and network file systems fold or
// not whatever they are called.
#include "platform/host/case_folding.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

#include "platform/dos_rules.h"
#include "platform/host/fs_kinds.h"
#include "platform/host/host.h"

#ifndef FS_CASEFOLD_FL
#define FS_CASEFOLD_FL 0x40000000
#endif

namespace {

struct FoldSlot {
  dev_t device;
  ino_t inode;
  uint64_t lastUse;  // 0: free
  int8_t folds;
};
// A walk asks for each directory pair once per level and for their parents
// over and over; the least recently used answer goes first.
constexpr int kFoldSlots = 64;
FoldSlot foldCache[kFoldSlots];
uint64_t foldClock = 0;

FoldSlot* FindSlot(dev_t device, ino_t inode) {
  for (FoldSlot& slot : foldCache)
    if (slot.lastUse != 0 && slot.device == device && slot.inode == inode) return &slot;
  return nullptr;
}

void Remember(const struct stat& info, int folds) {
  FoldSlot* slot = FindSlot(info.st_dev, info.st_ino);
  if (slot == nullptr) {
    slot = &foldCache[0];
    for (FoldSlot& other : foldCache)
      if (other.lastUse < slot->lastUse) slot = &other;
  }
  *slot = {info.st_dev, info.st_ino, ++foldClock, (int8_t)folds};
}

// `name` with its ASCII letters in the other case; false when it has none.
bool FlipCase(const char* name, std::string* flipped) {
  flipped->assign(name);
  bool letters = false;
  for (char& c : *flipped) {
    if (c >= 'a' && c <= 'z') {
      c = (char)(c - 'a' + 'A');
      letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = (char)(c - 'A' + 'a');
      letters = true;
    }
  }
  return letters;
}

// Whether the directory open as `fd` lists `name` byte for byte.
bool Lists(int fd, const char* name) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  alignas(8) char buffer[8192];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (strcmp(entry->d_name, name) == 0) return true;
    }
  }
}

// What the first entry with a letter tells: 1 when its other-case spelling
// finds the entry itself, 0 when it finds nothing or another listed entry;
// -1 when no entry tells.
int ProbeEntries(int fd) {
  alignas(8) char buffer[8192];
  std::string flipped;
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (IsDotEntry(name) || !FlipCase(name, &flipped)) continue;
      struct stat original, other;
      if (fstatat(fd, name, &original, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (fstatat(fd, flipped.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0;
        continue;
      }
      if (original.st_dev == other.st_dev && original.st_ino == other.st_ino &&
          (S_ISDIR(original.st_mode) || original.st_nlink == 1))
        return 1;
      // A second link, or a file system that numbers each spelling apart:
      // only a name of its own in the listing makes the spelling another entry.
      return Lists(fd, flipped.c_str()) ? 0 : 1;
    }
  }
}

// What the directory's own name, in the other case, finds in its parent.
int ProbeOwnName(const std::string& path, const struct stat& info) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string flipped;
  if (name.empty() || IsDotEntry(name.c_str()) || !FlipCase(name.c_str(), &flipped)) return -1;
  std::string other = slash == std::string::npos ? flipped : path.substr(0, slash + 1) + flipped;
  // A mount's root is named in another file system, which tells nothing of it.
  struct stat parent;
  if (stat((path + "/..").c_str(), &parent) != 0 || parent.st_dev != info.st_dev) return -1;
  struct stat found;
  if (stat(other.c_str(), &found) != 0) return errno == ENOENT ? 0 : -1;
  return found.st_dev == info.st_dev && found.st_ino == info.st_ino ? 1 : -1;
}

// Where no entry proves it: the file system's kind, where it tells; else
// folding, the safe side when collisions are looked for (a name made in
// another case over an existing one merges two files).
int FoldsByKind(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && hostfs::WaysOfKind((unsigned long)fs.f_type).keepsCase ? 0 : 1;
}

// Devices whose file system keeps no inode flags, learnt from the first
// refusal: a share answers the ioctl over the network, for every directory.
constexpr int kFlaglessSlots = 8;
dev_t flaglessDevices[kFlaglessSlots];
int flaglessCount = 0;
int flaglessNext = 0;

bool KnownFlagless(dev_t device) {
  for (int i = 0; i < flaglessCount; ++i)
    if (flaglessDevices[i] == device) return true;
  return false;
}

// Reads the flags of the directory open as `fd` on `device`; false where it
// keeps none or they cannot be read.
bool ReadFlags(int fd, dev_t device, int* flags) {
  if (KnownFlagless(device)) return false;
  if (ioctl(fd, FS_IOC_GETFLAGS, flags) == 0) return true;
  if (errno == ENOTTY || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
    flaglessDevices[flaglessNext] = device;
    flaglessNext = (flaglessNext + 1) % kFlaglessSlots;
    if (flaglessCount < kFlaglessSlots) ++flaglessCount;
  }
  return false;
}

int ProbeDirectory(const std::string& path, const struct stat& info, int depth) {
  int folds = KnownFolding(info.st_dev, info.st_ino);
  if (folds >= 0) return folds;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    int flags = 0;
    const bool flagsRead = ReadFlags(fd, info.st_dev, &flags);
    if (flagsRead && (flags & FS_CASEFOLD_FL) != 0) {
      folds = 1;
    } else if (flagsRead) {
      // Where the flag is kept, a directory folds by it alone or with all of
      // its file system: below a parent there that does not fold, this one
      // does not either.
      struct stat parent;
      if (fstatat(fd, "..", &parent, 0) == 0 && parent.st_dev == info.st_dev &&
          KnownFolding(parent.st_dev, parent.st_ino) == 0)
        folds = 0;
    }
    if (folds < 0) folds = ProbeEntries(fd);
    close(fd);
  }
  if (folds < 0 && depth == 0) folds = ProbeOwnName(path, info);
  if (folds < 0 && depth < 32) {
    // An empty directory, or one of names without letters: its parent on the
    // same file system tells.
    std::string parentPath = path + "/..";
    struct stat parent;
    if (stat(parentPath.c_str(), &parent) == 0 && parent.st_dev == info.st_dev &&
        parent.st_ino != info.st_ino)
      folds = ProbeDirectory(parentPath, parent, depth + 1);
  }
  if (folds < 0) folds = FoldsByKind(path);
  Remember(info, folds);
  return folds;
}

}  // namespace

int KnownFolding(dev_t device, ino_t inode) {
  FoldSlot* slot = FindSlot(device, inode);
  if (slot == nullptr) return -1;
  slot->lastUse = ++foldClock;
  return slot->folds;
}

void InheritFolding(dev_t parentDevice, ino_t parentInode, const struct stat& made) {
  const int folds = KnownFolding(parentDevice, parentInode);
  if (folds >= 0 && made.st_dev == parentDevice && S_ISDIR(made.st_mode)) Remember(made, folds);
}

int HostFoldsCase(const char* dosPath) {
  char text[kPathCapacity];
  if (!TranslatePath(dosPath, text, sizeof text)) return 0;
  std::string path = text;
  for (int up = 0; up < 256; ++up) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? ProbeDirectory(path, info, 0) : 0;
    if (errno != ENOENT) return 0;
    // Not there yet: it would be made in the nearest directory that is.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
      if (path == ".") return 0;
      path = ".";
    } else {
      path.resize(slash == 0 ? 1 : slash);
    }
  }
  return 0;
}
