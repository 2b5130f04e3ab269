// Attributes as the host keeps them: the DOS bits in the mode, the name and
// user.DOSATTRIB (or FAT's own bits), and what else travels with a copy.
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include "platform/host/dos_attrib.h"
#include "platform/host/plain_files.h"

namespace hostfs {
namespace {

constexpr char kDosAttributeName[] = "user.DOSATTRIB";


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

}  // namespace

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

namespace {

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

}  // namespace

int HostGetAttributes(const char* path, FileAttributes* attributes) {
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  AtPath at = ResolveAt(host.text);
  struct stat info;
  if (fstatat(at.fd, at.name, &info, 0) != 0) return DosErrorOf(errno);
  attributes->bits = AttributesOf(host.text, HostBaseName(host.text), info);
  attributes->hasHostFields = 1;
  attributes->hostMode = info.st_mode & 07777;
  attributes->hostOwner = info.st_uid;
  attributes->hostGroup = info.st_gid;
  return 0;
}


void (*attributesEntryChecked)(const char* hostPath) = nullptr;

namespace {

// A path that reaches `at` itself: through its directory's descriptor where
// it has one and /proc shows descriptors, else `hostPath`.
const char* ThroughHandle(AtPath at, const char* hostPath, char* text, size_t capacity) {
  return at.fd >= 0 && DescriptorsShown() && EntryThroughDescriptor(at.fd, at.name, text, capacity) ? text
                                                                                                   : hostPath;
}

// An entry held by a descriptor of its own from the moment it was checked, so
// that the calls that change it reach that entry and nothing put at its name
// since (another user may swap a directory for a link between the check and
// the change): they go through its descriptor's name under /proc.
struct PinnedEntry {
  int fd = -1;
  char path[32];
  PinnedEntry() = default;
  PinnedEntry(const PinnedEntry&) = delete;
  PinnedEntry& operator=(const PinnedEntry&) = delete;
  ~PinnedEntry() {
    if (fd >= 0) close(fd);
  }
};

// Holds the entry at `at`, which `checked` describes (a link followed where
// `follow`), and points `at` at it: 0, or the DOS error. It must still be
// what was checked: else, a link where none was, the access is refused.
// Where /proc shows no descriptors, `at` stays as it is.
int Pin(const char* hostPath, AtPath* at, bool follow, struct stat* checked, PinnedEntry* pinned) {
  if (attributesEntryChecked != nullptr) attributesEntryChecked(hostPath);
  if (!DescriptorsShown()) return 0;
  pinned->fd = openat(at->fd, at->name, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (pinned->fd < 0) return DosErrorOf(errno);
  struct stat held;
  if (fstat(pinned->fd, &held) != 0) return DosErrorOf(errno);
  if (S_ISLNK(held.st_mode) || held.st_dev != checked->st_dev || held.st_ino != checked->st_ino)
    return kErrorAccessDenied;
  *checked = held;
  DescriptorPath(pinned->fd, pinned->path, sizeof pinned->path);
  *at = {AT_FDCWD, pinned->path};
  return 0;
}

// Sets a mode; a file system that keeps none takes the file as it is.
int SetMode(AtPath at, mode_t mode, bool* noModes) {
  if (fchmodat(at.fd, at.name, mode, 0) == 0) return 0;
  if (!CannotStore(errno)) return DosErrorOf(errno);
  *noModes = true;
  return 0;
}


// Bits that a device shows on this run's temporary files whatever mode is set
// (smbnetfs shows a dot-file as hidden, S_IXOTH), learnt from the status after
// the first mode set on one: a temporary file that shows the mode wanted with
// just these bits added is as a set would leave it, and is not set again.
struct ShownBitsSlot {
  dev_t device;
  bool known;
  mode_t bits;
};
constexpr int kShownBitsSlots = 8;
ShownBitsSlot shownBitsCache[kShownBitsSlots];
int shownBitsNext = 0;

const ShownBitsSlot* ShownOnTemps(dev_t device) {
  for (const ShownBitsSlot& slot : shownBitsCache)
    if (slot.known && slot.device == device) return &slot;
  return nullptr;
}

// `pinned`: `at` names the entry's held descriptor under /proc, a link to it.
void LearnShownOnTemps(AtPath at, bool pinned, dev_t device, mode_t set) {
  struct stat after;
  if (ShownOnTemps(device) != nullptr || fstatat(at.fd, at.name, &after, pinned ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return;
  shownBitsCache[shownBitsNext] = {device, true, (mode_t)(after.st_mode & 07777 & ~set)};
  shownBitsNext = (shownBitsNext + 1) % kShownBitsSlots;
}

// `left`: the mode that the file has after the call, or (mode_t)-1 where it
// is not known.
int ApplyAttributes(const char* hostPath, AtPath at, const struct stat& info, bool fresh,
                    const FileAttributes* attributes, mode_t* left, const char* pinnedPath = nullptr) {
  *left = (mode_t)-1;
  // The calls that take a path go through the directory's handle, where the
  // path was resolved to one: its name is never looked up again from the top;
  // through the entry's own where it is held (Pin).
  char through[kPathCapacity];
  const char* callPath = pinnedPath != nullptr ? pinnedPath : ThroughHandle(at, hostPath, through, sizeof through);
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
    present = ReadStoredValue(callPath, info, &kind, &value);
  if (kind == FsKind::kFat) {
    // FAT keeps the DOS bits themselves and neither owners nor modes.
    uint32_t fatBits = 0;
    if (!ReadFatBits(callPath, &fatBits)) return kErrorAccessDenied;
    uint32_t fatWanted = (fatBits & (ATTR_DIR | ATTR_VOLUME)) | (attributes->bits & kStoredBits) |
                         (readOnly ? ATTR_RO : 0);
    if (fatWanted != fatBits && !WriteFatBits(callPath, fatWanted)) return DosErrorOf(errno);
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
    int result = WriteStoredValue(callPath, stored, remove);
    if (result != 0) {
      // The file keeps the write permission it had, as far as it can: the
      // failed write is what is reported.
      if (madeWritable && !noModes && fchmodat(at.fd, at.name, info.st_mode & 07777, 0) != 0) {
      }
      return result;
    }
  }
  if (noModes) return 0;
  if (mode == currentMode && !modeUnknown) {
    *left = mode;
    return 0;
  }
  const bool temp = !modeUnknown && IsOwnTempHostPath(hostPath);
  const ShownBitsSlot* shown = temp ? ShownOnTemps(info.st_dev) : nullptr;
  if (shown != nullptr && (mode & shown->bits) == 0 && currentMode == (mode | shown->bits)) {
    *left = mode;
    return 0;
  }
  const int result = SetMode(at, mode, &noModes);
  if (result != 0 || noModes) return result;
  if (temp) LearnShownOnTemps(at, pinnedPath != nullptr, info.st_dev, mode);
  *left = mode;
  return 0;
}

}  // namespace

int HostSetAttributes(const char* path, const FileAttributes* attributes) {
  HostPath host(path);
  const bool byDescriptor = TempByDescriptor(path, &host);
  if (!host.ok) return kErrorFileNotFound;
  AtPath at = ResolveAt(host.text);
  struct stat info;
  // A temporary file reached through its descriptor's link is in no listing.
  if (fstatat(at.fd, at.name, &info, byDescriptor ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return DosErrorOf(errno);
  OwnTemp* own = FindOwnTemp(path);
  mode_t left;
  if (byDescriptor) {
    const bool fresh = freshTempPath == host.text;
    int result = ApplyAttributes(host.text, at, info, fresh, attributes, &left);
    if (fresh) freshTempPath.clear();
    if (own != nullptr) own->leftWritable = result == 0 && left != (mode_t)-1 && (left & S_IWUSR) != 0;
    return result != 0 ? result : 0;
  }
  const bool throughLink = S_ISLNK(info.st_mode);
  // Below a tree the walk writes, a link another user may have put there is
  // never followed to change what it leads to.
  if (throughLink && BelowWrittenRoot(host.text)) return kErrorAccessDenied;
  if (throughLink && fstatat(at.fd, at.name, &info, 0) != 0) return DosErrorOf(errno);
  PinnedEntry pinned;
  const int held = Pin(host.text, &at, throughLink, &info, &pinned);
  if (held != 0) return held;
  const bool fresh = !throughLink && freshTempPath == host.text;
  int result = ApplyAttributes(host.text, at, info, fresh, attributes, &left, pinned.fd >= 0 ? pinned.path : nullptr);
  if (fresh) freshTempPath.clear();
  if (own != nullptr)
    own->leftWritable = result == 0 && !throughLink && left != (mode_t)-1 && (left & S_IWUSR) != 0;
  // What a link points to may be listed under its own name.
  if (throughLink) NoteDoneSomewhere();
  if (result != 0 || throughLink) return result;
  NoteDone(host.text, Change::kChanged);
  return 0;
}

// ---- What travels with a copy besides the bits ----------------------------------

namespace {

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

}  // namespace

// The user namespace travels whole (as with `cp -a`), Samba's record with its
// creation time among it; a temporary file's mark is its own and never
// travels. The target, a new file or directory, is made writable for this
// alone where it is not: user attributes need write permission.
int HostCarryMetadata(const char* fromPath, const char* toPath) {
  HostPath from(fromPath);
  if (!from.ok) return kErrorFileNotFound;
  return CarryUserAttributes(from.text, toPath);
}

int CarryUserAttributes(const char* fromHostPath, const char* toPath) {
  HostPath to(toPath);
  const bool byDescriptor = TempByDescriptor(toPath, &to);
  if (!byDescriptor && !to.ok) return kErrorFileNotFound;
  // The target through its directory's handle, never its name from the top,
  // and never through a link at its name below a written tree.
  char throughText[kPathCapacity];
  const char* target = to.text;
  PinnedEntry pinned;
  if (!byDescriptor) {
    AtPath at = ResolveAt(to.text);
    if (at.fd == kRefusedDirectory) return kErrorAccessDenied;
    target = ThroughHandle(at, to.text, throughText, sizeof throughText);
    struct stat self;
    const bool written = BelowWrittenRoot(to.text);
    if (fstatat(at.fd, at.name, &self, written ? AT_SYMLINK_NOFOLLOW : 0) != 0) return DosErrorOf(errno);
    if (S_ISLNK(self.st_mode)) return kErrorAccessDenied;
    const int held = Pin(to.text, &at, !written, &self, &pinned);
    if (held != 0) return held;
    if (pinned.fd >= 0) target = pinned.path;
  }
  std::vector<char> names;
  if (!ListXattrs(fromHostPath, &names)) return CannotStore(errno) ? 0 : DosErrorOf(errno);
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
    if (!ReadXattr(fromHostPath, name, &value)) {
      if (errno == ENODATA) continue;  // removed since the listing
      result = DosErrorOf(errno);
      break;
    }
    if (!haveInfo) {
      if (stat(target, &info) != 0) {
        result = DosErrorOf(errno);
        break;
      }
      haveInfo = true;
      if ((info.st_mode & S_IWUSR) == 0 && chmod(target, (info.st_mode & 07777) | S_IWUSR) == 0)
        madeWritable = true;
    }
    if (setxattr(target, name, value.data(), value.size(), 0) != 0) {
      // A target that keeps no such attributes drops them, as it drops bits.
      if (!CannotStore(errno)) result = DosErrorOf(errno);
      break;
    }
    carried = true;
  }
  if (madeWritable) chmod(target, info.st_mode & 07777);
  if (carried) {
    // The temporary file holds stored bits now: they must be read to be changed.
    if (freshTempPath == to.text) freshTempPath.clear();
    NoteDone(to.text, Change::kChanged);
  }
  return result;
}

}  // namespace hostfs

namespace hostfs {
namespace {

// Where a copy's temporary file has a path and the walk has listed its
// directory, the device that it is on, with no call.
bool TempDevice(const OwnTemp& own, dev_t* device) {
  if (own.hostPath.empty() || walkHints.identityOf == nullptr) return false;
  const size_t slash = own.hostPath.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string directory = slash == 0 ? std::string("/") : own.hostPath.substr(0, slash);
  ino_t inode;
  return walkHints.identityOf(directory.c_str(), device, &inode);
}

}  // namespace

mode_t CopiedMode(const struct stat& source) {
  mode_t mode = source.st_mode & 07777;
  if ((source.st_mode & S_IWUSR) == 0) mode &= ~(mode_t)0222;
  return mode;
}

bool HasUserAttributes(int fd, bool* listed) {
  char names[1024];
  const ssize_t length = flistxattr(fd, names, sizeof names);
  *listed = length >= 0;
  for (ssize_t at = 0; at < length; at += (ssize_t)strlen(names + at) + 1)
    if (strncmp(names + at, kUserNamespace, sizeof kUserNamespace - 1) == 0) return true;
  return false;
}

bool FinishesAsRoot() {
  static const bool isRoot = geteuid() == 0;
  return isRoot;
}

FsKind KnownKind(dev_t device) { return CachedKind(device); }

namespace {

// The common copy through its handles: a source with no extended attributes
// and no name that hides it, on file systems whose kind is known, gives the
// temporary file its mode (and owner, for root) from the status read when it
// was opened, and nothing else need be read. -1 where the paths must serve,
// with nothing changed.
int FinishThroughHandles(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath) {
  const HandleState* source = TrackedHandle(from);
  const OwnTemp* own = FindOwnTemp(tempPath);
  HostPath host(fromPath);
  if (source == nullptr || !source->watched || source->moved || own == nullptr || own->fd != to || !host.ok)
    return -1;
  const struct stat& info = source->opened;
  if (IsDotHidden(HostBaseName(host.text))) return -1;
  const FsKind sourceKind = CachedKind(info.st_dev);
  dev_t targetDevice;
  if ((sourceKind != FsKind::kXattr && sourceKind != FsKind::kNoXattr) || !TempDevice(*own, &targetDevice))
    return -1;
  const FsKind targetKind = CachedKind(targetDevice);
  if (targetKind != FsKind::kXattr && targetKind != FsKind::kNoXattr) return -1;
  // Nothing to carry, no stored bits: one listing of the names tells both.
  bool listed = true;
  if (sourceKind == FsKind::kXattr && (HasUserAttributes(from, &listed) || !listed)) return -1;

  const mode_t mode = CopiedMode(info);
  // Owner first: a change of owner clears the set-id bits, which the mode
  // then brings back. The new file's group may be its directory's.
  if (FinishesAsRoot() && fchown(to, info.st_uid, info.st_gid) != 0) {
    if (!CannotStore(errno)) return DosErrorOf(errno);
    return 0;  // the file system keeps no owners or modes
  }
  // Set, not compared: the mode a file is made with may be the directory's
  // default ACL's rather than the one asked for.
  if (fchmod(to, mode) != 0 && !CannotStore(errno)) return DosErrorOf(errno);
  if (own->linked) NoteDone(own->hostPath.c_str(), Change::kChanged);
  return 0;
}

}  // namespace

namespace {

// The path that reaches the file open as `handle` itself, whatever became of
// the name it was opened by: its descriptor's, where /proc shows them; else
// the name, `hostPath`.
void SourceThroughHandle(FileHandle handle, const char* hostPath, char* text, size_t capacity) {
  if (DescriptorsShown()) DescriptorPath(handle, text, capacity);
  else snprintf(text, capacity, "%s", hostPath);
}

// The attributes of the file open as `handle` (a copy's source, opened by
// `path`, whose name alone tells a dot-file's hidden bit): its status as it
// was opened and its stored bits through the descriptor, so that a name
// changed since leads nowhere else.
int AttributesOfOpenFile(FileHandle handle, const char* path, FileAttributes* attributes) {
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  const HandleState* state = TrackedHandle(handle);
  struct stat info;
  if (state != nullptr && state->watched) info = state->opened;
  else if (fstat(handle, &info) != 0) return DosErrorOf(errno);
  char self[kPathCapacity];
  SourceThroughHandle(handle, host.text, self, sizeof self);
  attributes->bits = AttributesOf(self, HostBaseName(host.text), info);
  attributes->hasHostFields = 1;
  attributes->hostMode = info.st_mode & 07777;
  attributes->hostOwner = info.st_uid;
  attributes->hostGroup = info.st_gid;
  return 0;
}

// The source's attributes, and what the host keeps beside them, onto the
// temporary file, all read through the source's handle. The bits first:
// reading them learns whether the source's file system keeps extended
// attributes at all, and one that keeps none is not asked for their names
// (smbnetfs's helper fails for seconds after a listing).
int FinishFromHandle(FileHandle from, const char* fromPath, const char* tempPath) {
  FileAttributes attributes;
  int result = AttributesOfOpenFile(from, fromPath, &attributes);
  const HandleState* source = TrackedHandle(from);
  const bool noneKept =
      source != nullptr && source->watched && CachedKind(source->opened.st_dev) == FsKind::kNoXattr;
  HostPath host(fromPath);
  if (result == 0 && !noneKept && host.ok) {
    char self[kPathCapacity];
    SourceThroughHandle(from, host.text, self, sizeof self);
    result = CarryUserAttributes(self, tempPath);
  }
  if (result == 0) result = HostSetAttributes(tempPath, &attributes);
  return result;
}

// Closes the source last, errno as the finish left it.
int ClosingSource(FileHandle from, int result) {
  const int error = errno;
  HostCloseFile(from);
  errno = error;
  return result;
}

}  // namespace

int HostFinishCopy(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath) {
  OwnTemp* own = FindOwnTemp(tempPath);
  if (own != nullptr && own->linked && own->fd == to) {
    // A named file is closed first and its close's word known (a share or
    // NFS may report a failed write only there); then its stamp, then its
    // attributes, read-only last, by its path: a share loses a time set on
    // an open file.
    if (ShutOwnTemp(own) != 0) return ClosingSource(from, kErrorWriteFault);
    return ClosingSource(from, FinishFromHandle(from, fromPath, tempPath));
  }
  const int fast = FinishThroughHandles(from, fromPath, to, tempPath);
  HostCloseFile(to);
  if (fast >= 0) return ClosingSource(from, fast);
  return ClosingSource(from, FinishFromHandle(from, fromPath, tempPath));
}

}  // namespace hostfs
