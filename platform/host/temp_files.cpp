// Copies' temporary files: made beside the target, unnamed where the file
// system allows, locked and marked while a run writes them, put in the
// target's place whole, and a dead run's found and removed.
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>

#include <set>

#include "platform/host/plain_files.h"

namespace hostfs {
namespace {

// A copy writes ".~synmir-" and 16 random hex digits and ".tmp" beside its
// target: short and of one length, so that every legal target has room for
// it. The name proves nothing, a user may make such a file too. What proves a
// run's file: while a run writes it, the run holds an flock on it (per open
// file, so threads of one process stay apart), and the file carries the
// extended attribute kTempMarkName holding the boot id of the kernel that
// made it. A lock held now means a live run. A marked file of this boot whose
// lock is free was left by a dead run: this kernel would see the lock of a
// live one, whatever PID namespace it ran in. A file without the mark and
// without a lock is a user's, listed and copied like any other.
constexpr char kTempPrefix[] = ".~synmir-";
constexpr size_t kTempDigits = 16;
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempNameLength = sizeof kTempPrefix - 1 + kTempDigits + sizeof kTempSuffix - 1;

}  // namespace

bool IsTempName(const char* name) {
  if (strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) return false;
  const char* digits = name + sizeof kTempPrefix - 1;
  for (size_t i = 0; i < kTempDigits; ++i)
    if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f'))) return false;
  return strcmp(digits + kTempDigits, kTempSuffix) == 0;
}

namespace {

// This kernel's boot id; empty when it cannot be read, and then no file is
// ever proven a dead run's.
const std::string& BootId() {
  static const std::string id = [] {
    std::string text;
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[64];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got <= 0) return text;
    text.assign(buffer, (size_t)got);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

// The mark of a temporary file of this boot named `name`. It names the file,
// so that a copy that took its target's name is no temporary file by it.
std::string TempMark(const char* name) { return BootId() + " " + name; }

}  // namespace

std::vector<OwnTemp> ownTemps;

OwnTemp* FindOwnTemp(const char* dosPath) {
  for (OwnTemp& own : ownTemps)
    if (own.dosPath == dosPath) return &own;
  return nullptr;
}

bool IsOwnTempHostPath(const char* hostPath) {
  for (const OwnTemp& own : ownTemps)
    if (!own.hostPath.empty() && own.hostPath == hostPath) return true;
  return false;
}

void ForgetOwnTemp(OwnTemp* own) {
  if (own->closed) close(own->fd);  // else the caller's close still comes
  if (own->directoryFd >= 0) close(own->directoryFd);
  ownTemps.erase(ownTemps.begin() + (own - ownTemps.data()));
}

TempKind ClassifyTemp(int directoryFd, const char* name, int* held) {
  *held = -1;
  for (const OwnTemp& own : ownTemps)
    if (own.name == name) return TempKind::kLive;
  int fd = openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return TempKind::kUser;
  TempKind kind = TempKind::kUser;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char mark[128];
    ssize_t length = fgetxattr(fd, kTempMarkName, mark, sizeof mark);
    if (length >= 0) {
      const std::string ours = TempMark(name);
      const bool thisBoot = !BootId().empty() && (size_t)length == ours.size() &&
                            memcmp(mark, ours.data(), ours.size()) == 0;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) kind = TempKind::kLive;
      else kind = thisBoot ? TempKind::kDead : TempKind::kForeign;
    } else if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
      // Locked but unmarked: one being made, or where no mark can be kept.
      kind = TempKind::kLive;
    }
  }
  if (kind == TempKind::kDead) *held = fd;
  else close(fd);
  return kind;
}

// The path through which a process reaches one of its descriptors.
void DescriptorPath(int fd, char* text, size_t capacity) { snprintf(text, capacity, "/proc/self/fd/%d", fd); }

