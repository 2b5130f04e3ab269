// Copies' temporary files: made beside the target, unnamed where the file
// system allows, locked and marked while a run writes them, put in the
// target's place whole, and a dead run's found and removed.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>

#include <atomic>
#include <set>

#include "platform/host/fs_kinds.h"
#include "platform/host/plain_files.h"

namespace hostfs {
namespace {

// A copy writes a temporary name (platform/shared/temp_names.h) beside its
// target; only a file that is proven a dead run's is removed. Two proofs, so
// that file systems without locks or extended attributes have one too:
// - The name: the digits carry the maker's process id, a check of this boot
//   and PID namespace with that id, a check of the process's start time and
//   a count (see TempName). A name whose boot check holds was made by that
//   process number here; the process is alive while /proc shows that number
//   with the same start, and dead when it shows none or another start.
// - The mark: while a run writes a named file it holds an flock on it (per
//   open file, so threads of one process stay apart), and the file carries
//   the extended attribute kTempMarkName holding the boot id of the kernel
//   that made it. A lock held now means a live run; a marked file of this
//   boot whose lock is free was left by a dead run, in whatever PID
//   namespace it ran. The mark goes before the file is closed.
// What neither proves (another host's run on a share, another namespace's)
// is left alone.
// The digits: process id, boot check, start check, count.
constexpr int kPidDigits = 6;
constexpr int kBootDigits = 6;
constexpr int kStartDigits = 2;
constexpr int kCountDigits = 2;
static_assert(kPidDigits + kBootDigits + kStartDigits + kCountDigits == kTempDigits);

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

// FNV-1a, for the name's checks: they need to be cheap and stable, not secret.
constexpr uint64_t kHashStart = 14695981039346656037ull;
uint64_t Hash(uint64_t hash, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// This PID namespace's identity; 0 when /proc does not tell.
uint64_t PidNamespace() {
  static const uint64_t id = [] {
    struct stat info;
    return stat("/proc/self/ns/pid", &info) == 0 ? (uint64_t)info.st_ino : (uint64_t)0;
  }();
  return id;
}

// The start of process `pid` in clock ticks since boot, from /proc; false
// when /proc shows no such process.
bool ProcessStart(long pid, uint64_t* start) {
  char path[48];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // The command's name may hold anything but ends at the last ")"; the state
  // is the third field, the start the twenty-second.
  const char* at = strrchr(text, ')');
  if (at == nullptr) return false;
  int field = 2;
  for (const char* p = at + 1; *p != '\0'; ++p) {
    if (*p != ' ' || ++field != 22) continue;
    *start = strtoull(p + 1, nullptr, 10);
    return true;
  }
  return false;
}

// Whether process numbers here can be told: the boot, this namespace and
// this process's own start are known.
bool ProcessesKnown() {
  static const bool known = [] {
    uint64_t start;
    return !BootId().empty() && PidNamespace() != 0 && ProcessStart((long)getpid(), &start);
  }();
  return known;
}

uint32_t BootCheck(long pid) {
  uint64_t hash = Hash(kHashStart, BootId().data(), BootId().size());
  const uint64_t space = PidNamespace();
  hash = Hash(hash, &space, sizeof space);
  return (uint32_t)(Hash(hash, &pid, sizeof pid) & 0xFFFFFF);
}

uint32_t StartCheck(long pid, uint64_t start) {
  uint64_t hash = Hash(kHashStart ^ 0x5a, BootId().data(), BootId().size());
  hash = Hash(hash, &pid, sizeof pid);
  return (uint32_t)(Hash(hash, &start, sizeof start) & 0xFF);
}

uint32_t HexField(const char* digits, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i)
    value = value * 16 + (uint32_t)(digits[i] <= '9' ? digits[i] - '0' : digits[i] - 'a' + 10);
  return value;
}

// What the name of an unmarked, unlocked file proves of its run (see the
// top of the file). A process that /proc does not show is taken for gone
// only where /proc would show it: the file is this user's, or root asks.
TempKind KindByName(const char* name, const struct stat& info) {
  if (!ProcessesKnown()) return TempKind::kForeign;
  const char* digits = name + sizeof kTempPrefix - 1;
  const long pid = (long)HexField(digits, kPidDigits);
  if (pid <= 0 || HexField(digits + kPidDigits, kBootDigits) != BootCheck(pid)) return TempKind::kForeign;
  const uint32_t startCheck = HexField(digits + kPidDigits + kBootDigits, kStartDigits);
  uint64_t start;
  if (ProcessStart(pid, &start))
    return StartCheck(pid, start) == startCheck ? TempKind::kLive : TempKind::kDead;
  const uid_t self = geteuid();
  return self == 0 || info.st_uid == self ? TempKind::kDead : TempKind::kForeign;
}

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
  if (own->closed && own->fd >= 0) close(own->fd);  // else the caller's close still comes
  if (own->directoryFd >= 0) close(own->directoryFd);
  ownTemps.erase(ownTemps.begin() + (own - ownTemps.data()));
}

namespace {

// Whether another open file holds a lock on the file: only a refusal for a
// lock held says so, not a file system that keeps no locks.
bool Locked(int fd, int how) { return flock(fd, how | LOCK_NB) != 0 && errno == EWOULDBLOCK; }

}  // namespace

TempKind ClassifyTemp(int directoryFd, const char* name, int* held) {
  *held = -1;
  for (const OwnTemp& own : ownTemps)
    if (own.name == name) return TempKind::kLive;
  int fd = openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A link of that name is no run's file; one that cannot be opened proves nothing.
  if (fd < 0) return errno == ELOOP ? TempKind::kUser : TempKind::kForeign;
  TempKind kind = TempKind::kForeign;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    kind = TempKind::kForeign;
  } else if (!S_ISREG(info.st_mode)) {
    kind = TempKind::kUser;
  } else {
    char mark[128];
    ssize_t length = fgetxattr(fd, kTempMarkName, mark, sizeof mark);
    if (length >= 0) {
      const std::string ours = TempMark(name);
      const bool thisBoot = !BootId().empty() && (size_t)length == ours.size() &&
                            memcmp(mark, ours.data(), ours.size()) == 0;
      if (Locked(fd, LOCK_EX)) kind = TempKind::kLive;
      else kind = thisBoot ? TempKind::kDead : KindByName(name, info);
    } else if (Locked(fd, LOCK_SH)) {
      // Locked but unmarked: one being made, or where no mark can be kept.
      kind = TempKind::kLive;
    } else {
      kind = KindByName(name, info);
    }
  }
  if (kind == TempKind::kDead) *held = fd;
  else close(fd);
  return kind;
}

