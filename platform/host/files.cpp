// File services of the Linux host: DOS file calls mapped onto POSIX.
//
// DOS attribute bits live where the host can keep them: read-only is the
// owner's write permission (or Samba's stored bit), hidden is a leading "."
// or a stored bit, and the stored bits (hidden, system, archive) are the
// extended attribute user.DOSATTRIB, as text or Samba's record, or the real
// bits on a FAT file system.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/dostime.h"
#include "platform/host/case_folding.h"
#include "platform/host/dos_attrib.h"
#include "platform/console.h"
#include "platform/host/host.h"
#include "platform/wildcard.h"

namespace {

int DosErrorOf(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EROFS:
    case EBUSY:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorBadHandle;
    default:
      return kErrorGeneralFailure;
  }
}

constexpr char kDosAttributeName[] = "user.DOSATTRIB";
// The DOS bits that only the extended attribute (or FAT) can hold.
constexpr uint8_t kStoredBits = kAttrHidden | kAttrSystem | kAttrArchive;
// Entries with these bits match a search only when the mask names them.
constexpr uint16_t kSelectiveBits = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume;

bool HasDrive(const char* path) {
  char c = path[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

// Where the last component of a DOS path begins.
size_t LastComponentStart(const char* path) {
  size_t start = HasDrive(path) ? 2 : 0;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (IsPathSeparator(path[i])) start = i + 1;
  return start;
}

// The last component of a host path (which has no trailing "/").
const char* HostBaseName(const char* hostPath) {
  const char* slash = strrchr(hostPath, '/');
  return slash == nullptr ? hostPath : slash + 1;
}

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Unix dot-files are the host's hidden files; "." and ".." are not.
bool IsDotHidden(const char* name) { return name[0] == '.' && !IsDotOrDotDot(name); }

// ---- Copies' temporary files ---------------------------------------------------
//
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
constexpr char kTempMarkName[] = "user.synmir.temp";

bool IsTempName(const char* name) {
  if (strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) return false;
  const char* digits = name + sizeof kTempPrefix - 1;
  for (size_t i = 0; i < kTempDigits; ++i)
    if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f'))) return false;
  return strcmp(digits + kTempDigits, kTempSuffix) == 0;
}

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

// A temporary file this process made and has not yet put in place or
// deleted. Its descriptor stays open past the caller's close, so the lock
// lasts as long as the name. Where the file system makes unnamed files, it
// has no name until it takes its target's place: a run killed before then
// leaves nothing behind, and a new target never shows another name.
struct OwnTemp {
  std::string dosPath;    // as the caller holds it
  std::string hostPath;   // empty when too long for one host call
  std::string name;
  int fd;
  int directoryFd;        // the directory's, when hostPath is empty; else -1
  bool marked;
  bool closed;            // by the caller
  bool linked;            // the file has its name in the directory
};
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

enum class TempKind : uint8_t {
  kUser,     // no proof: an ordinary file
  kLive,     // a running copy's
  kDead,     // left by a dead run of this boot
  kForeign,  // a run's of another boot or host: kept, not listed
};

// What the file `name` of the directory open as `directoryFd` is. For a
// dead run's file, `held` gets a descriptor that holds its lock (else -1).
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

// A translated path, or empty when the DOS path names nothing on the host
// (unmapped drive, empty text, too long for the host).
struct HostPath {
  char text[kPathCapacity];
  bool ok;
  explicit HostPath(const char* dosPath) { ok = TranslatePath(dosPath, text, sizeof text); }
};

// ---- File-system kinds ------------------------------------------------------

enum class FsKind : uint8_t { kUnknown, kXattr, kNoXattr, kFat };

// What each recently seen device can store, so that a file system without
// extended attributes costs no failing call per file.
struct KindSlot {
  dev_t device;
  FsKind kind;
};
constexpr int kKindSlots = 8;
KindSlot kindCache[kKindSlots];
int kindCacheNext = 0;

FsKind CachedKind(dev_t device) {
  for (const KindSlot& slot : kindCache)
    if (slot.kind != FsKind::kUnknown && slot.device == device) return slot.kind;
  return FsKind::kUnknown;
}

void RememberKind(dev_t device, FsKind kind) {
  for (KindSlot& slot : kindCache) {
    if (slot.kind != FsKind::kUnknown && slot.device == device) {
      slot.kind = kind;
      return;
    }
  }
  kindCache[kindCacheNext] = {device, kind};
  kindCacheNext = (kindCacheNext + 1) % kKindSlots;
}

// Called once a device turned out to refuse extended attributes.
FsKind DetectKindWithoutXattr(const char* hostPath, dev_t device) {
  struct statfs info;
  FsKind kind = FsKind::kNoXattr;
  if (statfs(hostPath, &info) == 0 && info.f_type == MSDOS_SUPER_MAGIC) kind = FsKind::kFat;
  RememberKind(device, kind);
  return kind;
}

bool ReadFatBits(const char* hostPath, uint32_t* bits) {
  int fd = open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, bits) == 0;
  close(fd);
  return ok;
}

bool WriteFatBits(const char* hostPath, uint32_t bits) {
  int fd = open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &bits) == 0;
  close(fd);
  return ok;
}

// The value of user.DOSATTRIB. True when the attribute exists (so that
// clearing bits never removes what is not there); `kind` tells what the file
// system can hold.
bool ReadStoredValue(const char* hostPath, const struct stat& info, FsKind* kind, std::string* value) {
  value->clear();
  *kind = CachedKind(info.st_dev);
  if (*kind == FsKind::kNoXattr || *kind == FsKind::kFat) return false;
  // User attributes exist only on regular files and directories.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
  char small[256];
  ssize_t length = getxattr(hostPath, kDosAttributeName, small, sizeof small);
  if (length >= 0) value->assign(small, (size_t)length);
  while (length < 0 && errno == ERANGE) {
    // A long record: read it whole.
    ssize_t size = getxattr(hostPath, kDosAttributeName, nullptr, 0);
    if (size <= 0) {
      length = size;
      break;
    }
    value->resize((size_t)size);
    length = getxattr(hostPath, kDosAttributeName, &(*value)[0], value->size());
    if (length >= 0) value->resize((size_t)length);
  }
  if (length >= 0 || errno == ENODATA) {
    if (*kind != FsKind::kXattr) RememberKind(info.st_dev, FsKind::kXattr);
    *kind = FsKind::kXattr;
    return length >= 0;
  }
  if (errno == ENOTSUP) *kind = DetectKindWithoutXattr(hostPath, info.st_dev);
  value->clear();
  return false;
}

// The bits that user.DOSATTRIB (in either of its forms) holds for us.
uint8_t StoredBitsOf(const std::string& value) {
  uint32_t word = 0;
  ParseDosAttrib(value.data(), value.size(), &word);
  return (uint8_t)(word & (kStoredBits | kAttrReadOnly));
}

// The stored bits of an entry: hidden, system and archive, and read-only
// where user.DOSATTRIB holds it (Samba keeps it there, not in the mode).
// `present` tells whether the attribute exists; `kind` what the file system
// can hold.
uint8_t ReadStoredBits(const char* hostPath, const struct stat& info, FsKind* kind, bool* present) {
  *present = false;
  *kind = CachedKind(info.st_dev);
  if (*kind == FsKind::kNoXattr) return 0;
  if (*kind == FsKind::kFat) {
    uint32_t bits = 0;
    return ReadFatBits(hostPath, &bits) ? (uint8_t)(bits & kStoredBits) : 0;
  }
  std::string value;
  *present = ReadStoredValue(hostPath, info, kind, &value);
  if (*present) return StoredBitsOf(value);
  uint32_t bits = 0;
  if (*kind == FsKind::kFat && ReadFatBits(hostPath, &bits)) return (uint8_t)(bits & kStoredBits);
  return 0;
}

// The DOS attribute byte of a host entry (`name` is its last component).
uint8_t AttributesOf(const char* hostPath, const char* name, const struct stat& info) {
  uint8_t bits = 0;
  if (S_ISDIR(info.st_mode)) bits |= kAttrDirectory;
  if ((info.st_mode & S_IWUSR) == 0) bits |= kAttrReadOnly;
  if (IsDotHidden(name)) bits |= kAttrHidden;
  FsKind kind;
  bool present;
  bits |= ReadStoredBits(hostPath, info, &kind, &present);
  return bits;
}

bool PassesMask(uint8_t attrib, uint16_t mask) { return (attrib & kSelectiveBits & ~mask) == 0; }

// ---- Times ------------------------------------------------------------------

// The words of the seconds converted last, by the seconds' low bits: the two
// files of a pair in step have the same stamp, and the local time costs more
// than the status call's other work.
struct WordsOfSecond {
  time_t seconds;
  uint16_t date;
  uint16_t time;
  bool known;
};
WordsOfSecond wordsCache[256];

