// Identities on Windows: the same file by volume and index, the roots that
// /D and /E refuse, what holds a path, and the probe of a directory for
// links and loops. Within a walk the probe keeps, for each of the two
// trees, the identities of the ancestors of the directory probed there
// last: a walk probes a directory's children one after another, so each
// probe opens its own directory alone, not every one above it.
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/windows_files.h"

namespace {

using namespace winfs;

struct Identity {
  DWORD volume;
  DWORD high;
  DWORD low;
};

bool IdentityOf(const wchar_t* path, Identity* identity) {
  ++winfs::identityReads;
  BY_HANDLE_FILE_INFORMATION data;
  if (!HandleInfoThrough(path, &data)) return false;
  *identity = {data.dwVolumeSerialNumber, data.nFileIndexHigh, data.nFileIndexLow};
  return true;
}

bool SameIdentity(const Identity& a, const Identity& b) {
  return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

// The full path, without a trailing "\" unless it is all there is after a
// drive or a share.
bool FullPath(const char* path, wchar_t* full, size_t capacity) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return false;
  DWORD length = GetFullPathNameW(wide, (DWORD)capacity, full, nullptr);
  return length != 0 && length < capacity;
}

// A full path without a "\\?\" or "\\?\UNC\" lead, as the system parses
// it ("C:\x", "\\server\share\x"), and its length without trailing "\".
std::wstring Unled(const wchar_t* full) {
  std::wstring text = full;
  if (text.compare(0, 8, L"\\\\?\\UNC\\") == 0) text.erase(2, 6);
  else if (text.compare(0, 4, L"\\\\?\\") == 0 || text.compare(0, 4, L"\\\\.\\") == 0) text.erase(0, 4);
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  return text;
}

// The roots that /D and /E refuse, as the Linux build refuses "/": the
// system drive's, which holds the Windows directory, and under Wine the
// host's "/" (shown as "\\?\unix\", and as the drive Z: that Wine makes),
// whose loss would be the Linux machine's. Any other drive's or share's root
// is an ordinary target, as on DOS: a USB stick's E:\ is mirrored like a
// directory.
struct SystemRoots {
  std::wstring driveName;  // "C:", the system drive's root as Unled spells it
  Identity drive, host;
  bool hasDrive, hasHost;
};

const SystemRoots& SystemRootsOnce() {
  static const SystemRoots roots = [] {
    SystemRoots found = {};
    wchar_t windows[MAX_PATH], volume[MAX_PATH];
    UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH && GetVolumePathNameW(windows, volume, MAX_PATH)) {
      found.driveName = Unled(volume);
      found.hasDrive = IdentityOf(volume, &found.drive);
    }
    // Nothing answers to it on Windows itself.
    found.hasHost = IdentityOf(L"\\\\?\\unix\\", &found.host);
    return found;
  }();
  return roots;
}

// The length of the directory above the first `length` units of the full
// path `full`, or 0 where there is none to look at.
size_t ParentLength(const wchar_t* full, size_t length) {
  // `after` is where the last component starts.
  size_t after = length;
  while (after > 0 && full[after - 1] != L'\\') --after;
  if (after == 0 || after == length) return 0;  // no parent, or a root's "\"
  // A drive root keeps its "\"; above a share's root there is nothing.
  length = after >= 2 && full[after - 2] == L':' ? after : after - 1;
  return length < 3 ? 0 : length;
}

// The prefix of `full` of `length` units, the directory it names opened for
// its identity.
bool PrefixIdentity(const wchar_t* full, size_t length, Identity* identity) {
  std::wstring prefix(full, length);
  return IdentityOf(prefix.c_str(), identity);
}

// Whether the full path `full`, or one of the directories above it, is the
// file `held`; with `above`, the path itself is skipped.
bool LeadsTo(const wchar_t* full, const Identity& held, bool above) {
  size_t length = wcslen(full);
  if (above) length = ParentLength(full, length);
  for (; length > 0; length = ParentLength(full, length)) {
    Identity identity;
    if (PrefixIdentity(full, length, &identity) && SameIdentity(identity, held)) return true;
  }
  return false;
}

// One directory's identity as a probe found it: `opened` false where the
// system would not open it (a share's server, a directory closed to the
// user), which matches nothing.
struct PrefixId {
  size_t length;  // of the full path's prefix that names it
  bool opened;
  Identity identity;
};