// The path through which a process reaches one of its descriptors.
void DescriptorPath(int fd, char* text, size_t capacity) { snprintf(text, capacity, "/proc/self/fd/%d", fd); }

bool DescriptorsShown() {
  static const bool shown = access("/proc/self/fd", X_OK) == 0;
  return shown;
}

bool EntryThroughDescriptor(int directoryFd, const char* name, char* text, size_t capacity) {
  const int length = snprintf(text, capacity, "/proc/self/fd/%d/%s", directoryFd, name);
  return length > 0 && (size_t)length < capacity;
}

// A temporary file that no host path reaches (it has no name yet, or its
// path is too long for one host call), as its descriptor's path.
bool TempByDescriptor(const char* dosPath, HostPath* host) {
  const OwnTemp* own = FindOwnTemp(dosPath);
  if (own == nullptr || (own->linked && own->directoryFd < 0)) return false;
  if (own->fd >= 0 && !own->shut) {
    DescriptorPath(own->fd, host->text, sizeof host->text);
  } else {
    // Closed: through its directory's descriptor.
    EntryThroughDescriptor(own->directoryFd, own->name.c_str(), host->text, sizeof host->text);
  }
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

// A call on a file just closed, by this run or by one that died: until the
// file system has let the file go (FUSE releases it after close(2)
// returns), a share refuses to rename or delete it (EBUSY); a little
// patience, not an error.
template <typename Call>
int PatientlyWithClosed(Call call) {
  int result = call();
  for (long pause = 2; result != 0 && errno == EBUSY && pause <= 256; pause *= 2) {
    const struct timespec wait = {0, pause * 1000 * 1000};
    nanosleep(&wait, nullptr);
    result = call();
  }
  return result;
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
  bool written;
  int fd = OpenWrittenDirectory(directory, O_RDONLY, &written);
  if (!written) fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    // Only the file judged here goes, not one put there since. It is closed
    // first: a share refuses to delete an open file.
    struct stat judged, named;
    const bool known = fstat(held, &judged) == 0;
    close(held);
    if (known && fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        judged.st_dev == named.st_dev && judged.st_ino == named.st_ino)
      PatientlyWithClosed([&] { return unlinkat(fd, name.c_str(), 0); });
  }
  close(fd);
  if (known != nullptr) *known = 0;
}