// A temporary file that no host path reaches (it has no name yet, or its
// path is too long for one host call), as its descriptor's path.
bool TempByDescriptor(const char* dosPath, HostPath* host) {
  const OwnTemp* own = FindOwnTemp(dosPath);
  if (own == nullptr || (own->linked && own->directoryFd < 0)) return false;
  DescriptorPath(own->fd, host->text, sizeof host->text);
  host->ok = true;
  return true;
}

// The temporary file made last, while nothing has given it stored bits: a
// new file holds none, so setting its attributes need not read them first.
std::string freshTempPath;

// Mode bits from the source, but readable, so that another run can test its lock.
mode_t TempModeFor(mode_t permissions) { return (permissions == 0 ? 0600 : permissions & 0777) | S_IRUSR; }

namespace {

// A temporary file is made with the permission bits of the file it is like (a
// copy's source, whose attributes it will take), so that setting them then
// changes no mode. Never more open than that file; 0600 otherwise.
mode_t TempFileMode(FileHandle like) {
  HandleState* source = TrackedHandle(like);
  return TempModeFor(source != nullptr ? source->permissions : 0);
}

}  // namespace

// Dead runs' temporary files in `directory` (a host path) are removed when
// the services are about to write there: once per directory and run, or
// again when the directory itself is to go. A walk that has read it tells
// when there are none, at no cost (walkHints).
std::set<std::string> cleanedDirectories;

void RemoveDeadTemps(const char* directory, bool again) {
  if (!cleanedDirectories.insert(directory).second && !again) return;
  size_t* known = walkHints.deadTempsIn != nullptr ? walkHints.deadTempsIn(directory) : nullptr;
  if (known != nullptr && *known == 0) return;
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<std::string> candidates;
  alignas(8) char buffer[32768];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (IsTempName(entry->d_name) && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN))
        candidates.push_back(entry->d_name);
    }
  }
  for (const std::string& name : candidates) {
    int held;
    if (ClassifyTemp(fd, name.c_str(), &held) != TempKind::kDead) continue;
    // Only the file whose lock is held here goes, not one put there since.
    struct stat locked, named;
    if (fstat(held, &locked) == 0 && fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)
      unlinkat(fd, name.c_str(), 0);
    close(held);
  }
  close(fd);
  if (known != nullptr) *known = 0;
}

namespace {

// A new temporary name: random digits drawn once, then counted on, which
// keeps names apart across processes and costs no call per file. The
// creation refuses a name in use.
void TempName(char* name) {
  static uint64_t bits = [] {
    uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      seed = ((uint64_t)now.tv_nsec << 24) ^ ((uint64_t)now.tv_sec << 40) ^ (uint64_t)getpid();
    }
    return seed;
  }();
  snprintf(name, kTempNameLength + 1, "%s%016llx%s", kTempPrefix, (unsigned long long)bits++, kTempSuffix);
}

// Marks a run's temporary file for runs to come. A user attribute wants write
// permission, which a read-only file is given for the change.
bool MarkTemp(int fd, const char* name) {
  if (BootId().empty()) return false;
  const std::string mark = TempMark(name);
  if (fsetxattr(fd, kTempMarkName, mark.data(), mark.size(), 0) == 0) return true;
  struct stat info;
  if ((errno != EACCES && errno != EPERM) || fstat(fd, &info) != 0 ||
      fchmod(fd, (info.st_mode & 07777) | S_IWUSR) != 0)
    return false;
  bool marked = fsetxattr(fd, kTempMarkName, mark.data(), mark.size(), 0) == 0;
  fchmod(fd, info.st_mode & 07777);
  return marked;
}

// Whether unnamed files can be linked by their descriptors' paths, as learnt
// by the first one made.
bool linkByProc = true;
bool procSeen = false;