// The full path probed last in one tree, and the identities of its
// directories from the top down, its own last.
struct AncestorMemo {
  std::wstring path;
  std::vector<PrefixId> ids;
  void Forget() {
    path.clear();
    ids.clear();
  }
};

bool walking = false;
// One per tree: a walk probes the two sides of a pair in turn, and one memo
// alone would be made again from where the two paths part on every probe.
AncestorMemo memos[2];
int memoUsed = 0;  // the one used last

// How many of `memo`'s identities belong to the directories above `full`,
// whose lengths are `lengths`, from the top down.
size_t SharedAncestors(const AncestorMemo& memo, const wchar_t* full, const std::vector<size_t>& lengths) {
  size_t shared = 0;
  while (shared < lengths.size() && shared < memo.ids.size() && memo.ids[shared].length == lengths[shared] &&
         memo.path.compare(0, lengths[shared], full, lengths[shared]) == 0)
    ++shared;
  return shared;
}

// As SharedAncestors, and `full`'s own identity where the memo is of `full`.
size_t SharedIds(const AncestorMemo& memo, const wchar_t* full, const std::vector<size_t>& lengths) {
  const size_t shared = SharedAncestors(memo, full, lengths);
  return shared == lengths.size() && shared < memo.ids.size() && memo.path == full ? shared + 1 : shared;
}

// The full path `full` led by "\\?\" or "\\?\UNC\", as SystemPath leads a
// long one: the memo then holds one spelling for the directories above a
// descent, whether their own paths were long or short.
std::wstring Led(const wchar_t* full) {
  if (full[0] != L'\0' && full[1] == L':' && full[2] == L'\\') return std::wstring(L"\\\\?\\") + full;
  if (full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' && full[2] != L'.')
    return std::wstring(L"\\\\?\\UNC\\") + (full + 2);
  return full;
}

// As LeadsTo(full, self, true), from the memo of one tree where it holds
// the same prefixes, and the memo then kept for the directory's children.
bool LeadsBackWithin(const wchar_t* full, const Identity& self) {
  // The directories above, from the top down.
  static std::vector<size_t> lengths;
  lengths.clear();
  for (size_t length = ParentLength(full, wcslen(full)); length > 0; length = ParentLength(full, length))
    lengths.push_back(length);
  std::reverse(lengths.begin(), lengths.end());
  // The memo that shares the most with the path, unless it only shares a
  // trunk with it (another tree) while the other one is still empty.
  int pick = memoUsed ^ 1;
  size_t best = 0;
  for (int i = 0; i < 2; ++i) {
    const size_t shared = SharedIds(memos[i], full, lengths);
    if (shared > best || (shared == best && shared > 0 && i == memoUsed)) {
      best = shared;
      pick = i;
    }
  }
  if (best < memos[pick].ids.size() && memos[pick ^ 1].ids.empty()) pick ^= 1;
  memoUsed = pick;
  AncestorMemo& memo = memos[pick];
  memo.ids.resize(SharedAncestors(memo, full, lengths));
  for (size_t k = memo.ids.size(); k < lengths.size(); ++k) {
    PrefixId id = {lengths[k], false, {}};
    id.opened = PrefixIdentity(full, lengths[k], &id.identity);
    memo.ids.push_back(id);
  }
  bool loop = false;
  for (const PrefixId& id : memo.ids)
    if (id.opened && SameIdentity(id.identity, self)) loop = true;
  memo.path = full;
  memo.ids.push_back({memo.path.size(), true, self});
  return loop;
}

// Where the system finds `path` after every link and junction on the way:
// its directories above are the ones that really hold it.
bool FinalPath(const char* path, wchar_t* final, size_t capacity) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return false;
  HANDLE handle = OpenForIdentity(wide);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD length = GetFinalPathNameByHandleW(handle, final, (DWORD)capacity, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  return length != 0 && length < capacity;
}

// Whether the directory `path` (`wide` as the system spells it) resolves to
// anything but its own name inside its parent as that resolves: a link that
// the system shows as a plain directory (a Unix link under Wine) is a link
// all the same.
bool LeadsElsewhere(const char* path, const wchar_t* wide) {
  size_t nameStart = NameStart(path);
  if (nameStart == 0 || path[nameStart] == '\0') return false;
  std::string parent(path, nameStart);
  if (parent.size() > 1 && (parent.back() == '\\' || parent.back() == '/') && parent[parent.size() - 2] != ':')
    parent.pop_back();
  wchar_t resolved[kWidePathCapacity], parentResolved[kWidePathCapacity];
  if (!FinalPath(path, resolved, kWidePathCapacity) || !FinalPath(parent.c_str(), parentResolved, kWidePathCapacity))
    return false;
  // The name as the directory holds it, long and in its own case.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide, &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  std::wstring expected = parentResolved;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  expected += found.cFileName;
  return CompareStringOrdinal(expected.c_str(), (int)expected.size(), resolved, -1, TRUE) != CSTR_EQUAL;
}

}  // namespace