void DosWordsOf(time_t seconds, uint16_t* date, uint16_t* time) {
  WordsOfSecond& cached = wordsCache[(size_t)seconds & 255];
  if (cached.known && cached.seconds == seconds) {
    *date = cached.date;
    *time = cached.time;
    return;
  }
  struct tm local;
  CivilTime civil;
  if (localtime_r(&seconds, &local) == nullptr) {
    // Beyond what the host calendar can hold: the clamp decides.
    civil = seconds < 0 ? CivilTime{1970, 1, 1, 0, 0, 0} : CivilTime{9999, 12, 31, 23, 59, 59};
  } else {
    int year = local.tm_year > 8000 ? 9900 : local.tm_year + 1900;
    civil = {year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  }
  PackDosStamp(civil, date, time);
  cached = {seconds, *date, *time, true};
}

// What comparisons order versions by: the UTC seconds at the DOS words'
// two-second resolution, so that neither the words' year clamp nor a repeated
// daylight-saving hour makes two versions equal.
int64_t ComparedSeconds(time_t seconds) {
  int64_t value = (int64_t)seconds;
  return value - (((value % 2) + 2) % 2);
}

// ---- Links and loops ------------------------------------------------------------

// A directory's identity.
struct DirectoryId {
  size_t length;  // of the path prefix it belongs to; 0 is the current directory
  dev_t device;
  ino_t inode;
};

// The prefixes of the path probed last, with their identities, and that
// path's own; a walk probes a directory's children one after another, so
// their ancestors are known already.
std::string probedPath;
std::vector<DirectoryId> probedIds;

void ForgetProbedPaths() {
  probedPath.clear();
  probedIds.clear();
}

uint16_t HostProbePath(const char* path) {
  HostPath host(path);
  if (!host.ok) return 0;
  char* text = host.text;
  size_t length = strlen(text);

  // The proper prefixes by their lengths: "/" (1) or the current directory
  // (0), then one up to each further "/".
  static std::vector<size_t> prefixes;
  prefixes.clear();
  if (!(length == 1 && text[0] == '/')) {
    prefixes.push_back(text[0] == '/' ? 1 : 0);
    for (size_t i = 1; i < length; ++i)
      if (text[i] == '/') prefixes.push_back(i);
  }

  // What the last probe learnt about the same leading prefixes still holds.
  size_t known = 0;
  while (known < prefixes.size() && known < probedIds.size() && probedIds[known].length == prefixes[known] &&
         probedPath.compare(0, prefixes[known], text, prefixes[known]) == 0)
    ++known;
  probedIds.resize(known);
  bool complete = true;
  for (size_t k = known; k < prefixes.size(); ++k) {
    size_t end = prefixes[k];
    struct stat info;
    int result;
    if (end == 0) {
      result = stat(".", &info);
    } else {
      char kept = text[end];
      text[end] = '\0';
      result = stat(text, &info);
      text[end] = kept;
    }
    if (result != 0) {
      complete = false;
      break;
    }
    probedIds.push_back({end, info.st_dev, info.st_ino});
  }

  uint16_t flags = 0;
  struct stat info;
  bool isDirectory = false;
  if (lstat(text, &info) == 0) {
    isDirectory = true;
    if (S_ISLNK(info.st_mode)) {
      flags |= kPathIsLink;
      isDirectory = stat(text, &info) == 0;
    }
    isDirectory = isDirectory && S_ISDIR(info.st_mode);
  }
  if (isDirectory) {
    for (const DirectoryId& id : probedIds)
      if (id.device == info.st_dev && id.inode == info.st_ino) flags |= kPathIsLoop;
  }
  if (complete) {
    // The ancestors hold for the next probe, a file's as well.
    probedPath.assign(text, length);
    if (isDirectory) probedIds.push_back({length, info.st_dev, info.st_ino});
  } else {
    ForgetProbedPaths();
  }
  return flags;
}

// ---- Entry status -------------------------------------------------------------

// What one status call tells of an entry, in DOS terms.
struct EntryStatus {
  FileSize size;
  int64_t seconds;  // the last write in UTC, floored to two seconds
  uint16_t date;
  uint16_t time;
  uint8_t attrib;  // directory, read-only and a leading dot's hidden bit
  uint16_t permissions;
  bool isLink;
  bool searchable;  // a regular file or a directory
  // A regular file with no other name, reached without a link: nothing can
  // change its status except through the name it was read by.
  bool plain;
};

void DescribeEntry(const struct stat& info, const char* name, bool isLink, EntryStatus* status) {
  const bool directory = S_ISDIR(info.st_mode);
  status->size = directory ? 0 : (FileSize)info.st_size;
  status->seconds = ComparedSeconds(info.st_mtime);
  DosWordsOf(info.st_mtime, &status->date, &status->time);
  uint8_t attrib = directory ? kAttrDirectory : 0;
  if ((info.st_mode & S_IWUSR) == 0) attrib |= kAttrReadOnly;
  if (IsDotHidden(name)) attrib |= kAttrHidden;
  status->attrib = attrib;
  status->permissions = (uint16_t)(info.st_mode & 07777);
  status->isLink = isLink;
  status->searchable = directory || S_ISREG(info.st_mode);
  status->plain = S_ISREG(info.st_mode) && !isLink && info.st_nlink == 1;
}

// The status of `name` in the directory open as `directoryFd` (or of a whole
// path with AT_FDCWD), a link seen as what it points to; `info` gets the raw
// status of that.
int StatEntryAt(int directoryFd, const char* name, EntryStatus* status, struct stat* info) {
  if (fstatat(directoryFd, name, info, AT_SYMLINK_NOFOLLOW) != 0) return DosErrorOf(errno);
  const bool isLink = S_ISLNK(info->st_mode);
  if (isLink && fstatat(directoryFd, name, info, 0) != 0) return DosErrorOf(errno);
  DescribeEntry(*info, HostBaseName(name), isLink, status);
  return 0;
}

// ---- Listings -------------------------------------------------------------------
//
// While the engine walks (its searches carry kSearchWalk), the names of every
// directory it reads stay listed, with the status of each plain file once it
// has been read. The four searches of a level and the statuses that its file
// decisions read then cost one reading of each directory and one status call
// per entry. Every change these services make is written into the listings
// that show it. A name that a listing lacks, or saw go, is looked up afresh,
// so no copy or deletion rests on a listing's word that a file is absent; a
// change that another program makes to a listed file meanwhile goes unseen,
// as with any tool that lists before it acts. A search without kSearchWalk
// ends the walk and drops the listings; so does any call that fails, since
// the disk is then not what they tell.

enum : uint8_t { kEntryUnread, kEntryRead, kEntryGone };

// What a listing keeps of a plain file's status.
struct KeptStatus {
  FileSize size;
  int64_t seconds;
  uint16_t date;
  uint16_t time;
  uint16_t permissions;
  uint8_t attrib;
};

struct ListedEntry {
  KeptStatus kept;  // once the state is kEntryRead
  uint32_t nameOffset;
  uint8_t state;
  uint8_t type;  // the directory's d_type for the name
};

struct Listing {
  void* block;  // the entries sorted by name, their names, then `path`
  ListedEntry* entries;
  size_t count;
  const char* names;
  size_t nameBytes;
  const char* path;  // the host directory as the services spell it
  size_t pathLength;
  size_t bytes;
  int fd;
  dev_t device;
  ino_t inode;
  size_t unlisted;  // names the services made that the listing lacks
  size_t deadTemps;  // dead runs' temporary files seen, left out
  // The directory itself and its parent, for a search's "." and ".."; each
  // read again once a change there may have moved its stamp.
  struct stat self;
  struct stat parent;
  bool selfKnown;
  bool parentKnown;
  uint64_t lastUse;
  size_t cursor;  // where the last lookup ended: a walk asks in name order
  uint64_t serial;  // new for every block of names, so an index of them knows its own
};

constexpr int kListingSlots = 16;
// What the listings other than the newest may hold together.
constexpr size_t kListingBudget = 4u << 20;
Listing listings[kListingSlots];
int listingCount = 0;
uint64_t listingClock = 0;
uint64_t listingSerial = 0;

const char* EntryName(const Listing& listing, const ListedEntry& entry) {
  return listing.names + entry.nameOffset;
}

// The names of an open directory as read last: per entry its d_type byte,
// the name and a zero. Reused by every reading.
std::vector<char> scratchNames;

bool ReadNames(int fd, size_t* count, size_t* nameBytes, size_t* deadTemps) {
  scratchNames.clear();
  *count = 0;
  *nameBytes = 0;
  *deadTemps = 0;
  alignas(8) char buffer[32768];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (IsDotOrDotDot(name)) continue;
      // A run's temporary file takes part in no search; a dead run's waits
      // for a run that writes here to remove it.
      if (IsTempName(name) && (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)) {
        int held;
        TempKind kind = ClassifyTemp(fd, name, &held);
        if (held >= 0) close(held);
        if (kind == TempKind::kDead) ++*deadTemps;
        if (kind != TempKind::kUser) continue;
      }
      // A name with "\" cannot be written in a DOS path; it is listed all the
      // same, flagged in its searches, so that no walk passes it in silence.
      size_t length = strlen(name);
      if (length >= kNameCapacity) continue;
      scratchNames.push_back((char)entry->d_type);
      scratchNames.insert(scratchNames.end(), name, name + length + 1);
      ++*count;
      *nameBytes += length + 1;
    }
  }
}

// Reads the names of the directory open as `fd` into one new block.
bool BuildListing(int fd, const char* path, Listing* listing) {
  size_t count, nameBytes, deadTemps;
  if (!ReadNames(fd, &count, &nameBytes, &deadTemps)) return false;
  size_t pathBytes = strlen(path) + 1;
  size_t bytes = count * sizeof(ListedEntry) + nameBytes + pathBytes;
  void* block = malloc(bytes);
  if (block == nullptr) return false;
  ListedEntry* entries = static_cast<ListedEntry*>(block);
  char* names = reinterpret_cast<char*>(entries + count);
  char* ownPath = names + nameBytes;
  memcpy(ownPath, path, pathBytes);
  const char* raw = scratchNames.data();
  uint32_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t length = strlen(raw + 1);
    memcpy(names + offset, raw + 1, length + 1);
    entries[i] = ListedEntry{};
    entries[i].nameOffset = offset;
    entries[i].state = kEntryUnread;
    entries[i].type = (uint8_t)raw[0];
    offset += (uint32_t)(length + 1);
    raw += length + 2;
  }
  // Sorted by name bytes, so that every machine walks alike.
  std::sort(entries, entries + count, [names](const ListedEntry& a, const ListedEntry& b) {
    return strcmp(names + a.nameOffset, names + b.nameOffset) < 0;
  });
  // A huge directory's reading room is not kept for the rest of the run.
  if (scratchNames.capacity() > (1u << 20)) std::vector<char>().swap(scratchNames);
  *listing = Listing{};
  listing->block = block;
  listing->entries = entries;
  listing->count = count;
  listing->names = names;
  listing->nameBytes = nameBytes;
  listing->path = ownPath;
  listing->pathLength = pathBytes - 1;
  listing->bytes = bytes;
  listing->fd = fd;
  listing->deadTemps = deadTemps;
  listing->serial = ++listingSerial;
  return true;
}

// Lists the directory `path`: 0, or the DOS error when it cannot be read. A
// directory that is there but cannot be read is no empty one.
int OpenListing(const char* path, Listing* listing) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : DosErrorOf(errno);
  struct stat self;
  if (fstat(fd, &self) != 0 || !BuildListing(fd, path, listing)) {
    int error = DosErrorOf(errno);
    close(fd);
    return error;
  }
  listing->device = self.st_dev;
  listing->inode = self.st_ino;
  listing->self = self;
  listing->selfKnown = true;
  return 0;
}

void ReleaseListing(Listing* listing) {
  if (listing->block == nullptr) return;
  free(listing->block);
  close(listing->fd);
  *listing = Listing{};
}

void DropListing(Listing* listing) {
  if (listing->block == nullptr) return;
  ReleaseListing(listing);
  --listingCount;
}

void DropListings() {
  if (listingCount == 0) return;
  for (Listing& listing : listings) DropListing(&listing);
}

// The least recently used listing other than `keep`.
Listing* OldestListing(const Listing* keep) {
  Listing* oldest = nullptr;
  for (Listing& listing : listings)
    if (listing.block != nullptr && &listing != keep && (oldest == nullptr || listing.lastUse < oldest->lastUse))
      oldest = &listing;
  return oldest;
}