// Makes the file: unnamed where the file system makes such files (it gets a
// name only when it takes its target's place, see PlaceUnnamedTemp); else
// named at once, locked and marked right after. -1 and errno on failure.
int MakeTempFile(int directoryFd, const char* directory, int atFd, const char* atName, mode_t mode,
                 bool* marked, bool* linked) {
  *marked = false;
  if (linkByProc) {
    int fd = directoryFd >= 0 ? openat(directoryFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                              : open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      // It can take a name later only through /proc. Unnamed, no other run
      // can meet it, so it needs no lock until it has a name.
      char self[32];
      DescriptorPath(fd, self, sizeof self);
      if (procSeen || access(self, F_OK) == 0) {
        procSeen = true;
        *linked = false;
        return fd;
      }
      close(fd);
      linkByProc = false;
    } else if (errno == EACCES) {
      return -1;
    }
  }
  int fd = openat(atFd, atName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  flock(fd, LOCK_EX);
  *marked = MarkTemp(fd, HostBaseName(atName));
  *linked = true;
  return fd;
}

}  // namespace

bool UnnamedTempsLinkable() { return linkByProc && procSeen; }

FileHandle HostCreateTempFile(const char* targetPath, FileHandle like, char* tempPath, size_t capacity) {
  if (capacity > 0) tempPath[0] = '\0';
  if (targetPath[0] == '\0') return kNoHandle;
  HostPath target(targetPath);
  size_t directoryLength;
  const char* targetName;
  if (!target.ok || !SplitHostPath(target.text, &directoryLength, &targetName)) return kNoHandle;
  char directory[kPathCapacity];
  DirectoryOf(target.text, directoryLength, directory);
  RemoveDeadTemps(directory, false);

  size_t nameStart = LastComponentStart(targetPath);
  size_t total = nameStart + kTempNameLength;
  char dosPath[kTempPathCapacity];
  if (total >= capacity || total >= sizeof dosPath) return kNoHandle;
  // The target's directory as written: up to its last separator, or its drive.
  memcpy(dosPath, targetPath, nameStart);
  if (nameStart > 0 && IsPathSeparator(dosPath[nameStart - 1])) dosPath[nameStart - 1] = '\\';
  const mode_t mode = TempFileMode(like);
  for (int attempt = 0; attempt < 100; ++attempt) {
    TempName(dosPath + nameStart);
    HostPath host(dosPath);
    OwnTemp own;
    own.dosPath = dosPath;
    own.name = dosPath + nameStart;
    own.directoryFd = -1;
    own.closed = false;
    own.linked = true;
    AtPath at;
    if (host.ok) {
      own.hostPath = host.text;
      at = ResolveAt(host.text);
    } else {
      // Too long for one host call: through the directory.
      own.directoryFd = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (own.directoryFd < 0) return kNoHandle;
      at = {own.directoryFd, own.name.c_str()};
    }
    int directoryFd = own.directoryFd >= 0 ? own.directoryFd : at.fd != AT_FDCWD ? at.fd : -1;
    int fd = InWritableDirectory(own.hostPath.c_str(), at, [&] {
      return MakeTempFile(directoryFd, directory, at.fd, at.name, mode, &own.marked, &own.linked);
    });
    if (fd < 0) {
      int error = errno;
      if (own.directoryFd >= 0) close(own.directoryFd);
      if (error == EEXIST) continue;
      return kNoHandle;
    }
    own.fd = fd;
    ownTemps.push_back(own);
    memcpy(tempPath, dosPath, total + 1);
    if (!own.linked) {
      char self[32];
      DescriptorPath(fd, self, sizeof self);
      freshTempPath = self;
    } else if (host.ok) {
      freshTempPath = host.text;
    }
    HandleState* state = TrackHandle(fd);
    if (state != nullptr) {
      state->regular = true;
      state->sizeKnown = true;
      state->temp = true;
    }
    return fd;
  }
  return kNoHandle;
}