namespace {

// A new temporary name: this process's number and checks (see the top of
// the file), then a count. The creation refuses a name in use. Where /proc
// cannot tell processes apart, random digits, which prove nothing.
uint64_t OwnDigits() {
  const long pid = (long)getpid();
  uint64_t start;
  if (ProcessesKnown() && pid <= 0xFFFFFF && ProcessStart(pid, &start))
    return ((uint64_t)pid << 40) | ((uint64_t)BootCheck(pid) << 16) | ((uint64_t)StartCheck(pid, start) << 8);
  uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != (ssize_t)sizeof seed) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    seed = ((uint64_t)now.tv_nsec << 24) ^ ((uint64_t)now.tv_sec << 40) ^ (uint64_t)pid;
  }
  return seed & ~(uint64_t)0xFF;
}

// Worked out once, and again in a process forked since.
std::atomic<bool> ownDigitsKnown{false};
std::atomic<uint64_t> ownDigits{0};

}  // namespace

void TempName(char* name) {
  static const bool forgottenAtFork = pthread_atfork(nullptr, nullptr, [] { ownDigitsKnown = false; }) == 0;
  if (!ownDigitsKnown || !forgottenAtFork) {
    ownDigits = OwnDigits();
    ownDigitsKnown = true;
  }
  static std::atomic<uint32_t> count{0};
  const uint64_t digits = ownDigits.load() | (count++ & 0xFF);
  snprintf(name, kTempNameLength + 1, "%s%016llx%s", kTempPrefix, (unsigned long long)digits, kTempSuffix);
}