Listing* KeepListing(const Listing& made) {
  Listing* slot = nullptr;
  for (Listing& listing : listings)
    if (listing.block == nullptr) {
      slot = &listing;
      break;
    }
  if (slot == nullptr) {
    slot = OldestListing(nullptr);
    DropListing(slot);
  }
  *slot = made;
  ++listingCount;
  for (;;) {
    size_t held = 0;
    for (const Listing& listing : listings)
      if (listing.block != nullptr && &listing != slot) held += listing.bytes;
    if (held <= kListingBudget) break;
    DropListing(OldestListing(slot));
  }
  return slot;
}

ListedEntry* LookupEntry(Listing* listing, const char* name) {
  for (size_t at = listing->cursor; at < listing->count && at < listing->cursor + 2; ++at) {
    if (strcmp(EntryName(*listing, listing->entries[at]), name) == 0) {
      listing->cursor = at;
      return &listing->entries[at];
    }
  }
  size_t low = 0, high = listing->count;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int order = strcmp(EntryName(*listing, listing->entries[middle]), name);
    if (order == 0) {
      listing->cursor = middle;
      return &listing->entries[middle];
    }
    if (order < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

// Reads the names again after the services made some, keeping what the
// listing learnt of those still there; false (and the listing dropped) when
// the directory cannot be read.
bool RereadListing(Listing* listing) {
  Listing fresh;
  if (lseek(listing->fd, 0, SEEK_SET) != 0 || !BuildListing(listing->fd, listing->path, &fresh)) {
    DropListing(listing);
    return false;
  }
  for (size_t i = 0, j = 0; i < listing->count && j < fresh.count;) {
    const ListedEntry& old = listing->entries[i];
    ListedEntry& now = fresh.entries[j];
    int order = strcmp(EntryName(*listing, old), EntryName(fresh, now));
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      if (old.state == kEntryRead) {
        now.kept = old.kept;
        now.state = kEntryRead;
      }
      ++i;
      ++j;
    }
  }
  fresh.device = listing->device;
  fresh.inode = listing->inode;
  fresh.lastUse = listing->lastUse;
  fresh.cursor = 0;
  fresh.self = listing->self;
  fresh.selfKnown = listing->selfKnown;
  fresh.parent = listing->parent;
  fresh.parentKnown = listing->parentKnown;
  free(listing->block);
  *listing = fresh;
  return true;
}

bool ListsPath(const Listing& listing, const char* path, size_t length) {
  return listing.block != nullptr && listing.pathLength == length && memcmp(listing.path, path, length) == 0;
}

// The walk's listing of `path` when it has one. A file decision asks about
// two directories, the found file's and its counterpart's, over and over:
// the two listings found last are tried first.
Listing* FindListing(const char* path, size_t length) {
  if (listingCount == 0) return nullptr;
  static Listing* recent[2];
  for (Listing* listing : recent)
    if (listing != nullptr && ListsPath(*listing, path, length)) return listing;
  for (Listing& listing : listings) {
    if (ListsPath(listing, path, length)) {
      recent[1] = recent[0];
      recent[0] = &listing;
      return &listing;
    }
  }
  return nullptr;
}

// The walk's listing of `path`, made when there is none; with `complete`, its
// names are read again when the services made some that it lacks. Null, and
// the DOS error in `error`, when the directory cannot be read.
Listing* WalkListing(const char* path, bool complete, int* error) {
  Listing* listing = FindListing(path, strlen(path));
  if (listing != nullptr && complete && listing->unlisted > 0 && !RereadListing(listing)) listing = nullptr;
  if (listing == nullptr) {
    Listing made;
    *error = OpenListing(path, &made);
    if (*error != 0) return nullptr;
    listing = KeepListing(made);
  }
  listing->lastUse = ++listingClock;
  return listing;
}

// Where the directory part of a host path ends, and its last component.
// False when that component is empty, "." or "..".
bool SplitHostPath(const char* hostPath, size_t* directoryLength, const char** name) {
  const char* slash = strrchr(hostPath, '/');
  const char* last = slash == nullptr ? hostPath : slash + 1;
  if (last[0] == '\0' || IsDotOrDotDot(last)) return false;
  *name = last;
  *directoryLength = slash == nullptr ? 0 : slash == hostPath ? 1 : (size_t)(slash - hostPath);
  return true;
}

// The walk's listing of the directory that holds `hostPath`, if it has one,
// and the path's last component.
Listing* ListingHolding(const char* hostPath, const char** name) {
  size_t length;
  if (listingCount == 0 || !SplitHostPath(hostPath, &length, name)) return nullptr;
  return length == 0 ? FindListing(".", 1) : FindListing(hostPath, length);
}

// Copies the directory part of `hostPath` ("." when it has none).
void DirectoryOf(const char* hostPath, size_t length, char* directory) {
  if (length == 0) {
    strcpy(directory, ".");
    return;
  }
  memcpy(directory, hostPath, length);
  directory[length] = '\0';
}

// The status of an entry of a listed directory: what the listing learnt, or
// one call on the directory's descriptor, learnt when the entry is plain.
int StatListedEntry(Listing* listing, ListedEntry* entry, const char* name, EntryStatus* status) {
  if (entry != nullptr && entry->state == kEntryRead) {
    const KeptStatus& kept = entry->kept;
    status->size = kept.size;
    status->seconds = kept.seconds;
    status->date = kept.date;
    status->time = kept.time;
    status->attrib = kept.attrib;
    status->permissions = kept.permissions;
    status->isLink = false;
    status->searchable = true;
    status->plain = true;
    return 0;
  }
  struct stat info;
  int result = StatEntryAt(listing->fd, name, status, &info);
  if (entry != nullptr && result == 0) {
    if (status->plain) {
      entry->kept = {status->size,        status->seconds,     status->date,
                     status->time,        status->permissions, status->attrib};
      entry->state = kEntryRead;
    } else {
      entry->state = kEntryUnread;
    }
  }
  return result;
}

// While a walk holds listings, the status of an entry from the listing of its
// directory (made when missing); -1 when no listing serves.
int StatThroughListing(const char* hostPath, EntryStatus* status) {
  if (listingCount == 0) return -1;
  const char* name;
  Listing* listing = ListingHolding(hostPath, &name);
  if (listing == nullptr) {
    size_t length;
    if (!SplitHostPath(hostPath, &length, &name)) return -1;
    char directory[kPathCapacity];
    DirectoryOf(hostPath, length, directory);
    int error;
    listing = WalkListing(directory, false, &error);
    if (listing == nullptr) return -1;
  }
  listing->lastUse = ++listingClock;
  return StatListedEntry(listing, LookupEntry(listing, name), name, status);
}

// Up to this many entries a listing takes in the names that the services
// make; a larger one reads its names again before its next search.
constexpr size_t kInsertLimit = 1024;

// Puts a name that the services made into its place in the listing; the
// status is read when asked for.
bool InsertEntry(Listing* listing, const char* name, uint8_t type) {
  if (listing->count >= kInsertLimit) return false;
  size_t length = strlen(name);
  size_t bytes = listing->bytes + sizeof(ListedEntry) + length + 1;
  void* block = malloc(bytes);
  if (block == nullptr) return false;
  size_t at = 0, high = listing->count;
  while (at < high) {
    size_t middle = at + (high - at) / 2;
    if (strcmp(EntryName(*listing, listing->entries[middle]), name) < 0)
      at = middle + 1;
    else
      high = middle;
  }
  ListedEntry* entries = static_cast<ListedEntry*>(block);
  char* names = reinterpret_cast<char*>(entries + listing->count + 1);
  memcpy(entries, listing->entries, at * sizeof(ListedEntry));
  memcpy(entries + at + 1, listing->entries + at, (listing->count - at) * sizeof(ListedEntry));
  entries[at] = ListedEntry{};
  entries[at].nameOffset = (uint32_t)listing->nameBytes;
  entries[at].state = kEntryUnread;
  entries[at].type = type;
  memcpy(names, listing->names, listing->nameBytes);
  memcpy(names + listing->nameBytes, name, length + 1);
  char* path = names + listing->nameBytes + length + 1;
  memcpy(path, listing->path, listing->pathLength + 1);
  free(listing->block);
  listing->block = block;
  listing->entries = entries;
  listing->count += 1;
  listing->names = names;
  listing->nameBytes += length + 1;
  listing->path = path;
  listing->bytes = bytes;
  listing->serial = ++listingSerial;
  return true;
}

// What the services did to a name.
enum class Change : uint8_t {
  kMade,     // it is there now, maybe anew
  kChanged,  // its status changed
  kRemoved,
};

// ASCII letters alike in either case, as a folding file system and the DOS
// wildcard rule take them.
bool SameNameIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// In a listing of a directory that folds case: the entries that spell `name`
// otherwise are the same entry, so they are read afresh or gone.
void NoteOtherSpellings(Listing* listing, const char* name, Change change) {
  for (size_t i = 0; i < listing->count; ++i) {
    ListedEntry& entry = listing->entries[i];
    const char* listed = EntryName(*listing, entry);
    if (entry.state == kEntryGone || strcmp(listed, name) == 0 || !SameNameIgnoringCase(listed, name))
      continue;
    entry.state = change == Change::kRemoved ? kEntryGone : kEntryUnread;
  }
}

// Writes a change that the services made at `hostPath` into every listing of
// its directory, under any name: the entry is read afresh next time, is
// gone, or is added; `type` is the d_type of a name made. A copy's temporary
// file is in no listing.
void NoteChange(const char* hostPath, Change change, uint8_t type = DT_UNKNOWN) {
  if (listingCount == 0 || IsOwnTempHostPath(hostPath)) return;
  const char* name;
  Listing* own = ListingHolding(hostPath, &name);
  dev_t device;
  ino_t inode;
  if (own != nullptr) {
    device = own->device;
    inode = own->inode;
  } else {
    size_t length;
    char directory[kPathCapacity];
    struct stat info;
    if (!SplitHostPath(hostPath, &length, &name)) {
      DropListings();
      return;
    }
    DirectoryOf(hostPath, length, directory);
    if (stat(directory, &info) != 0) {
      DropListings();  // no telling which listing shows it
      return;
    }
    device = info.st_dev;
    inode = info.st_ino;
  }
  for (Listing& listing : listings) {
    if (listing.block == nullptr) continue;
    // A change in a directory moves its stamp, which its children show as "..".
    if (listing.parentKnown && listing.parent.st_dev == device && listing.parent.st_ino == inode)
      listing.parentKnown = false;
    if (listing.device != device || listing.inode != inode) continue;
    listing.selfKnown = false;
    // Where names fold, the change reached the entry under whatever spelling
    // it is listed, and a name made may have kept the old spelling.
    const bool folds = KnownFolding(device, inode) == 1;
    if (folds) NoteOtherSpellings(&listing, name, change);
    ListedEntry* entry = LookupEntry(&listing, name);
    if (entry != nullptr) {
      entry->state = change == Change::kRemoved ? kEntryGone : kEntryUnread;
      if (change == Change::kMade && type != DT_UNKNOWN) entry->type = type;
    } else if (change == Change::kRemoved) {
      if (listing.unlisted > 0) --listing.unlisted;  // one the listing never took in
    } else if (change == Change::kMade && (folds || !InsertEntry(&listing, name, type))) {
      ++listing.unlisted;
    }
  }
}

// Whether a walk's listing knows `hostPath` as a regular file, or lacks it
// (what the services make unlisted are files and directories): no other
// path goes through it then, and replacing or deleting it as a file moves
// none.
bool ListedAsFileOrAbsent(const char* hostPath) {
  const char* name;
  Listing* listing = ListingHolding(hostPath, &name);
  if (listing == nullptr) return false;
  const ListedEntry* entry = LookupEntry(listing, name);
  return entry == nullptr || entry->state == kEntryGone || entry->type == DT_REG;
}

// Drops the listings of a directory about to be removed, under any name.
void ForgetDirectory(const char* hostPath) {
  if (listingCount == 0) return;
  struct stat info;
  if (stat(hostPath, &info) != 0) return;
  for (Listing& listing : listings)
    if (listing.block != nullptr && listing.device == info.st_dev && listing.inode == info.st_ino)
      DropListing(&listing);
}

// Where a call on a host path goes: the descriptor of its directory's listing
// and its name, or the whole path.
struct AtPath {
  int fd;
  const char* name;
};

AtPath ResolveAt(const char* hostPath) {
  const char* name;
  Listing* listing = ListingHolding(hostPath, &name);
  if (listing == nullptr) return {AT_FDCWD, hostPath};
  return {listing->fd, name};
}

// A call that fails shows the disk other than the listings tell it (a file
// that turned into a directory, one that vanished): the walk reads afresh.
int Failed(int error) {
  DropListings();
  return error;
}

// ---- Changes inside read-only directories -------------------------------------

// The mode of the directory that holds an entry, read and set through the
// listing's descriptor when the walk has one, else through its path.
struct HoldingDirectory {
  int fd;
  std::string path;
  int Stat(struct stat* info) const {
    return fd != AT_FDCWD ? fstat(fd, info) : stat(path.c_str(), info);
  }
  int SetMode(mode_t mode) const {
    return fd != AT_FDCWD ? fchmod(fd, mode) : chmod(path.c_str(), mode);
  }
};

// As on DOS, a read-only directory still takes changes: when `change` (a
// call that gives -1 and errno on failure) is refused for want of write
// permission on the owned directory that holds `hostPath`, the directory is
// made writable, the change is tried again and the directory's mode is given
// back, whatever the retry gave. Directories of other users are left alone.
template <typename Change>
int InWritableDirectory(const char* hostPath, AtPath at, Change change) {
  int result = change();
  if (result != -1 || errno != EACCES) return result;
  const int refusal = errno;
  HoldingDirectory directory{at.fd, {}};
  if (at.fd == AT_FDCWD) {
    size_t length;
    const char* name;
    if (!SplitHostPath(hostPath, &length, &name)) return result;
    directory.path.assign(length == 0 ? "." : std::string(hostPath, length));
  }
  struct stat info;
  if (directory.Stat(&info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & S_IWUSR) != 0) {
    errno = refusal;
    return result;
  }
  const mode_t mode = info.st_mode & 07777;
  if (directory.SetMode(mode | S_IWUSR) != 0) {
    errno = refusal;
    return result;
  }
  result = change();
  const int error = errno;
  directory.SetMode(mode);
  errno = error;
  return result;
}

// ---- Trees kept whole ---------------------------------------------------------

// Every identity that a removal must not touch to keep a path: what each
// prefix of the path as written is itself (a link as a link), and each
// directory on the way to where it leads. A command asks about its two roots
// all along, so both are kept until the next search outside a walk.
struct KeptChain {
  std::string path;
  std::vector<std::pair<dev_t, ino_t>> ids;
};
KeptChain keptChains[2];
int nextKeptChain = 0;

void ForgetKeptChains() {
  for (KeptChain& chain : keptChains) {
    chain.path.clear();
    chain.ids.clear();
  }
}

void AddPrefixIds(const std::string& text, bool follow, std::vector<std::pair<dev_t, ino_t>>* ids) {
  struct stat info;
  if (stat(text[0] == '/' ? "/" : ".", &info) == 0) ids->push_back({info.st_dev, info.st_ino});
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') continue;
    std::string prefix = text.substr(0, i);
    if ((follow ? stat(prefix.c_str(), &info) : lstat(prefix.c_str(), &info)) == 0)
      ids->push_back({info.st_dev, info.st_ino});
  }
}

