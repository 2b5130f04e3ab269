// File services of the Linux host: DOS file calls mapped onto POSIX.
//
// DOS attribute bits live where the host can keep them: read-only is the
// owner's write permission, hidden is a leading "." or a stored bit, and the
// stored bits (hidden, system, archive) are the extended attribute
// user.DOSATTRIB in Samba's text form, or the real bits on a FAT file system.
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dostime.h"
#include "platform/host/host.h"
#include "platform/wildcard.h"

namespace {

// DOS error codes, for the callers that look further than "non-zero".
enum : int {
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorBadHandle = 6,
  kErrorNoMoreFiles = 18,
  kErrorGeneralFailure = 31,
};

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

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool HasDrive(const char* path) {
  char c = path[0];
  return ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':';
}

// Where the last component of a DOS path begins.
size_t LastComponentStart(const char* path) {
  size_t start = HasDrive(path) ? 2 : 0;
  for (size_t i = start; path[i] != '\0'; ++i)
    if (IsSeparator(path[i])) start = i + 1;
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

// Temporary copies are named so that no user file can have the name; they
// take their target's name later, so their hidden bit must be stored.
constexpr char kTempPrefix[] = ".~synmir-";
bool IsTempName(const char* name) { return strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) == 0; }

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

// Samba's form: "0x" and the attribute byte in hexadecimal; newer Samba
// versions follow the text with a zero and a binary record.
uint8_t ParseDosAttribute(const char* value, size_t length) {
  if (length < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  uint32_t bits = 0;
  for (size_t i = 2; i < length && i < 10; ++i) {
    char c = value[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    bits = bits * 16 + (uint32_t)digit;
  }
  return (uint8_t)(bits & kStoredBits);
}

// The stored bits of an entry. `present` tells whether the attribute exists
// (so that clearing bits never removes what is not there); `kind` what the
// file system can hold.
uint8_t ReadStoredBits(const char* hostPath, const struct stat& info, FsKind* kind, bool* present) {
  *present = false;
  *kind = CachedKind(info.st_dev);
  if (*kind == FsKind::kNoXattr) return 0;
  if (*kind == FsKind::kFat) {
    uint32_t bits = 0;
    return ReadFatBits(hostPath, &bits) ? (uint8_t)(bits & kStoredBits) : 0;
  }
  // User attributes exist only on regular files and directories.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return 0;
  char small[256];
  std::vector<char> large;
  const char* value = small;
  ssize_t length = getxattr(hostPath, kDosAttributeName, small, sizeof small);
  if (length < 0 && errno == ERANGE) {
    // A long record (newer Samba): read it whole.
    ssize_t size = getxattr(hostPath, kDosAttributeName, nullptr, 0);
    if (size > 0) {
      large.resize((size_t)size);
      value = large.data();
      length = getxattr(hostPath, kDosAttributeName, large.data(), large.size());
    }
  }
  if (length >= 0 || errno == ENODATA) {
    if (*kind != FsKind::kXattr) RememberKind(info.st_dev, FsKind::kXattr);
    *kind = FsKind::kXattr;
    if (length < 0) return 0;
    *present = true;
    return ParseDosAttribute(value, (size_t)length);
  }
  if (errno == ENOTSUP) {
    *kind = DetectKindWithoutXattr(hostPath, info.st_dev);
    uint32_t bits = 0;
    if (*kind == FsKind::kFat && ReadFatBits(hostPath, &bits)) return (uint8_t)(bits & kStoredBits);
  }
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

void DosWordsOf(time_t seconds, uint16_t* date, uint16_t* time) {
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
}

// ---- Searches ---------------------------------------------------------------

// One entry of a search, as the snapshot keeps it; the names follow the
// entries in the same block.
struct SearchEntry {
  FileSize size;
  uint32_t nameOffset;
  uint16_t time;
  uint16_t date;
  uint8_t attrib;
  uint8_t isLink;
};

struct SearchState {
  size_t count;
  size_t next;
  // SearchEntry entries[count]; char names[];
  SearchEntry* entries() { return reinterpret_cast<SearchEntry*>(this + 1); }
  const char* names() { return reinterpret_cast<const char*>(entries() + count); }
};

// Gathering room, reused by every search so that one search costs one
// allocation: its snapshot.
std::vector<SearchEntry> gathered;
std::vector<char> gatheredNames;

void Gather(const char* name, const struct stat& info, uint8_t attrib, bool isLink) {
  SearchEntry entry;
  entry.size = S_ISDIR(info.st_mode) ? 0 : (FileSize)info.st_size;
  entry.nameOffset = (uint32_t)gatheredNames.size();
  DosWordsOf(info.st_mtime, &entry.date, &entry.time);
  entry.attrib = attrib;
  entry.isLink = isLink ? 1 : 0;
  gathered.push_back(entry);
  gatheredNames.insert(gatheredNames.end(), name, name + strlen(name) + 1);
}

void FillRecord(FindRecord* record, const SearchEntry& entry, const char* name) {
  record->attrib = entry.attrib;
  record->time = entry.time;
  record->date = entry.date;
  record->size = entry.size;
  size_t length = strlen(name);
  memcpy(record->name, name, length + 1);
  record->isLink = entry.isLink;
}

// A pattern without wildcards names one entry.
int FindExact(const char* pattern, const char* name, uint16_t mask, FindRecord* record) {
  HostPath host(pattern);
  if (!host.ok || strlen(name) >= kNameCapacity) return kErrorFileNotFound;
  struct stat info;
  if (lstat(host.text, &info) != 0) return DosErrorOf(errno);
  bool isLink = S_ISLNK(info.st_mode);
  if (isLink && stat(host.text, &info) != 0) return kErrorFileNotFound;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return kErrorFileNotFound;
  uint8_t attrib = S_ISDIR(info.st_mode) ? kAttrDirectory : 0;
  if (IsDotHidden(name)) attrib |= kAttrHidden;
  if (!PassesMask(attrib, mask)) return kErrorFileNotFound;
  attrib = AttributesOf(host.text, name, info);
  if (!PassesMask(attrib, mask)) return kErrorFileNotFound;
  SearchEntry entry;
  entry.size = S_ISDIR(info.st_mode) ? 0 : (FileSize)info.st_size;
  DosWordsOf(info.st_mtime, &entry.date, &entry.time);
  entry.attrib = attrib;
  entry.isLink = isLink ? 1 : 0;
  FillRecord(record, entry, name);
  return 0;
}

// A copy's temporary file: ".~synmir-PID-SERIAL.tmp" (see HostCreateTempFile).
// Returns its process id, or 0 for any other name.
long CopyTempProcess(const char* name) {
  static const char kPrefix[] = ".~synmir-";
  if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* scan = name + sizeof kPrefix - 1;
  char* end = nullptr;
  long pid = strtol(scan, &end, 10);
  if (end == scan || pid <= 0 || *end != '-') return 0;
  scan = end + 1;
  strtoul(scan, &end, 10);
  if (end == scan || strcmp(end, ".tmp") != 0) return 0;
  return pid;
}

// Gathers the entries of an open directory that match the pattern and mask.
void GatherDirectory(DIR* directory, const char* hostDirectory, const char* namePattern, uint16_t mask,
                     bool lexicalRoot) {
  int dirFd = dirfd(directory);
  std::string entryPath(hostDirectory);
  if (entryPath.back() != '/') entryPath += '/';
  size_t directoryLength = entryPath.size();
  bool wantDots = (mask & kAttrDirectory) != 0;

  while (struct dirent* entry = readdir(directory)) {
    const char* name = entry->d_name;
    if (IsDotOrDotDot(name)) continue;
    // Copies' temporary files take part in no search. One that a run killed
    // mid-copy left behind is removed once its process is gone.
    if (long pid = CopyTempProcess(name)) {
      if (pid != (long)getpid() && kill((pid_t)pid, 0) != 0 && errno == ESRCH)
        unlinkat(dirFd, name, 0);
      continue;
    }
    // A name with "\" cannot be written in a DOS path.
    if (strchr(name, '\\') != nullptr || strlen(name) >= kNameCapacity) continue;
    if (!MatchesPattern(namePattern, name)) continue;
    unsigned char type = entry->d_type;
    if (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR && type != DT_LNK) continue;

    struct stat info;
    bool isLink = type == DT_LNK;
    if (fstatat(dirFd, name, &info, isLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      isLink = true;
      if (fstatat(dirFd, name, &info, 0) != 0) continue;  // dangling
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;

    uint8_t attrib = S_ISDIR(info.st_mode) ? kAttrDirectory : 0;
    if ((info.st_mode & S_IWUSR) == 0) attrib |= kAttrReadOnly;
    if (IsDotHidden(name)) attrib |= kAttrHidden;
    if (!PassesMask(attrib, mask)) continue;
    entryPath.resize(directoryLength);
    entryPath += name;
    FsKind kind;
    bool present;
    attrib |= ReadStoredBits(entryPath.c_str(), info, &kind, &present);
    if (!PassesMask(attrib, mask)) continue;
    Gather(name, info, attrib, isLink);
  }

  // DOS quirk kept on purpose: a directory search also returns "." and "..",
  // except at a drive root.
  if (!wantDots || lexicalRoot) return;
  bool wantDot = MatchesPattern(namePattern, ".");
  bool wantDotDot = MatchesPattern(namePattern, "..");
  if (!wantDot && !wantDotDot) return;
  struct stat self, parent;
  if (fstat(dirFd, &self) != 0 || fstatat(dirFd, "..", &parent, 0) != 0) return;
  if (self.st_dev == parent.st_dev && self.st_ino == parent.st_ino) return;  // the host root
  if (wantDot) Gather(".", self, kAttrDirectory, false);
  if (wantDotDot) Gather("..", parent, kAttrDirectory, false);
}

int HostFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  size_t nameStart = LastComponentStart(pattern);
  const char* namePattern = pattern + nameStart;
  if (namePattern[0] == '\0') return kErrorFileNotFound;
  if (!HasWildcard(namePattern)) return FindExact(pattern, namePattern, mask, record);

  std::string directoryText(pattern, nameStart);
  size_t afterDrive = HasDrive(pattern) ? 2 : 0;
  bool lexicalRoot = directoryText.size() > 0;
  for (size_t i = afterDrive; i < directoryText.size(); ++i)
    if (!IsSeparator(directoryText[i])) lexicalRoot = false;

  char hostDirectory[kPathCapacity];
  if (directoryText.empty()) {
    strcpy(hostDirectory, ".");
  } else if (!TranslatePath(directoryText.c_str(), hostDirectory, sizeof hostDirectory)) {
    return kErrorPathNotFound;
  }
  DIR* directory = opendir(hostDirectory);
  // A directory that is there but cannot be read is no empty one.
  if (directory == nullptr)
    return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : DosErrorOf(errno);
  gathered.clear();
  gatheredNames.clear();
  GatherDirectory(directory, hostDirectory, namePattern, mask, lexicalRoot);
  closedir(directory);
  if (gathered.empty()) return kErrorNoMoreFiles;

  // Sorted by name bytes, so that every machine walks alike; "." and ".."
  // first, where DOS directories hold them.
  const char* names = gatheredNames.data();
  std::sort(gathered.begin(), gathered.end(), [names](const SearchEntry& a, const SearchEntry& b) {
    const char* nameA = names + a.nameOffset;
    const char* nameB = names + b.nameOffset;
    bool dotsA = IsDotOrDotDot(nameA);
    if (dotsA != IsDotOrDotDot(nameB)) return dotsA;
    return strcmp(nameA, nameB) < 0;
  });
  FillRecord(record, gathered[0], names + gathered[0].nameOffset);
  if (gathered.size() == 1) return 0;

  size_t entryBytes = gathered.size() * sizeof(SearchEntry);
  void* block = malloc(sizeof(SearchState) + entryBytes + gatheredNames.size());
  if (block == nullptr) return kErrorGeneralFailure;
  SearchState* state = static_cast<SearchState*>(block);
  state->count = gathered.size();
  state->next = 1;
  memcpy(state->entries(), gathered.data(), entryBytes);
  memcpy(const_cast<char*>(state->names()), names, gatheredNames.size());
  record->state = state;
  // A huge directory's gathering room is not kept for the rest of the run.
  if (gathered.capacity() > 65536) {
    std::vector<SearchEntry>().swap(gathered);
    std::vector<char>().swap(gatheredNames);
  }
  return 0;
}

void HostFindClose(FindRecord* record) {
  free(record->state);
  record->state = nullptr;
}

int HostFindNext(FindRecord* record) {
  SearchState* state = static_cast<SearchState*>(record->state);
  if (state == nullptr) return kErrorNoMoreFiles;
  const SearchEntry& entry = state->entries()[state->next++];
  FillRecord(record, entry, state->names() + entry.nameOffset);
  // Released with the last entry, so that a search run to its end holds nothing.
  if (state->next == state->count) HostFindClose(record);
  return 0;
}

// ---- Status and attributes --------------------------------------------------

int HostReadStatus(const char* path, FileStatus* status) {
  HostPath host(path);
  struct stat info;
  if (!host.ok) return kErrorFileNotFound;
  if (stat(host.text, &info) != 0) return DosErrorOf(errno);
  uint16_t date, time;
  DosWordsOf(info.st_mtime, &date, &time);
  status->size = S_ISDIR(info.st_mode) ? 0 : (FileSize)info.st_size;
  status->seconds = DosStampSeconds(date, time);
  // One call: the bits the status itself tells (the stored ones come with
  // GetAttributes).
  uint8_t attrib = S_ISDIR(info.st_mode) ? kAttrDirectory : 0;
  if ((info.st_mode & S_IWUSR) == 0) attrib |= kAttrReadOnly;
  if (IsDotHidden(HostBaseName(host.text))) attrib |= kAttrHidden;
  status->attrib = attrib;
  return 0;
}

int HostGetAttributes(const char* path, FileAttributes* attributes) {
  HostPath host(path);
  struct stat info;
  if (!host.ok) return kErrorFileNotFound;
  if (stat(host.text, &info) != 0) return DosErrorOf(errno);
  attributes->bits = AttributesOf(host.text, HostBaseName(host.text), info);
  attributes->hasHostFields = 1;
  attributes->hostMode = info.st_mode & 07777;
  attributes->hostOwner = info.st_uid;
  attributes->hostGroup = info.st_gid;
  return 0;
}

int WriteStoredBits(const char* hostPath, uint8_t wanted, uint8_t current, bool present) {
  if (wanted == current) return 0;
  int result;
  if (wanted == 0 && present) {
    result = removexattr(hostPath, kDosAttributeName);
    if (result != 0 && errno == ENODATA) result = 0;
  } else {
    char value[8];
    int length = snprintf(value, sizeof value, "0x%x", wanted);
    result = setxattr(hostPath, kDosAttributeName, value, (size_t)length, 0);
  }
  if (result != 0 && errno != ENOTSUP) return DosErrorOf(errno);
  return 0;
}

int HostSetAttributes(const char* path, const FileAttributes* attributes) {
  HostPath host(path);
  struct stat info;
  if (!host.ok) return kErrorFileNotFound;
  if (stat(host.text, &info) != 0) return DosErrorOf(errno);
  bool readOnly = (attributes->bits & kAttrReadOnly) != 0;
  uint8_t wanted = (uint8_t)(attributes->bits & kStoredBits);
  // A dot-file is hidden by its name; nothing to store for that.
  const char* baseName = HostBaseName(host.text);
  if (IsDotHidden(baseName) && !IsTempName(baseName)) wanted &= (uint8_t)~kAttrHidden;

  FsKind kind;
  bool present;
  uint8_t current = ReadStoredBits(host.text, info, &kind, &present);
  if (kind == FsKind::kFat) {
    // FAT keeps the DOS bits themselves and neither owners nor modes.
    uint32_t fatBits = 0;
    if (!ReadFatBits(host.text, &fatBits)) return kErrorAccessDenied;
    uint32_t fatWanted = (fatBits & (ATTR_DIR | ATTR_VOLUME)) | (attributes->bits & kStoredBits) |
                         (readOnly ? ATTR_RO : 0);
    if (fatWanted != fatBits && !WriteFatBits(host.text, fatWanted)) return DosErrorOf(errno);
    return 0;
  }

  mode_t currentMode = info.st_mode & 07777;
  mode_t mode = currentMode;
  bool modeUnknown = false;
  if (attributes->hasHostFields) {
    // Owner first: a change of owner clears the set-id bits, which the mode
    // then brings back.
    static const bool isRoot = geteuid() == 0;
    if (isRoot && (info.st_uid != attributes->hostOwner || info.st_gid != attributes->hostGroup)) {
      if (chown(host.text, attributes->hostOwner, attributes->hostGroup) != 0) return DosErrorOf(errno);
      modeUnknown = true;
    }
    mode = attributes->hostMode & 07777;
  }
  // The DOS bit decides the write permission.
  if (readOnly) mode &= ~(mode_t)0222;
  else mode |= S_IWUSR;
  if ((mode != currentMode || modeUnknown) && chmod(host.text, mode) != 0) return DosErrorOf(errno);

  if (kind == FsKind::kNoXattr || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) return 0;
  return WriteStoredBits(host.text, wanted, current, present);
}

// ---- Open files ---------------------------------------------------------------

int HostGetFileStamp(FileHandle handle, FileStamp* stamp) {
  struct stat info;
  if (fstat(handle, &info) != 0) return DosErrorOf(errno);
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
  if (futimens(handle, times) != 0) return DosErrorOf(errno);
  return 0;
}

FileHandle HostOpenFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kNoHandle;
  int fd = open(host.text, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kNoHandle : fd;
}

FileHandle HostCreateFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kNoHandle;
  int fd = open(host.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? kNoHandle : fd;
}

// Forgets what ProbePath learnt; any change that may give a path another
// directory calls it.
void ForgetProbedPaths();

FileHandle HostCreateTempFile(const char* targetPath, char* tempPath, size_t capacity) {
  if (capacity > 0) tempPath[0] = '\0';
  if (targetPath[0] == '\0') return kNoHandle;
  static unsigned serial = 0;
  size_t nameStart = LastComponentStart(targetPath);
  // The target's directory as written: up to its last separator, or its drive.
  std::string directory(targetPath, nameStart);
  if (!directory.empty() && IsSeparator(directory.back())) {
    directory.pop_back();
    directory += '\\';
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    snprintf(name, sizeof name, "%s%ld-%u.tmp", kTempPrefix, (long)getpid(), serial++);
    std::string dosPath = directory + name;
    if (dosPath.size() >= capacity) return kNoHandle;
    HostPath host(dosPath.c_str());
    if (!host.ok) return kNoHandle;
    int fd = open(host.text, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      memcpy(tempPath, dosPath.c_str(), dosPath.size() + 1);
      return fd;
    }
    if (errno != EEXIST) return kNoHandle;
  }
  return kNoHandle;
}

int HostReplaceFile(const char* tempPath, const char* targetPath) {
  HostPath from(tempPath);
  HostPath to(targetPath);
  if (!from.ok || !to.ok) return kErrorFileNotFound;
  ForgetProbedPaths();
  // rename(2) replaces the target at once, whatever its permissions.
  if (rename(from.text, to.text) != 0) return DosErrorOf(errno);
  return 0;
}

int HostReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  for (;;) {
    ssize_t result = read(handle, buffer, count);
    if (result >= 0) {
      *moved = (size_t)result;
      return 0;
    }
    if (errno != EINTR) return DosErrorOf(errno);
  }
}

int HostWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t result = write(handle, bytes + done, count - done);
    if (result > 0) {
      done += (size_t)result;
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    // A full disk gives a short count, as DOS does; other failures are
    // errors unless something was already written.
    bool full = result == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG;
    if (!full && done == 0) {
      *moved = 0;
      return DosErrorOf(errno);
    }
    break;
  }
  *moved = done;
  return 0;
}

int HostAtEndOfFile(FileHandle handle) {
  struct stat info;
  if (fstat(handle, &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return 0;  // a device or pipe has no end to reach
  off_t position = lseek(handle, 0, SEEK_CUR);
  if (position < 0) return 0;
  return position >= info.st_size ? 1 : 0;
}

void HostCloseFile(FileHandle handle) {
  if (handle >= 0) close(handle);
}

// ---- Directories and deletion -------------------------------------------------

int HostMakeDirectory(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorPathNotFound;
  if (mkdir(host.text, 0777) != 0) return DosErrorOf(errno);
  return 0;
}

int HostRemoveDirectory(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorPathNotFound;
  ForgetProbedPaths();
  if (rmdir(host.text) == 0) return 0;
  int error = errno;
  // A link to a directory goes itself, never what it points to.
  struct stat info;
  if (error == ENOTDIR && lstat(host.text, &info) == 0 && S_ISLNK(info.st_mode)) {
    if (unlink(host.text) == 0) return 0;
    error = errno;
  }
  return DosErrorOf(error);
}

int HostDeleteFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  ForgetProbedPaths();
  if (unlink(host.text) != 0) return DosErrorOf(errno);
  return 0;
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
  if (complete && isDirectory) {
    probedPath.assign(text, length);
    probedIds.push_back({length, info.st_dev, info.st_ino});
  } else {
    ForgetProbedPaths();
  }
  return flags;
}

int HostSamePath(const char* first, const char* second) {
  HostPath a(first);
  HostPath b(second);
  struct stat infoA, infoB;
  if (!a.ok || !b.ok || stat(a.text, &infoA) != 0 || stat(b.text, &infoB) != 0) return 0;
  return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino ? 1 : 0;
}

}  // namespace

const FileServices hostFileServices = {
    HostFindFirst,     HostFindNext,        HostFindClose,     HostReadStatus,   HostGetAttributes,
    HostSetAttributes, HostGetFileStamp,    HostSetFileStamp,  HostMakeDirectory, HostRemoveDirectory,
    HostDeleteFile,    HostOpenFile,        HostCreateFile,    HostCreateTempFile, HostReplaceFile,
    HostReadFile,      HostWriteFile,       HostAtEndOfFile,   HostCloseFile,    HostProbePath,
    HostSamePath,
};