namespace {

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
    own.shut = false;
    own.stampPending = false;
    own.leftWritable = false;
    AtPath at;
    if (host.ok) {
      own.hostPath = host.text;
      at = ResolveAt(host.text);
    } else {
      // Too long for one host call: through the directory.
      bool written;
      own.directoryFd = OpenWrittenDirectory(directory, O_PATH, &written);
      if (!written) own.directoryFd = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (own.directoryFd < 0) return kNoHandle;
      at = {own.directoryFd, own.name.c_str()};
    }
    if (at.fd == kRefusedDirectory) {
      errno = EBADF;
      return kNoHandle;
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

// Where a named temporary file is: its directory's descriptor and name, or
// its whole path.
AtPath OwnTempAt(const OwnTemp& own) {
  return own.directoryFd >= 0 ? AtPath{own.directoryFd, own.name.c_str()} : ResolveAt(own.hostPath.c_str());
}

}  // namespace

// A named file's stamp goes with an access time of now: a FUSE server built
// on libfuse 2 that cannot leave a time as it is drops a last write that
// comes alone (fusefat does).
int ShutOwnTemp(OwnTemp* own) {
  if (own->shut || own->fd < 0) return 0;
  Unmark(*own);
  own->marked = false;
  HandleState* state = TrackedHandle(own->fd);
  if (state != nullptr) state->open = false;
  const int closed = close(own->fd);
  const int error = errno;
  if (freshTempPath.compare(0, 14, "/proc/self/fd/") == 0) freshTempPath.clear();
  own->fd = -1;
  own->shut = true;
  own->closed = true;
  if (closed != 0 && error != EINTR) {
    errno = error;
    return -1;
  }
  if (!own->stampPending) return 0;
  const struct timespec times[2] = {{0, UTIME_NOW}, own->stamp};
  const AtPath at = OwnTempAt(*own);
  return utimensat(at.fd, at.name, times, AT_SYMLINK_NOFOLLOW);
}

bool PendStamp(FileHandle handle, const struct timespec& stamp) {
  for (OwnTemp& own : ownTemps) {
    if (own.fd != handle || !own.linked || own.shut) continue;
    own.stampPending = true;
    own.stamp = stamp;
    return true;
  }
  return false;
}

namespace {

// A name that a status finds absent, held by a link that leads nowhere: to
// nothing, to itself, or round a loop.
bool IsLinkToNowhere(AtPath at) {
  struct stat info;
  if (fstatat(at.fd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) return false;
  return fstatat(at.fd, at.name, &info, 0) != 0 && (errno == ENOENT || errno == ELOOP || errno == ENOTDIR);
}

// What a placement that found the name taken answers.
int TakenAnswer(AtPath target) { return IsLinkToNowhere(target) ? kErrorLinkLeadsNowhere : kErrorFileExists; }

// Whether a rename over an existing name is one step of the file system
// itself (fs_kinds.h): where it is not, libsmbclient for one, a failed
// rename may have deleted the target.
bool RenameReplacesWhole(AtPath target, const char* hostPath) {
  struct statfs fs;
  int result;
  if (target.fd != AT_FDCWD) {
    result = fstatfs(target.fd, &fs);
  } else {
    size_t length;
    const char* name;
    if (!SplitHostPath(hostPath, &length, &name)) return false;
    char directory[kPathCapacity];
    DirectoryOf(hostPath, length, directory);
    result = statfs(directory, &fs);
  }
  return result == 0 && WaysOfKind((unsigned long)fs.f_type).renameReplacesWhole;
}

// What a device refused of the ways that put a file under a name without
// replacing one, learnt from the first refusal and not asked again in the
// run: on a share each refused way is a round trip per file, and smbnetfs
// refuses both. Kept on the walk's thread, as the other traits of devices.
struct RefusedWays {
  dev_t device;
  bool used;
  bool noReplaceFlag;  // renameat2 takes no RENAME_NOREPLACE
  bool noLinks;        // linkat makes no second name
};
constexpr int kRefusedWaysSlots = 8;
RefusedWays refusedWays[kRefusedWaysSlots];
int refusedWaysNext = 0;

// The record of the device that holds the directory of `hostPath` (reached
// as `at`): the walk knows it without a call while it lists the directory,
// else the directory is asked (one call for the two it may save). Null where
// it cannot be told, and every way is tried.
RefusedWays* RefusedWaysAt(const char* hostPath, AtPath at) {
  size_t length;
  const char* name;
  if (!SplitHostPath(hostPath, &length, &name)) return nullptr;
  char directory[kPathCapacity];
  DirectoryOf(hostPath, length, directory);
  dev_t device;
  ino_t inode;
  if (walkHints.identityOf == nullptr || !walkHints.identityOf(directory, &device, &inode)) {
    if (at.fd == kRefusedDirectory) return nullptr;
    struct stat info;
    if ((at.fd >= 0 ? fstat(at.fd, &info) : stat(directory, &info)) != 0) return nullptr;
    device = info.st_dev;
  }
  for (RefusedWays& slot : refusedWays)
    if (slot.used && slot.device == device) return &slot;
  RefusedWays& slot = refusedWays[refusedWaysNext];
  refusedWaysNext = (refusedWaysNext + 1) % kRefusedWaysSlots;
  slot = {device, true, false, false};
  return &slot;
}

// What a rename that must not replace knows of linking its source.
enum class LinkAsked : uint8_t {
  kOurs,     // the source is this run's file: a refused link is the file system's word
  kOthers,   // it may be another user's, whose links the kernel may refuse
  kRefused,  // the caller's link of the source to the target was refused, or is known to be
};

// The rename of a new file into a name that must not be replaced. Where the
// file system cannot refuse a name, a hard link can; where it has none
// either, the name is looked at just before. -1 and errno, EEXIST when taken.
int RenameNoReplace(AtPath source, AtPath target, RefusedWays* refused, LinkAsked asked) {
  struct stat info;
  if (refused == nullptr || !refused->noReplaceFlag) {
    if (renameat2(source.fd, source.name, target.fd, target.name, RENAME_NOREPLACE) == 0) return 0;
    // smbnetfs answers a free name with ENOENT and moves nothing: the source
    // still there says that the flag is what failed.
    if (errno == ENOENT && fstatat(source.fd, source.name, &info, AT_SYMLINK_NOFOLLOW) == 0) errno = EINVAL;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (refused != nullptr) refused->noReplaceFlag = true;
  }
  if (asked != LinkAsked::kRefused && (refused == nullptr || !refused->noLinks)) {
    if (linkat(source.fd, source.name, target.fd, target.name, 0) == 0) {
      unlinkat(source.fd, source.name, 0);
      return 0;
    }
    if (errno == EEXIST) return -1;
    if (refused != nullptr && asked == LinkAsked::kOurs && (errno == EPERM || CannotStore(errno)))
      refused->noLinks = true;
  }
  if (fstatat(target.fd, target.name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return renameat(source.fd, source.name, target.fd, target.name);
}

// Replaces the target as Windows' ReplaceFile does: the old version keeps a
// name of its own (a hard link where the file system has them, else moved
// aside) until the new one holds the target's name, and it goes only then;
// on a failure it is put back. The aside name is made beside the temporary
// file `own` (or the one at `sourceText`). -1 and errno.
int ReplaceAside(AtPath source, AtPath target, const OwnTemp* own, const char* sourceText,
                 RefusedWays* refused) {
  std::string asidePath;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[kTempNameLength + 1];
    TempName(name);
    AtPath aside;
    if (own != nullptr && own->directoryFd >= 0) {
      aside = {own->directoryFd, name};
    } else {
      asidePath.assign(sourceText, HostBaseName(sourceText) - sourceText);
      asidePath += name;
      aside = {AT_FDCWD, asidePath.c_str()};
    }
    bool linked = false;
    if (refused == nullptr || !refused->noLinks) {
      linked = linkat(target.fd, target.name, aside.fd, aside.name, 0) == 0;
      if (!linked && errno == EEXIST) continue;
    }
    if (!linked && RenameNoReplace(target, aside, refused, LinkAsked::kRefused) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (renameat(source.fd, source.name, target.fd, target.name) != 0) {
      const int error = errno;
      // The second name goes only while the target still is the old version
      // itself; else the old version takes the target's name again.
      struct stat old, now;
      if (linked && fstatat(aside.fd, aside.name, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
          fstatat(target.fd, target.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && old.st_dev == now.st_dev &&
          old.st_ino == now.st_ino)
        unlinkat(aside.fd, aside.name, 0);
      else
        RenameNoReplace(aside, target, refused, LinkAsked::kOthers);
      errno = error;
      return -1;
    }
    // A failure here leaves a dead run's file for a later run to remove.
    unlinkat(aside.fd, aside.name, 0);
    return 0;
  }
  errno = EEXIST;
  return -1;
}

// Puts an unnamed temporary file in its target's place. A new target takes
// its name at once, and the file is closed then: a close that reports an
// error takes the name back. For an existing one (`replace`: the caller
// found one) it takes the temporary name, which proves its run, and -1 tells
// the caller to go on as with a named file.
int PlaceUnnamedTemp(OwnTemp* own, const HostPath& to, bool replace) {
  char self[32];
  DescriptorPath(own->fd, self, sizeof self);
  AtPath target = ResolveAt(to.text);
  if (!replace) {
    struct stat made;
    const bool known = fstat(own->fd, &made) == 0;
    int result = InWritableDirectory(to.text, target, [&] {
      return linkat(AT_FDCWD, self, target.fd, target.name, AT_SYMLINK_FOLLOW);
    });
    if (result != 0 && errno == EEXIST) return TakenAnswer(target);
    if (result == 0) {
      if (freshTempPath == self) freshTempPath.clear();
      NoteDone(to.text, Change::kMade, DT_REG);
      if (ShutOwnTemp(own) != 0) {
        const int error = errno;
        struct stat named;
        if (known && fstatat(target.fd, target.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == made.st_dev && named.st_ino == made.st_ino)
          unlinkat(target.fd, target.name, 0);
        NoteDone(to.text, Change::kRemoved);
        ForgetOwnTemp(own);
        errno = error;
        return kErrorWriteFault;
      }
      ForgetOwnTemp(own);
      return 0;
    }
    if (errno != EEXIST) return DosErrorOf(errno);
  }
  AtPath temp = OwnTempAt(*own);
  if (InWritableDirectory(own->hostPath.c_str(), temp, [&] {
        return linkat(AT_FDCWD, self, temp.fd, temp.name, AT_SYMLINK_FOLLOW);
      }) != 0)
    return DosErrorOf(errno);
  // Named now: a failure below leaves it for the caller to delete.
  own->linked = true;
  if (freshTempPath == self) freshTempPath.clear();
  return -1;
}

// A named file's stamp is set once more where it took its place: some file
// systems stamp a renamed file anew (fusefat), and a share may close its own
// handle of the file only after a time set just after our close (FUSE
// releases a file after close(2) returns), which then stamps it anew. A
// cached status would show neither. smbnetfs keeps the stamp across the
// rename but sets the archive bit (shown as S_IXUSR), which the time set
// clears. The share clears the read-only bit when a time is set, so a
// read-only file takes its mode again; one that its attributes left
// writable (`writable`) needs no status first: the name holds the regular
// file just put there, and there is no bit to take again.
void KeepStamp(AtPath target, const struct timespec& stamp, bool writable) {
  struct stat info;
  if (!writable && (fstatat(target.fd, target.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)))
    return;
  const struct timespec times[2] = {{0, UTIME_NOW}, stamp};
  if (utimensat(target.fd, target.name, times, AT_SYMLINK_NOFOLLOW) != 0 || writable ||
      (info.st_mode & S_IWUSR) != 0)
    return;
  if (fchmodat(target.fd, target.name, info.st_mode & 07777, 0) != 0) {
    // Left as the share made it: the copy is whole, only its bit is off.
  }
}

int PlaceTemp(const char* tempPath, const char* targetPath, bool replace) {
  OwnTemp* own = FindOwnTemp(tempPath);
  HostPath from(tempPath);
  HostPath to(targetPath);
  if (own != nullptr && !own->linked) {
    if (!to.ok) return kErrorFileNotFound;
    const int placed = PlaceUnnamedTemp(own, to, replace);
    if (placed != -1) return placed;
    replace = true;  // named beside the target, to replace it
  }
  if ((!from.ok && own == nullptr) || !to.ok) return kErrorFileNotFound;
  // Closed before it moves, its close's word known: a share refuses to
  // rename an open file, and may report a failed write only at the close.
  if (own != nullptr && ShutOwnTemp(own) != 0) return kErrorWriteFault;
  AtPath source = own != nullptr ? OwnTempAt(*own) : ResolveAt(from.text);
  AtPath target = ResolveAt(to.text);
  const char* sourceText = own != nullptr && !own->hostPath.empty() ? own->hostPath.c_str() : from.text;
  // Looked up only where a way may be refused.
  RefusedWays* refused = nullptr;
  bool refusedLooked = false;
  const auto ways = [&] {
    if (!refusedLooked) refused = RefusedWaysAt(to.text, target);
    refusedLooked = true;
    return refused;
  };
  bool taken = false;
  const auto place = [&] {
    if (!replace) {
      if (RenameNoReplace(source, target, ways(), own != nullptr ? LinkAsked::kOurs : LinkAsked::kOthers) == 0)
        return 0;
      if (errno != EEXIST) return -1;
      taken = true;
      return 0;
    }
    // rename(2) replaces the target at once, whatever its permissions.
    if (RenameReplacesWhole(target, to.text)) return renameat(source.fd, source.name, target.fd, target.name);
    return ReplaceAside(source, target, own, sourceText, ways());
  };
  if (PatientlyWithClosed([&] { return InWritableDirectory(to.text, target, place); }) != 0)
    return DosErrorOf(errno);
  if (taken) return TakenAnswer(target);
  if (own != nullptr && own->stampPending) KeepStamp(target, own->stamp, own->leftWritable);
  if (from.ok) NoteDone(from.text, Change::kRemoved);
  NoteDone(to.text, Change::kMade, DT_REG);
  if (from.ok && freshTempPath == from.text) freshTempPath.clear();
  if (own != nullptr) ForgetOwnTemp(own);
  return 0;
}

}  // namespace

int HostReplaceFile(const char* tempPath, const char* targetPath) { return PlaceTemp(tempPath, targetPath, true); }
int HostPlaceNewFile(const char* tempPath, const char* targetPath) {
  return PlaceTemp(tempPath, targetPath, false);
}

}  // namespace hostfs