const KeptChain& KeptChainOf(const char* hostPath) {
  for (const KeptChain& chain : keptChains)
    if (!chain.path.empty() && chain.path == hostPath) return chain;
  KeptChain& chain = keptChains[nextKeptChain];
  nextKeptChain ^= 1;
  chain.path = hostPath;
  chain.ids.clear();
  AddPrefixIds(chain.path, false, &chain.ids);
  if (char* real = realpath(hostPath, nullptr)) {
    AddPrefixIds(real, true, &chain.ids);
    free(real);
  }
  return chain;
}

bool InKeptChain(const KeptChain& chain, const struct stat& info) {
  for (const auto& id : chain.ids)
    if (id.first == info.st_dev && id.second == info.st_ino) return true;
  return false;
}

// ---- Searches ---------------------------------------------------------------

// One entry of a search, as its state keeps it.
struct SearchEntry {
  FileSize size;
  int64_t seconds;
  uint32_t nameOffset;
  uint16_t time;
  uint16_t date;
  uint8_t attrib;
  uint8_t isLink;
  uint8_t unaddressable;
};

// A search in progress: its entries and their names in one block.
struct SearchState {
  size_t count;
  size_t next;
  SearchEntry* entries;
  char* names;
};

void FillRecord(FindRecord* record, const SearchEntry& entry, const char* name) {
  record->attrib = entry.attrib;
  record->time = entry.time;
  record->date = entry.date;
  record->seconds = entry.seconds;
  record->size = entry.size;
  size_t length = strlen(name);
  memcpy(record->name, name, length + 1);
  record->isLink = entry.isLink;
  record->unaddressable = entry.unaddressable;
}

// Between BeginWalk and EndWalk.
bool walking = false;

// Whether a search must read the bits kept in extended attributes: always,
// unless a walk, which reads only kinds, searches with a mask that takes
// hidden and system entries, whom those bits could then not keep out.
bool NeedsStoredBits(uint16_t mask) {
  return !(walking && (mask & kMaskHiddenSystem) == kMaskHiddenSystem);
}

// A pattern without wildcards names one entry.
int FindExact(const char* pattern, const char* name, uint16_t mask, FindRecord* record) {
  HostPath host(pattern);
  if (!host.ok || strlen(name) >= kNameCapacity) return kErrorFileNotFound;
  struct stat info;
  if (lstat(host.text, &info) != 0) return DosErrorOf(errno);
  const bool isLink = S_ISLNK(info.st_mode);
  if (isLink && stat(host.text, &info) != 0) return kErrorFileNotFound;  // dangling
  EntryStatus status;
  DescribeEntry(info, name, isLink, &status);
  if (!status.searchable || !PassesMask(status.attrib, mask)) return kErrorFileNotFound;
  uint8_t attrib = status.attrib;
  if (NeedsStoredBits(mask)) {
    FsKind kind;
    bool present;
    attrib |= ReadStoredBits(host.text, info, &kind, &present);
    if (!PassesMask(attrib, mask)) return kErrorFileNotFound;
  }
  SearchEntry entry = {status.size, status.seconds, 0, status.time, status.date, attrib,
                       (uint8_t)(status.isLink ? 1 : 0), 0};
  FillRecord(record, entry, name);
  return 0;
}

// A search to gather into: room for `capacity` entries and `nameRoom` bytes
// of names, all in one block.
SearchState* NewSearch(size_t capacity, size_t nameRoom) {
  void* block = malloc(sizeof(SearchState) + capacity * sizeof(SearchEntry) + nameRoom);
  if (block == nullptr) return nullptr;
  SearchState* state = static_cast<SearchState*>(block);
  state->entries = reinterpret_cast<SearchEntry*>(state + 1);
  state->names = reinterpret_cast<char*>(state->entries + capacity);
  return state;
}

// Appends an entry and its name to a search being gathered, within the room
// NewSearch was given.
void AddSearchEntry(SearchState* state, size_t* count, uint32_t* nameUsed, const char* name,
                    const EntryStatus& status, uint8_t attrib) {
  size_t length = strlen(name);
  memcpy(state->names + *nameUsed, name, length + 1);
  state->entries[(*count)++] = {status.size, status.seconds, *nameUsed, status.time, status.date, attrib,
                                (uint8_t)(status.isLink ? 1 : 0),
                                (uint8_t)(strchr(name, '\\') != nullptr ? 1 : 0)};
  *nameUsed += (uint32_t)(length + 1);
}

// Ends a gathered search: the first entry goes into the record; the state
// (the block it heads) is kept only while more entries wait.
int FinishSearch(SearchState* state, size_t count, FindRecord* record) {
  if (count == 0) {
    free(state);
    return kErrorNoMoreFiles;
  }
  FillRecord(record, state->entries[0], state->names + state->entries[0].nameOffset);
  if (count == 1) {
    free(state);
    return 0;
  }
  state->count = count;
  state->next = 1;
  record->state = state;
  return 0;
}