namespace {

// The finished file no longer needs its mark; a read-only one takes the
// removal only while writable again.
void Unmark(const OwnTemp& own) {
  if (!own.marked || fremovexattr(own.fd, kTempMarkName) == 0 || (errno != EACCES && errno != EPERM)) return;
  struct stat info;
  if (fstat(own.fd, &info) != 0 || fchmod(own.fd, (info.st_mode & 07777) | S_IWUSR) != 0) return;
  fremovexattr(own.fd, kTempMarkName);
  fchmod(own.fd, info.st_mode & 07777);
}

// Puts an unnamed temporary file in its target's place. A new target takes
// its name at once; an existing one (`replace`: the caller found one) is
// replaced through the temporary name, which is marked first, so that a run
// killed between the two steps leaves a file that a later run can prove to
// be a dead run's.
int PlaceUnnamedTemp(OwnTemp* own, const HostPath& to, bool replace) {
  char self[32];
  DescriptorPath(own->fd, self, sizeof self);
  AtPath target = ResolveAt(to.text);
  int result = -1;
  errno = EEXIST;
  if (!replace) {
    result = InWritableDirectory(to.text, target, [&] {
      return linkat(AT_FDCWD, self, target.fd, target.name, AT_SYMLINK_FOLLOW);
    });
    if (result != 0 && errno == EEXIST) return kErrorFileExists;
  }
  if (result != 0 && errno == EEXIST) {
    flock(own->fd, LOCK_EX);
    own->marked = MarkTemp(own->fd, own->name.c_str());
    AtPath temp = own->directoryFd >= 0 ? AtPath{own->directoryFd, own->name.c_str()}
                                        : ResolveAt(own->hostPath.c_str());
    result = InWritableDirectory(own->hostPath.c_str(), temp, [&] {
      return linkat(AT_FDCWD, self, temp.fd, temp.name, AT_SYMLINK_FOLLOW);
    });
    if (result == 0) {
      // Named now: a failure below leaves it for the caller to delete.
      own->linked = true;
      if (freshTempPath == self) freshTempPath.clear();
      result = InWritableDirectory(to.text, target, [&] {
        return renameat(temp.fd, temp.name, target.fd, target.name);
      });
    }
  }
  if (result != 0) return DosErrorOf(errno);
  NoteDone(to.text, Change::kMade, DT_REG);
  if (freshTempPath == self) freshTempPath.clear();
  Unmark(*own);
  ForgetOwnTemp(own);
  return 0;
}

}  // namespace

namespace {

int PlaceTemp(const char* tempPath, const char* targetPath, bool replace) {
  OwnTemp* own = FindOwnTemp(tempPath);
  HostPath from(tempPath);
  HostPath to(targetPath);
  if (own != nullptr && !own->linked) return to.ok ? PlaceUnnamedTemp(own, to, replace) : kErrorFileNotFound;
  if ((!from.ok && own == nullptr) || !to.ok) return kErrorFileNotFound;
  AtPath source = own != nullptr && own->directoryFd >= 0 ? AtPath{own->directoryFd, own->name.c_str()}
                                                          : ResolveAt(from.text);
  AtPath target = ResolveAt(to.text);
  // rename(2) replaces the target at once, whatever its permissions. A file
  // system that cannot refuse an existing name is left the rename: the
  // decision's look-up came just before.
  bool exists = false;
  if (InWritableDirectory(to.text, target, [&] {
        if (!replace && renameat2(source.fd, source.name, target.fd, target.name, RENAME_NOREPLACE) == 0)
          return 0;
        if (!replace && errno == EEXIST) {
          exists = true;
          return 0;
        }
        if (!replace && errno != EINVAL && errno != ENOSYS) return -1;
        return renameat(source.fd, source.name, target.fd, target.name);
      }) != 0)
    return DosErrorOf(errno);
  if (exists) return kErrorFileExists;
  if (from.ok) NoteDone(from.text, Change::kRemoved);
  NoteDone(to.text, Change::kMade, DT_REG);
  if (from.ok && freshTempPath == from.text) freshTempPath.clear();
  if (own != nullptr) {
    Unmark(*own);
    ForgetOwnTemp(own);
  }
  return 0;
}

}  // namespace

int HostReplaceFile(const char* tempPath, const char* targetPath) { return PlaceTemp(tempPath, targetPath, true); }
int HostPlaceNewFile(const char* tempPath, const char* targetPath) {
  return PlaceTemp(tempPath, targetPath, false);
}

}  // namespace hostfs