namespace winfs {

int WinSamePath(const char* first, const char* second) {
  wchar_t a[kWidePathCapacity], b[kWidePathCapacity];
  Identity one, other;
  if (!SystemPath(first, a, kWidePathCapacity) || !SystemPath(second, b, kWidePathCapacity)) return 0;
  if (!IdentityOf(a, &one) || !IdentityOf(b, &other)) return 0;
  return SameIdentity(one, other) ? 1 : 0;
}

// By name, for a root that cannot be opened, and by identity, so that no
// spelling, share or link that leads to it hides it.
int WinIsRootDirectory(const char* path) {
  const SystemRoots& roots = SystemRootsOnce();
  // "C:" alone is the drive's root, as the walk reaches its entries as
  // "C:\name"; the system would take it for the drive's current directory.
  const char driveRoot[4] = {path[0], ':', '\\', '\0'};
  if (path[0] != '\0' && path[1] == ':' && path[2] == '\0') path = driveRoot;
  wchar_t full[kWidePathCapacity];
  if (!FullPath(path, full, kWidePathCapacity)) return 0;
  std::wstring text = Unled(full);
  if (!roots.driveName.empty() &&
      CompareStringOrdinal(text.c_str(), (int)text.size(), roots.driveName.c_str(), (int)roots.driveName.size(),
                           TRUE) == CSTR_EQUAL)
    return 1;
  Identity identity;
  if (!IdentityOf(full, &identity)) return 0;
  return (roots.hasDrive && SameIdentity(identity, roots.drive)) || (roots.hasHost && SameIdentity(identity, roots.host))
             ? 1
             : 0;
}

// By identity: `path` and each directory above it against `directory`, both
// as the path is spelt and as the system resolves it, so that a link on the
// way hides no directory that holds it.
int WinHoldsPath(const char* directory, const char* path) {
  wchar_t wide[kWidePathCapacity], full[kWidePathCapacity];
  Identity held;
  if (!SystemPath(directory, wide, kWidePathCapacity) || !IdentityOf(wide, &held)) return 0;
  if (FullPath(path, full, kWidePathCapacity) && LeadsTo(full, held, false)) return 1;
  return FinalPath(path, full, kWidePathCapacity) && LeadsTo(full, held, false) ? 1 : 0;
}

// A link or junction at the path itself; a loop where the directory that
// the path leads to is also one above it, by identity, so that a link that
// the system does not show as one (Wine's view of a Unix link) ends too.
uint16_t WinProbePath(const char* path) {
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(path, wide, kWidePathCapacity)) return 0;
  uint16_t probe = 0;
  DWORD bits = GetFileAttributesW(wide);
  if (bits == INVALID_FILE_ATTRIBUTES) return 0;
  if (bits & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide, &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      if (IsLinkTag(found.dwFileAttributes, found.dwReserved0)) probe |= kPathIsLink;
    }
  }
  if ((bits & FILE_ATTRIBUTE_DIRECTORY) && !(probe & kPathIsLink) && LeadsElsewhere(path, wide)) probe |= kPathIsLink;
  Identity self;
  wchar_t full[kWidePathCapacity];
  if ((bits & FILE_ATTRIBUTE_DIRECTORY) && IdentityOf(wide, &self) && FullPath(path, full, kWidePathCapacity) &&
      (walking ? LeadsBackWithin(Led(full).c_str(), self) : LeadsTo(full, self, true)))
    probe |= kPathIsLoop;
  return probe;
}

size_t identityReads = 0;

void WinBeginWalk(const char*, const char*, bool) {
  // Nothing of an earlier walk holds: the trees may have changed since.
  ForgetProbedAncestors();
  walking = true;
}

void WinEndWalk() {
  walking = false;
  ForgetProbedAncestors();
}

void ForgetProbedAncestors() {
  for (AncestorMemo& memo : memos) memo.Forget();
}

}  // namespace winfs