// The entries of a listing that match the pattern and the mask, in the
// listing's order; the first goes into the record, the rest into the
// search's state.
int SearchListing(Listing* listing, const char* namePattern, uint16_t mask, bool lexicalRoot,
                  FindRecord* record) {
  size_t capacity = listing->count + 2;
  size_t nameRoom = listing->nameBytes + sizeof ".." + sizeof ".";
  SearchState* state = NewSearch(capacity, nameRoom);
  if (state == nullptr) return kErrorGeneralFailure;
  size_t count = 0;
  uint32_t nameUsed = 0;

  // DOS quirk kept on purpose: a directory search also returns "." and "..",
  // first, as DOS directories hold them; not at a drive root.
  if ((mask & kAttrDirectory) != 0 && !lexicalRoot) {
    bool wantDot = MatchesPattern(namePattern, ".");
    bool wantDotDot = MatchesPattern(namePattern, "..");
    if (!listing->selfKnown) listing->selfKnown = fstat(listing->fd, &listing->self) == 0;
    if (!listing->parentKnown) listing->parentKnown = fstatat(listing->fd, "..", &listing->parent, 0) == 0;
    const struct stat& self = listing->self;
    const struct stat& parent = listing->parent;
    if ((wantDot || wantDotDot) && listing->selfKnown && listing->parentKnown &&
        !(self.st_dev == parent.st_dev && self.st_ino == parent.st_ino)) {  // not the host root
      EntryStatus status;
      if (wantDot) {
        DescribeEntry(self, ".", false, &status);
        AddSearchEntry(state, &count, &nameUsed, ".", status, kAttrDirectory);
      }
      if (wantDotDot) {
        DescribeEntry(parent, "..", false, &status);
        AddSearchEntry(state, &count, &nameUsed, "..", status, kAttrDirectory);
      }
    }
  }

  const bool storedBits = NeedsStoredBits(mask);
  char entryPath[kPathCapacity];
  size_t directoryLength = strlen(listing->path);
  memcpy(entryPath, listing->path, directoryLength);
  if (entryPath[directoryLength - 1] != '/') entryPath[directoryLength++] = '/';
  for (size_t i = 0; i < listing->count; ++i) {
    ListedEntry& entry = listing->entries[i];
    if (entry.state == kEntryGone) continue;
    uint8_t type = entry.type;
    if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR && type != DT_LNK) continue;
    const char* name = EntryName(*listing, entry);
    if (!MatchesPattern(namePattern, name)) continue;
    // What the mask refuses by the kind or the name alone needs no status.
    if (type == DT_DIR && (mask & kAttrDirectory) == 0) continue;
    if (IsDotHidden(name) && (mask & kAttrHidden) == 0) continue;
    EntryStatus status;
    struct stat info;
    int result = storedBits ? StatEntryAt(listing->fd, name, &status, &info)
                            : StatListedEntry(listing, &entry, name, &status);
    if (result != 0 || !status.searchable || !PassesMask(status.attrib, mask)) continue;
    uint8_t attrib = status.attrib;
    if (storedBits) {
      size_t length = strlen(name);
      if (directoryLength + length >= sizeof entryPath) continue;
      memcpy(entryPath + directoryLength, name, length + 1);
      FsKind kind;
      bool present;
      attrib |= ReadStoredBits(entryPath, info, &kind, &present);
      if (!PassesMask(attrib, mask)) continue;
    }
    AddSearchEntry(state, &count, &nameUsed, name, status, attrib);
  }

  return FinishSearch(state, count, record);
}

// Orders names as a folding file system takes them: ASCII letters alike.
int CompareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 'a' + 'A');
    if (x != y || x == 0) return (int)x - (int)y;
  }
}

// The entries of the listing searched last for every spelling of a name, in
// that order, so that a walk that asks for each of its names costs a lookup,
// not a pass over the directory.
struct FoldedIndex {
  uint64_t serial = 0;
  std::vector<uint32_t> order;
};
FoldedIndex foldedIndex;

// The listing's entries that spell `name` in any case, in the listing's order.
void MatchesIgnoringCase(const Listing& listing, const char* name, std::vector<size_t>* matches) {
  if (foldedIndex.serial != listing.serial || foldedIndex.order.size() != listing.count) {
    foldedIndex.serial = listing.serial;
    foldedIndex.order.resize(listing.count);
    for (size_t i = 0; i < listing.count; ++i) foldedIndex.order[i] = (uint32_t)i;
    std::sort(foldedIndex.order.begin(), foldedIndex.order.end(), [&listing](uint32_t a, uint32_t b) {
      return CompareIgnoringCase(EntryName(listing, listing.entries[a]), EntryName(listing, listing.entries[b])) < 0;
    });
  }
  auto first = std::lower_bound(foldedIndex.order.begin(), foldedIndex.order.end(), name,
                                [&listing](uint32_t at, const char* wanted) {
                                  return CompareIgnoringCase(EntryName(listing, listing.entries[at]), wanted) < 0;
                                });
  for (auto at = first; at != foldedIndex.order.end(); ++at) {
    const ListedEntry& entry = listing.entries[*at];
    if (!SameNameIgnoringCase(EntryName(listing, entry), name)) break;
    if (entry.state != kEntryGone) matches->push_back(*at);
  }
  std::sort(matches->begin(), matches->end());
}

// The entries of a listing whose names equal `name` in any case, as
// SearchListing gives them.
int SearchListingAnyCase(Listing* listing, const char* name, uint16_t mask, FindRecord* record) {
  std::vector<size_t> matches;
  MatchesIgnoringCase(*listing, name, &matches);
  if (matches.empty()) return kErrorNoMoreFiles;
  size_t nameRoom = 0;
  for (size_t i : matches) nameRoom += strlen(EntryName(*listing, listing->entries[i])) + 1;
  SearchState* state = NewSearch(matches.size(), nameRoom);
  if (state == nullptr) return kErrorGeneralFailure;
  const bool storedBits = NeedsStoredBits(mask);
  size_t count = 0;
  uint32_t nameUsed = 0;
  for (size_t i : matches) {
    ListedEntry& entry = listing->entries[i];
    const char* listed = EntryName(*listing, entry);
    uint8_t type = entry.type;
    if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR && type != DT_LNK) continue;
    EntryStatus status;
    struct stat info;
    int result = storedBits ? StatEntryAt(listing->fd, listed, &status, &info)
                            : StatListedEntry(listing, &entry, listed, &status);
    if (result != 0 || !status.searchable || !PassesMask(status.attrib, mask)) continue;
    uint8_t attrib = status.attrib;
    if (storedBits) {
      std::string entryPath = std::string(listing->path) + "/" + listed;
      FsKind kind;
      bool present;
      attrib |= ReadStoredBits(entryPath.c_str(), info, &kind, &present);
      if (!PassesMask(attrib, mask)) continue;
    }
    AddSearchEntry(state, &count, &nameUsed, listed, status, attrib);
  }
  return FinishSearch(state, count, record);
}

int HostFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  const bool walk = walking;
  if (!walk) {
    DropListings();
    ForgetKeptChains();
  }
  size_t nameStart = LastComponentStart(pattern);
  const char* namePattern = pattern + nameStart;
  if (namePattern[0] == '\0') return kErrorFileNotFound;
  const bool anyCase = SearchesAnyCase(mask) && !HasWildcard(namePattern);
  if (!HasWildcard(namePattern) && !anyCase) return FindExact(pattern, namePattern, mask, record);
  if (anyCase && (IsDotOrDotDot(namePattern) || strlen(namePattern) >= kNameCapacity))
    return kErrorFileNotFound;

  char directoryText[kPathCapacity];
  if (nameStart >= sizeof directoryText) return kErrorPathNotFound;
  memcpy(directoryText, pattern, nameStart);
  directoryText[nameStart] = '\0';
  size_t afterDrive = HasDrive(pattern) ? 2 : 0;
  bool lexicalRoot = nameStart > 0;
  for (size_t i = afterDrive; i < nameStart; ++i)
    if (!IsPathSeparator(directoryText[i])) lexicalRoot = false;

  char hostDirectory[kPathCapacity];
  if (nameStart == 0) {
    strcpy(hostDirectory, ".");
  } else if (!TranslatePath(directoryText, hostDirectory, sizeof hostDirectory)) {
    return kErrorPathNotFound;
  }
  int error = 0;
  if (walk) {
    Listing* listing = WalkListing(hostDirectory, true, &error);
    if (listing == nullptr) return error;
    if (anyCase) return SearchListingAnyCase(listing, namePattern, mask, record);
    return SearchListing(listing, namePattern, mask, lexicalRoot, record);
  }
  Listing listing;
  error = OpenListing(hostDirectory, &listing);
  if (error != 0) return error;
  int result = anyCase ? SearchListingAnyCase(&listing, namePattern, mask, record)
                       : SearchListing(&listing, namePattern, mask, lexicalRoot, record);
  ReleaseListing(&listing);
  return result;
}

void HostBeginWalk() { walking = true; }

void HostEndWalk() {
  walking = false;
  DropListings();
}

void HostFindClose(FindRecord* record) {
  free(record->state);
  record->state = nullptr;
}

int HostFindNext(FindRecord* record) {
  SearchState* state = static_cast<SearchState*>(record->state);
  if (state == nullptr) return kErrorNoMoreFiles;
  const SearchEntry& entry = state->entries[state->next++];
  FillRecord(record, entry, state->names + entry.nameOffset);
  // Released with the last entry, so that a search run to its end holds nothing.
  if (state->next == state->count) HostFindClose(record);
  return 0;
}

// Writes user.DOSATTRIB, or removes it.
int WriteStoredValue(const char* hostPath, const std::string& value, bool remove) {
  int result;
  if (remove) {
    result = removexattr(hostPath, kDosAttributeName);
    if (result != 0 && errno == ENODATA) result = 0;
  } else {
    result = setxattr(hostPath, kDosAttributeName, value.data(), value.size(), 0);
  }
  if (result != 0 && errno != ENOTSUP) return DosErrorOf(errno);
  return 0;
}

// What user.DOSATTRIB must hold so that the bits of `mask` are as in `bits`;
// false when it holds that already. A record keeps every other bit and field.
// A text is kept while it holds any bit, read-only included, so that Samba
// sees that bit too; a new one is made only for bits that the mode cannot
// hold. A value of neither form is replaced only by bits that need storing.
bool StoredValueFor(bool present, const std::string& value, uint32_t mask, uint32_t bits,
                    std::string* stored, bool* remove) {
  *remove = false;
  uint32_t word = 0;
  const DosAttribForm form =
      present ? ParseDosAttrib(value.data(), value.size(), &word) : DosAttribForm::kNone;
  if (form == DosAttribForm::kRecord) {
    *stored = WithDosAttribBits(value.data(), value.size(), mask, bits);
    return *stored != value;
  }
  if (form != DosAttribForm::kText) word = 0;
  const uint32_t changed = (word & ~mask) | (bits & mask);
  if (form == DosAttribForm::kText && changed == 0) {
    *remove = true;
    return true;
  }
  if (form != DosAttribForm::kText && (changed & ~(uint32_t)kAttrReadOnly) == 0) return false;
  *stored = DosAttribText(changed);
  return !present || *stored != value;
}

// ---- Status and attributes --------------------------------------------------

int HostReadStatus(const char* path, FileStatus* status) {
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  EntryStatus entry;
  int result = StatThroughListing(host.text, &entry);
  if (result < 0) {
    struct stat info;
    result = StatEntryAt(AT_FDCWD, host.text, &entry, &info);
  }
  if (result != 0) return result;
  status->size = entry.size;
  status->seconds = entry.seconds;
  // The bits the status itself tells (the stored ones come with GetAttributes).
  status->attrib = entry.attrib;
  return 0;
}

int HostGetAttributes(const char* path, FileAttributes* attributes) {
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  AtPath at = ResolveAt(host.text);
  struct stat info;
  if (fstatat(at.fd, at.name, &info, 0) != 0) return Failed(DosErrorOf(errno));
  attributes->bits = AttributesOf(host.text, HostBaseName(host.text), info);
  attributes->hasHostFields = 1;
  attributes->hostMode = info.st_mode & 07777;
  attributes->hostOwner = info.st_uid;
  attributes->hostGroup = info.st_gid;
  return 0;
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

// A failure that says that the file system keeps no such thing at all (FAT
// through FUSE answers ENOSYS): what it cannot store is dropped, while a
// refusal (EPERM, EACCES) stays an error.
bool CannotStore(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

// Sets a mode; a file system that keeps none takes the file as it is.
int SetMode(AtPath at, mode_t mode, bool* noModes) {
  if (fchmodat(at.fd, at.name, mode, 0) == 0) return 0;
  if (!CannotStore(errno)) return DosErrorOf(errno);
  *noModes = true;
  return 0;
}

// The temporary file made last, while nothing has given it stored bits: a
// new file holds none, so setting its attributes need not read them first.
std::string freshTempPath;

int ApplyAttributes(const char* hostPath, AtPath at, const struct stat& info, bool fresh,
                    const FileAttributes* attributes) {
  bool readOnly = (attributes->bits & kAttrReadOnly) != 0;
  uint32_t mask = kStoredBits | kAttrReadOnly;
  const uint32_t bits = (attributes->bits & kStoredBits) | (readOnly ? kAttrReadOnly : 0);
  // A dot-file is hidden by its name; its stored hidden bit is left as it
  // is. A copy's temporary file stores it, for the target whose name it takes.
  const char* baseName = HostBaseName(hostPath);
  if (IsDotHidden(baseName) && !IsOwnTempHostPath(hostPath)) mask &= ~(uint32_t)kAttrHidden;

  FsKind kind = fresh ? CachedKind(info.st_dev) : FsKind::kUnknown;
  bool present = false;
  std::string value;
  if (kind != FsKind::kXattr && kind != FsKind::kNoXattr)
    present = ReadStoredValue(hostPath, info, &kind, &value);
  if (kind == FsKind::kFat) {
    // FAT keeps the DOS bits themselves and neither owners nor modes.
    uint32_t fatBits = 0;
    if (!ReadFatBits(hostPath, &fatBits)) return kErrorAccessDenied;
    uint32_t fatWanted = (fatBits & (ATTR_DIR | ATTR_VOLUME)) | (attributes->bits & kStoredBits) |
                         (readOnly ? ATTR_RO : 0);
    if (fatWanted != fatBits && !WriteFatBits(hostPath, fatWanted)) return DosErrorOf(errno);
    return 0;
  }
  std::string stored;
  bool remove = false;
  const bool changesValue = StoredValueFor(present, value, mask, bits, &stored, &remove);

  mode_t currentMode = info.st_mode & 07777;
  mode_t mode = currentMode;
  bool modeUnknown = false;  // a change of owner may have cleared bits
  bool noModes = false;  // the file system keeps no owners or modes
  if (attributes->hasHostFields) {
    // Owner first: a change of owner clears the set-id bits, which the mode
    // then brings back.
    static const bool isRoot = geteuid() == 0;
    if (isRoot && (info.st_uid != attributes->hostOwner || info.st_gid != attributes->hostGroup)) {
      if (fchownat(at.fd, at.name, attributes->hostOwner, attributes->hostGroup, 0) == 0)
        modeUnknown = true;
      else if (CannotStore(errno))
        noModes = true;
      else
        return DosErrorOf(errno);
    }
    mode = attributes->hostMode & 07777;
  }
  // The DOS bit decides the write permission.
  if (readOnly) mode &= ~(mode_t)0222;
  else mode |= S_IWUSR;

  // A user extended attribute takes the file's write permission, so the
  // stored bits go on before the mode can take it away; a file that is
  // read-only already is made writable for them.
  const bool storesBits = kind != FsKind::kNoXattr && changesValue &&
                          (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
  if (storesBits) {
    const bool madeWritable = !noModes && (currentMode & S_IWUSR) == 0;
    if (madeWritable) {
      mode_t writable = (modeUnknown ? mode : currentMode) | S_IWUSR;
      int result = SetMode(at, writable, &noModes);
      if (result != 0) return result;
      if (!noModes) {
        currentMode = writable;
        modeUnknown = false;
      }
    }
    int result = WriteStoredValue(hostPath, stored, remove);
    if (result != 0) {
      // The file keeps the write permission it had, as far as it can: the
      // failed write is what is reported.
      if (madeWritable && !noModes && fchmodat(at.fd, at.name, info.st_mode & 07777, 0) != 0) {
      }
      return result;
    }
  }
  if (!noModes && (mode != currentMode || modeUnknown)) return SetMode(at, mode, &noModes);
  return 0;
}

int HostSetAttributes(const char* path, const FileAttributes* attributes) {
  HostPath host(path);
  const bool byDescriptor = TempByDescriptor(path, &host);
  if (!host.ok) return kErrorFileNotFound;
  AtPath at = ResolveAt(host.text);
  struct stat info;
  // A temporary file reached through its descriptor's link is in no listing.
  if (fstatat(at.fd, at.name, &info, byDescriptor ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return Failed(DosErrorOf(errno));
  if (byDescriptor) {
    const bool fresh = freshTempPath == host.text;
    int result = ApplyAttributes(host.text, at, info, fresh, attributes);
    if (fresh) freshTempPath.clear();
    return result != 0 ? Failed(result) : 0;
  }
  const bool throughLink = S_ISLNK(info.st_mode);
  if (throughLink && fstatat(at.fd, at.name, &info, 0) != 0) return Failed(DosErrorOf(errno));
  const bool fresh = !throughLink && freshTempPath == host.text;
  int result = ApplyAttributes(host.text, at, info, fresh, attributes);
  if (fresh) freshTempPath.clear();
  // What a link points to may be listed under its own name.
  if (result != 0 || throughLink) return Failed(result);
  NoteChange(host.text, Change::kChanged);
  return 0;
}

// ---- What travels with a copy besides the bits ----------------------------------

constexpr char kUserNamespace[] = "user.";

// One extended attribute's value into `value`; false and errno on failure.
bool ReadXattr(const char* hostPath, const char* name, std::vector<char>* value) {
  for (;;) {
    ssize_t size = getxattr(hostPath, name, nullptr, 0);
    if (size < 0) return false;
    value->resize(size > 0 ? (size_t)size : 1);
    ssize_t length = getxattr(hostPath, name, value->data(), value->size());
    if (length >= 0) {
      value->resize((size_t)length);
      return true;
    }
    if (errno != ERANGE) return false;  // else it grew meanwhile
  }
}

// The names of a file's extended attributes, each ending in a zero; false
// and errno on failure.
bool ListXattrs(const char* hostPath, std::vector<char>* names) {
  for (;;) {
    ssize_t size = listxattr(hostPath, nullptr, 0);
    if (size <= 0) {
      names->clear();
      return size == 0;
    }
    names->resize((size_t)size);
    ssize_t length = listxattr(hostPath, names->data(), names->size());
    if (length >= 0) {
      names->resize((size_t)length);
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// The user namespace travels whole (as with `cp -a`), Samba's record with its
// creation time among it; a temporary file's mark is its own and never
// travels. The target, a new file or directory, is made writable for this
// alone where it is not: user attributes need write permission.
int HostCarryMetadata(const char* fromPath, const char* toPath) {
  HostPath from(fromPath);
  HostPath to(toPath);
  if (!from.ok) return kErrorFileNotFound;
  if (!TempByDescriptor(toPath, &to) && !to.ok) return kErrorFileNotFound;
  std::vector<char> names;
  if (!ListXattrs(from.text, &names)) return CannotStore(errno) ? 0 : Failed(DosErrorOf(errno));
  struct stat info;
  bool haveInfo = false;
  bool madeWritable = false;
  bool carried = false;
  int result = 0;
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (strncmp(name, kUserNamespace, sizeof kUserNamespace - 1) != 0 || strcmp(name, kTempMarkName) == 0)
      continue;
    if (!ReadXattr(from.text, name, &value)) {
      if (errno == ENODATA) continue;  // removed since the listing
      result = DosErrorOf(errno);
      break;
    }
    if (!haveInfo) {
      if (stat(to.text, &info) != 0) {
        result = DosErrorOf(errno);
        break;
      }
      haveInfo = true;
      if ((info.st_mode & S_IWUSR) == 0 && chmod(to.text, (info.st_mode & 07777) | S_IWUSR) == 0)
        madeWritable = true;
    }
    if (setxattr(to.text, name, value.data(), value.size(), 0) != 0) {
      // A target that keeps no such attributes drops them, as it drops bits.
      if (!CannotStore(errno)) result = DosErrorOf(errno);
      break;
    }
    carried = true;
  }
  if (madeWritable) chmod(to.text, info.st_mode & 07777);
  if (carried) {
    // The temporary file holds stored bits now: they must be read to be changed.
    if (freshTempPath == to.text) freshTempPath.clear();
    NoteChange(to.text, Change::kChanged);
  }
  return result != 0 ? Failed(result) : 0;
}

// What a host path names, as device and inode: a walk's listing of the
// directory knows it, anything else is asked.
bool IdentityOf(const char* hostPath, dev_t* device, ino_t* inode) {
  if (const Listing* listing = FindListing(hostPath, strlen(hostPath))) {
    *device = listing->device;
    *inode = listing->inode;
    return true;
  }
  struct stat info;
  if (stat(hostPath, &info) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

int HostSamePath(const char* first, const char* second) {
  HostPath a(first);
  HostPath b(second);
  dev_t deviceA, deviceB;
  ino_t inodeA, inodeB;
  if (!a.ok || !b.ok || !IdentityOf(a.text, &deviceA, &inodeA) || !IdentityOf(b.text, &deviceB, &inodeB))
    return 0;
  return deviceA == deviceB && inodeA == inodeB ? 1 : 0;
}

// ---- Open files ---------------------------------------------------------------

// What the services know of a handle they opened: its position and, once
// seen, its size, so that the copy loop's end test costs no call until the
// reads reach the end. Descriptors opened elsewhere are served without it.
struct HandleState {
  bool open;
  bool regular;       // known to be a regular file
  bool sizeKnown;
  bool readToEnd;     // the last read returned less than was asked
  bool temp;          // made by CreateTempFile
  bool noKernelCopy;  // the kernel would not copy into it
  uint16_t permissions;  // of a file opened for reading; 0 unknown
  off_t size;         // as last seen: a hint, the reads tell the truth
  off_t position;
  // A file opened for reading: its status at the open, which the reads must
  // still find at the end, or what they read is not one version of the file.
  // (A descriptor past the tracked ones goes unchecked; a run holds few.)
  bool watched;
  bool moved;  // the status was found changed
  struct stat opened;
};

constexpr int kTrackedHandles = 64;
HandleState handleStates[kTrackedHandles];

HandleState* TrackedHandle(FileHandle handle) {
  if (handle < 0 || handle >= kTrackedHandles || !handleStates[handle].open) return nullptr;
  return &handleStates[handle];
}

HandleState* TrackHandle(int fd) {
  if (fd < 0 || fd >= kTrackedHandles) return nullptr;
  HandleState& state = handleStates[fd];
  state.open = true;
  state.regular = state.sizeKnown = state.readToEnd = state.temp = state.noKernelCopy = false;
  state.watched = state.moved = false;
  state.permissions = 0;
  state.size = state.position = 0;
  return &state;
}

// A change made through a handle: a copy's temporary file is in no listing;
// for any other handle the services cannot tell which listing shows the file.
void NoteHandleChange(FileHandle handle) {
  if (listingCount == 0) return;
  HandleState* state = TrackedHandle(handle);
  if (state == nullptr || !state->temp) DropListings();
}

// What one call asks the kernel to move of a copy; it moves what it can.
constexpr size_t kKernelCopyStep = (size_t)1 << 30;
constexpr size_t kShownCopyStep = (size_t)1 << 20;

// A copy's source as its last read left it: the read filled the buffer with
// `count` bytes from `offset`.
struct CopySource {
  FileHandle handle;
  off_t offset;
  size_t count;
};

// After a full read of a straight copy (the target as far as the source's
// read began), the kernel moves the bytes just read, and as much of the rest
// as it can, from the source itself, not through the caller's buffer; both
// files' positions end after the last byte that moved. Gives how many bytes
// moved, 0 when the kernel would not; a failure on the way stops the
// kernel's part, and the copy's next write meets and reports it.
size_t CopyByKernel(FileHandle to, HandleState* target, const CopySource& read) {
  if (read.handle == to || read.offset != target->position || target->noKernelCopy) return 0;
  HandleState* source = TrackedHandle(read.handle);
  if (source == nullptr || !source->regular || source->position != read.offset + (off_t)read.count) return 0;
  loff_t from = read.offset;
  size_t moved = 0;
  bool atEnd = false;
  for (;;) {
    // Shown progress wants steps it can tell; otherwise the biggest.
    size_t step = ProgressShown() ? kShownCopyStep : kKernelCopyStep;
    ssize_t result = copy_file_range(read.handle, &from, to, nullptr, step, 0);
    if (result > 0) {
      moved += (size_t)result;
      ProgressCopy((FileSize)from, 0);
      continue;
    }
    if (result == 0) {
      atEnd = true;
      break;
    }
    if (errno == EINTR) continue;
    target->noKernelCopy = true;
    break;
  }
  if (moved == 0) return 0;
  if (moved > read.count) {
    // The source's own position goes on after what the kernel moved.
    source->position = read.offset + (off_t)moved;
    lseek(read.handle, source->position, SEEK_SET);
    source->readToEnd = atEnd;
  }
  target->position += (off_t)moved;
  if (target->sizeKnown && target->position > target->size) target->size = target->position;
  return moved;
}

int HostGetFileStamp(FileHandle handle, FileStamp* stamp) {
  struct stat info;
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr && state->watched) {
    // The version that the reads were checked against, even if a change
    // came since: its data is what the copy holds.
    info = state->opened;
  } else if (fstat(handle, &info) != 0) {
    return Failed(DosErrorOf(errno));
  }
  DosWordsOf(info.st_mtime, &stamp->date, &stamp->time);
  stamp->hasHostTime = 1;
  stamp->hostSeconds = info.st_mtim.tv_sec;
  stamp->hostNanoseconds = (int32_t)info.st_mtim.tv_nsec;
  return 0;
}

int HostSetFileStamp(FileHandle handle, const FileStamp* stamp) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // only the last write is a DOS stamp
  if (stamp->hasHostTime) {
    times[1].tv_sec = (time_t)stamp->hostSeconds;
    times[1].tv_nsec = stamp->hostNanoseconds;
  } else {
    CivilTime civil = UnpackDosStamp(stamp->date, stamp->time);
    struct tm local = {};
    local.tm_year = civil.year - 1900;
    local.tm_mon = civil.month - 1;
    local.tm_mday = civil.day;
    local.tm_hour = civil.hour;
    local.tm_min = civil.minute;
    local.tm_sec = civil.second;
    local.tm_isdst = -1;
    time_t seconds = mktime(&local);
    if (seconds == (time_t)-1) return kErrorGeneralFailure;  // words never mean 1969
    times[1].tv_sec = seconds;
    times[1].tv_nsec = 0;
  }
  if (futimens(handle, times) != 0) return Failed(DosErrorOf(errno));
  // A change through the handle itself is part of the version it holds.
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr && state->watched && !state->moved && fstat(handle, &state->opened) != 0)
    state->moved = true;
  NoteHandleChange(handle);
  return 0;
}

// A temporary file is made with the permission bits of the file it is like (a
// copy's source, whose attributes it will take), so that setting them then
// changes no mode. Never more open than that file; 0600 otherwise.
mode_t TempFileMode(FileHandle like) {
  HandleState* source = TrackedHandle(like);
  if (source == nullptr || source->permissions == 0) return 0600;
  return source->permissions & 0777;
}

FileHandle HostOpenFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kNoHandle;
  const char* name;
  Listing* listing = ListingHolding(host.text, &name);
  // Without blocking: a name that became a fifo since the listing would wait
  // for a writer for ever. Only a regular file opens; a device would never end.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = listing != nullptr ? openat(listing->fd, name, flags) : open(host.text, flags);
  if (fd < 0) return Failed(kNoHandle);
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) error = errno;
  else if (!S_ISREG(info.st_mode)) error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  else if (fcntl(fd, F_SETFL, O_RDONLY) != 0) error = errno;
  if (error != 0) {
    close(fd);
    errno = error;
    return Failed(kNoHandle);
  }
  HandleState* state = TrackHandle(fd);
  if (state != nullptr) {
    // Until the reads reach the size, the end is not near.
    state->regular = true;
    state->sizeKnown = true;
    state->size = info.st_size;
    state->permissions = (uint16_t)(info.st_mode & 07777);
    state->watched = true;
    state->opened = info;
  }
  return fd;
}

FileHandle HostCreateFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kNoHandle;
  int fd = open(host.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(kNoHandle);
  TrackHandle(fd);
  DropListings();  // cut to empty through whatever name or link it came by
  return fd;
}

// Dead runs' temporary files in `directory` (a host path) are removed when
// the services are about to write there: once per directory and run, or
// again when the directory itself is to go. A walk's listing of it tells
// when there are none, at no cost.
std::set<std::string> cleanedDirectories;

void RemoveDeadTemps(const char* directory, bool again) {
  if (!cleanedDirectories.insert(directory).second && !again) return;
  Listing* listing = FindListing(directory, strlen(directory));
  if (listing != nullptr && listing->deadTemps == 0) return;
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
  if (listing != nullptr) listing->deadTemps = 0;
}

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

// Makes the file: unnamed where the file system makes such files (it gets a
// name only when it takes its target's place, see PlaceUnnamedTemp); else
// named at once, locked and marked right after. -1 and errno on failure.
int MakeTempFile(int directoryFd, const char* directory, int atFd, const char* atName, mode_t mode,
                 bool* marked, bool* linked) {
  static bool linkByProc = true;
  static bool procSeen = false;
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
  // Mode bits from the source, but readable, so that another run can test its lock.
  const mode_t mode = TempFileMode(like) | S_IRUSR;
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
      if (own.directoryFd < 0) return Failed(kNoHandle);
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
      return Failed(kNoHandle);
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
  return Failed(kNoHandle);
}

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
// its name at once; an existing one is replaced through the temporary name,
// which is marked first, so that a run killed between the two steps leaves a
// file that a later run can prove to be a dead run's.
int PlaceUnnamedTemp(OwnTemp* own, const HostPath& to) {
  char self[32];
  DescriptorPath(own->fd, self, sizeof self);
  if (!ListedAsFileOrAbsent(to.text)) ForgetProbedPaths();
  AtPath target = ResolveAt(to.text);
  int result = InWritableDirectory(to.text, target, [&] {
    return linkat(AT_FDCWD, self, target.fd, target.name, AT_SYMLINK_FOLLOW);
  });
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
  if (result != 0) return Failed(DosErrorOf(errno));
  NoteChange(to.text, Change::kMade, DT_REG);
  if (freshTempPath == self) freshTempPath.clear();
  Unmark(*own);
  ForgetOwnTemp(own);
  return 0;
}

int HostReplaceFile(const char* tempPath, const char* targetPath) {
  OwnTemp* own = FindOwnTemp(tempPath);
  HostPath from(tempPath);
  HostPath to(targetPath);
  if (own != nullptr && !own->linked) return to.ok ? PlaceUnnamedTemp(own, to) : kErrorFileNotFound;
  if ((!from.ok && own == nullptr) || !to.ok) return kErrorFileNotFound;
  // Replacing a link or a directory may change where a probed path leads.
  if (!ListedAsFileOrAbsent(to.text)) ForgetProbedPaths();
  AtPath source = own != nullptr && own->directoryFd >= 0 ? AtPath{own->directoryFd, own->name.c_str()}
                                                          : ResolveAt(from.text);
  AtPath target = ResolveAt(to.text);
  // rename(2) replaces the target at once, whatever its permissions.
  if (InWritableDirectory(to.text, target, [&] {
        return renameat(source.fd, source.name, target.fd, target.name);
      }) != 0)
    return Failed(DosErrorOf(errno));
  if (from.ok) NoteChange(from.text, Change::kRemoved);
  NoteChange(to.text, Change::kMade, DT_REG);
  if (from.ok && freshTempPath == from.text) freshTempPath.clear();
  if (own != nullptr) {
    Unmark(*own);
    ForgetOwnTemp(own);
  }
  return 0;
}

int HostReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  HandleState* state = TrackedHandle(handle);
  for (;;) {
    ssize_t result = read(handle, buffer, count);
    if (result >= 0) {
      *moved = (size_t)result;
      if (state != nullptr) {
        state->position += result;
        state->readToEnd = (size_t)result < count;
      }
      return 0;
    }
    if (errno != EINTR) return Failed(DosErrorOf(errno));
  }
}

// A write; with `source`, the bytes are those that a copy's full read just
// took from it, and the kernel may move them and more (see CopyByKernel).
int WriteData(FileHandle handle, const void* buffer, size_t count, size_t* moved, const CopySource* source) {
  HandleState* state = TrackedHandle(handle);
  size_t byKernel = state != nullptr && source != nullptr ? CopyByKernel(handle, state, *source) : 0;
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = byKernel < count ? byKernel : count;
  size_t written = 0;
  while (done < count) {
    ssize_t result = write(handle, bytes + done, count - done);
    if (result > 0) {
      done += (size_t)result;
      written += (size_t)result;
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    // A full disk gives a short count, as DOS does; other failures are
    // errors unless something was already written.
    bool full = result == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
    if (!full && done == 0) {
      *moved = 0;
      return Failed(DosErrorOf(errno));
    }
    break;
  }
  *moved = done;
  if (done < count) DropListings();
  if (done > 0) NoteHandleChange(handle);
  if (state != nullptr) {
    state->position += (off_t)written;
    if (state->sizeKnown && state->position > state->size) state->size = state->position;
  }
  return 0;
}

int HostWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  return WriteData(handle, buffer, count, moved, nullptr);
}

int HostAtEndOfFile(FileHandle handle);

// The loop of CopyByReadAndWrite, with the kernel's part after each full
// read. errno stays as the step that ended the copy left it, each step
// starting from 0, so that the reason for a failure is that step's own.
int HostCopyData(FileHandle from, FileHandle to, void* buffer, size_t size, int progress, FileSize total) {
  FileSize copied = 0;
  int end;
  for (;;) {
    errno = 0;
    if ((end = HostAtEndOfFile(from)) != 0) break;
    const HandleState* state = TrackedHandle(from);
    const off_t offset = state != nullptr ? state->position : 0;
    size_t read = 0;
    errno = 0;
    if (HostReadFile(from, buffer, size, &read) != 0) return 1;
    if (read == 0) return 1;  // the file became shorter since it was opened
    const CopySource source = {from, offset, read};
    size_t written = 0;
    errno = 0;
    const bool full = state != nullptr && read == size && read > 0;
    if (WriteData(to, buffer, read, &written, full ? &source : nullptr) != 0) return 1;
    if (written != read) {
      // A full disk shows as a short count; the system may have said why.
      if (errno == 0) errno = ENOSPC;
      return 1;
    }
    copied += read;
    if (progress) ProgressCopy(copied, total);
  }
  // A failing end test is no end: the data may not all be there.
  return end > 0 ? 0 : 1;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The end of a file opened for reading: reached only if the file is still
// the version it was when opened (size and times), since otherwise the reads
// took parts of two versions.
int EndOfWatched(FileHandle handle, HandleState* state, const struct stat* known) {
  if (!state->watched) return 1;
  struct stat now;
  if (known == nullptr) {
    if (fstat(handle, &now) != 0) return Failed(-1);
    known = &now;
  }
  const struct stat& opened = state->opened;
  if (state->moved || known->st_size != opened.st_size || !SameTime(known->st_mtim, opened.st_mtim) ||
      !SameTime(known->st_ctim, opened.st_ctim)) {
    state->moved = true;
    return Failed(-1);
  }
  return 1;
}

int HostAtEndOfFile(FileHandle handle) {
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr && state->regular) {
    // A read that came back short found the end; until the reads reach the
    // size last seen, the end is not near.
    if (state->readToEnd) return EndOfWatched(handle, state, nullptr);
    if (state->sizeKnown && state->position < state->size) return 0;
  }
  struct stat info;
  if (fstat(handle, &info) != 0) return Failed(-1);
  if (!S_ISREG(info.st_mode)) return 0;  // a device or pipe has no end to reach
  off_t position;
  if (state != nullptr) {
    state->regular = true;
    state->sizeKnown = true;
    state->size = info.st_size;
    position = state->position;
  } else {
    position = lseek(handle, 0, SEEK_CUR);
    if (position < 0) return 0;
  }
  if (position < info.st_size) return 0;
  return state != nullptr ? EndOfWatched(handle, state, &info) : 1;
}

void HostCloseFile(FileHandle handle) {
  if (handle < 0) return;
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr) state->open = false;
  // A temporary file's descriptor holds its lock until it is put in place
  // or deleted.
  for (OwnTemp& own : ownTemps) {
    if (own.fd == handle && !own.closed) {
      own.closed = true;
      return;
    }
  }
  close(handle);
}

// ---- Directories and deletion -------------------------------------------------

int HostMakeDirectory(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorPathNotFound;
  AtPath at = ResolveAt(host.text);
  if (InWritableDirectory(host.text, at, [&] { return mkdirat(at.fd, at.name, 0777); }) != 0)
    return Failed(DosErrorOf(errno));
  NoteChange(host.text, Change::kMade, DT_DIR);
  return 0;
}

int HostRemoveDirectory(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorPathNotFound;
  ForgetProbedPaths();
  ForgetDirectory(host.text);
  AtPath at = ResolveAt(host.text);
  int result =
      InWritableDirectory(host.text, at, [&] { return unlinkat(at.fd, at.name, AT_REMOVEDIR); });
  int error = errno;
  // What keeps it may be dead runs' temporary files, which no search shows.
  if (result != 0 && (error == ENOTEMPTY || error == EEXIST)) {
    RemoveDeadTemps(host.text, true);
    result = unlinkat(at.fd, at.name, AT_REMOVEDIR);
    error = errno;
  }
  // A link to a directory goes itself, never what it points to.
  struct stat info;
  if (result != 0 && error == ENOTDIR && fstatat(at.fd, at.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    result = InWritableDirectory(host.text, at, [&] { return unlinkat(at.fd, at.name, 0); });
    error = errno;
  }
  if (result != 0) return Failed(DosErrorOf(error));
  NoteChange(host.text, Change::kRemoved);
  return 0;
}

int HostDeleteFile(const char* path) {
  HostPath host(path);
  OwnTemp* own = FindOwnTemp(path);
  if (own != nullptr && !own->linked) {
    // Nothing names it: closing it is its end.
    char self[32];
    DescriptorPath(own->fd, self, sizeof self);
    if (freshTempPath == self) freshTempPath.clear();
    ForgetOwnTemp(own);
    return 0;
  }
  if (own != nullptr && own->directoryFd >= 0) {
    if (unlinkat(own->directoryFd, own->name.c_str(), 0) != 0) return Failed(DosErrorOf(errno));
    ForgetOwnTemp(own);
    return 0;
  }
  if (!host.ok) return kErrorFileNotFound;
  if (!ListedAsFileOrAbsent(host.text)) ForgetProbedPaths();
  AtPath at = ResolveAt(host.text);
  if (InWritableDirectory(host.text, at, [&] { return unlinkat(at.fd, at.name, 0); }) != 0)
    return Failed(DosErrorOf(errno));
  NoteChange(host.text, Change::kRemoved);
  if (freshTempPath == host.text) freshTempPath.clear();
  if (own != nullptr) ForgetOwnTemp(own);
  return 0;
}

int HostIsRootDirectory(const char* path) {
  HostPath host(path);
  struct stat info, root;
  if (!host.ok || stat(host.text, &info) != 0 || stat("/", &root) != 0) return 0;
  return info.st_dev == root.st_dev && info.st_ino == root.st_ino ? 1 : 0;
}

int HostHoldsPath(const char* directory, const char* path) {
  HostPath outer(directory);
  HostPath inner(path);
  struct stat info;
  // The name itself: a link holds only what its own name leads to.
  if (!outer.ok || !inner.ok || lstat(outer.text, &info) != 0) return 0;
  return InKeptChain(KeptChainOf(inner.text), info) ? 1 : 0;
}

// Removes `name` of the directory open as `fd`, a directory with its tree,
// never through a link, nothing of `kept`'s chain; 0 or errno.
int RemoveAt(int fd, const char* name, const KeptChain& kept) {
  struct stat info;
  if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (InKeptChain(kept, info)) return EBUSY;
  if (!S_ISDIR(info.st_mode)) return unlinkat(fd, name, 0) == 0 ? 0 : errno;
  // Its entries go only with write and search permission on it.
  // Where that cannot be given, the removals below fail and say so.
  if ((info.st_mode & S_IRWXU) != S_IRWXU &&
      fchmodat(fd, name, (info.st_mode & 07777) | S_IRWXU, 0) != 0) {
  }
  int inner = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return errno;
  DIR* listing = fdopendir(inner);
  if (listing == nullptr) {
    int error = errno;
    close(inner);
    return error;
  }
  std::vector<std::string> names;
  while (const struct dirent* entry = readdir(listing))
    if (!IsDotOrDotDot(entry->d_name)) names.push_back(entry->d_name);
  int error = 0;
  for (const std::string& entry : names)
    if (int failed = RemoveAt(inner, entry.c_str(), kept)) error = failed;
  closedir(listing);
  if (error != 0) return error;
  return unlinkat(fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int HostRemoveEntry(const char* directory, const char* name, const char* keep) {
  HostPath host(directory);
  HostPath kept(keep);
  if (!host.ok || !kept.ok) return kErrorPathNotFound;
  const KeptChain& chain = KeptChainOf(kept.text);
  int fd = open(host.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failed(DosErrorOf(errno));
  ForgetProbedPaths();
  int error = RemoveAt(fd, name, chain);
  close(fd);
  std::string entry = host.text;
  if (entry.back() != '/') entry += '/';
  entry += name;
  if (error != 0) return Failed(DosErrorOf(error));
  NoteChange(entry.c_str(), Change::kRemoved);
  return 0;
}

}  // namespace

const FileServices hostFileServices = {
    HostFindFirst,     HostFindNext,        HostFindClose,     HostReadStatus,   HostGetAttributes,
    HostSetAttributes, HostGetFileStamp,    HostSetFileStamp,  HostMakeDirectory, HostRemoveDirectory,
    HostDeleteFile,    HostOpenFile,        HostCreateFile,    HostCreateTempFile, HostReplaceFile,
    HostReadFile,      HostWriteFile,       HostAtEndOfFile,   HostCloseFile,    HostProbePath,
    HostSamePath,      HostIsRootDirectory, HostHoldsPath,     HostRemoveEntry,
    HostFoldsCase,     HostCarryMetadata,   HostBeginWalk,     HostEndWalk,      HostCopyData,
};
