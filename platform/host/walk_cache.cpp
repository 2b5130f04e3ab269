// The walk's cache: a layer over the plain file services, as a VFS shim
// stacks on another. Between BeginWalk and EndWalk the names of every
// directory the walk reads stay listed, with the status of each plain file
// once it has been read. The four searches of a level and the statuses that
// its file decisions read then cost one reading of each directory and one
// status call per entry. Every change made through these services is written
// into the listings that show it, here and only here: each changing entry
// goes through Through(), which writes in what the plain call says it did,
// or drops every listing when the call failed, since the disk is then not
// what they tell (a file that turned into a directory, one that vanished). A
// name that a listing lacks, or saw go, is looked up afresh, so no
// deletion rests on a listing's word that a file is absent (a copy may, see
// ReadStatusAsListed: its placement meets a name made since); a change that
// another program makes to a listed file meanwhile goes unseen, as with any
// tool that lists before it acts.
//
// The layer also keeps the identities that a walk asks about again and
// again: for each of the two trees the ancestors of the path probed last
// there, a stack that grows and shrinks with the descent, and the chains of
// the command's two roots.
#include <string.h>
#include <strings.h>

#include "platform/host/case_folding.h"
#include "platform/host/listing.h"
#include "platform/host/look_ahead.h"
#include "platform/text.h"

namespace hostfs {
namespace {

bool walking = false;
// One stack of ancestors per tree: a walk probes the two sides of a pair in
// turn, and one stack alone would be rebuilt from the diverging prefix on
// every probe, at a cost that grows with the depth.
ProbeMemo probeMemos[2];
int probeMemoUsed = 0;  // the one used last

void ForgetProbes() {
  for (ProbeMemo& memo : probeMemos) memo.Forget();
}

// How far `text` runs along the path that `memo` last probed, as a count of
// the memo's identities that still hold for it.
size_t SharedAncestors(const ProbeMemo& memo, const char* text, size_t length) {
  size_t shared = 0;
  for (const DirectoryId& id : memo.ids) {
    if (id.length > length || memo.path.compare(0, id.length, text, id.length) != 0) break;
    if (id.length > 0 && id.length < length && text[id.length] != '/' && !(id.length == 1 && text[0] == '/'))
      break;
    ++shared;
  }
  return shared;
}
KeptMemo keptMemo;

// Enough for both sides of a deep descent, whose parents' listings are read
// again on the way back up.
constexpr int kListingSlots = 72;
// What the listings other than the newest may hold together.
constexpr size_t kListingBudget = 4u << 20;
Listing listings[kListingSlots];
int listingCount = 0;
uint64_t listingClock = 0;

void DropListing(Listing* listing) {
  if (listing->block == nullptr) return;
  ReleaseListing(listing);
  --listingCount;
}

void DropListings() {
  DropLookAhead();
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
  if (listing != nullptr && complete && listing->unlisted > 0 && !RereadListing(listing)) {
    DropListing(listing);
    listing = nullptr;
  }
  if (listing == nullptr) {
    Listing made;
    *error = ListAhead(path, &made);
    if (*error != 0) return nullptr;
    listing = KeepListing(made);
  }
  listing->lastUse = ++listingClock;
  return listing;
}



// The walk's listing of the directory that holds `hostPath`, if it has one,
// and the path's last component.
Listing* ListingHolding(const char* hostPath, const char** name) {
  size_t length;
  if (listingCount == 0 || !SplitHostPath(hostPath, &length, name)) return nullptr;
  return length == 0 ? FindListing(".", 1) : FindListing(hostPath, length);
}

// In a directory that folds case, a name that no listed entry spells in any
// case is absent too, where nothing else can lead the file system to an
// entry: the name is plain ASCII with no '~' (a server's short name of a long
// one) and no dot or space at its end (which Windows drops), and every listed
// name is ASCII (Unicode folds some letters into ASCII ones). The names made
// there since, which the listing leaves out (their spelling is the file
// system's), are this walk's copies, each judged once: another name that one
// of them spells in another case would be a pair that the walk never copies.
// A large directory is asked instead of read through.
constexpr size_t kFoldedScanLimit = 4096;

bool PlainAscii(const char* name, bool* safeEnd) {
  size_t length = 0;
  for (; name[length] != '\0'; ++length)
    if ((unsigned char)name[length] >= 0x80) return false;
  *safeEnd = length > 0 && name[length - 1] != '.' && name[length - 1] != ' ';
  return true;
}

bool AbsentInAnyCase(const Listing& listing, const char* name) {
  bool safeEnd;
  if (listing.count > kFoldedScanLimit || strchr(name, '~') != nullptr || !PlainAscii(name, &safeEnd) ||
      !safeEnd)
    return false;
  for (size_t i = 0; i < listing.count; ++i) {
    const char* listed = EntryName(listing, listing.entries[i]);
    if (!PlainAscii(listed, &safeEnd) || strcasecmp(listed, name) == 0) return false;
  }
  return true;
}

// While a walk holds listings, the status of an entry from the listing of its
// directory (made when missing); -1 when no listing serves.
// With `absenceListed`, a name that the listing lacks is absent where the
// listing holds every name of its directory and the directory tells names
// apart by case.
int StatThroughListing(const char* hostPath, EntryStatus* status, bool absenceListed = false) {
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
  ListedEntry* entry = LookupEntry(listing, name);
  if (absenceListed && entry == nullptr) {
    const int folds = KnownFolding(listing->device, listing->inode);
    if ((folds == 0 && listing->unlisted == 0) || (folds == 1 && AbsentInAnyCase(*listing, name)))
      return kErrorFileNotFound;
  }
  return StatListedEntry(listing, entry, name, status);
}


// In a listing of a directory that folds case: the entries that spell `name`
// otherwise are the same entry, so they are read afresh or gone.
void NoteOtherSpellings(Listing* listing, const char* name, Change change) {
  for (size_t i = 0; i < listing->count; ++i) {
    ListedEntry& entry = listing->entries[i];
    const char* listed = EntryName(*listing, entry);
    if (entry.state == kEntryGone || strcmp(listed, name) == 0 || !SameTextIgnoringCase(listed, name))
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
  ForgetLookAheadOf(device, inode);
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
  ForgetLookAheadOf(info.st_dev, info.st_ino);
  for (Listing& listing : listings)
    if (listing.block != nullptr && listing.device == info.st_dev && listing.inode == info.st_ino)
      DropListing(&listing);
}


// ---- What the plain services may ask of the walk.

bool DirectoryOfListed(const char* hostPath, AtPath* at) {
  const char* name;
  Listing* listing = ListingHolding(hostPath, &name);
  if (listing == nullptr) return false;
  *at = {listing->fd, name};
  return true;
}

size_t* DeadTempsIn(const char* directory) {
  Listing* listing = FindListing(directory, strlen(directory));
  return listing != nullptr ? &listing->deadTemps : nullptr;
}

bool IdentityOfListed(const char* hostPath, dev_t* device, ino_t* inode) {
  const Listing* listing = FindListing(hostPath, strlen(hostPath));
  if (listing == nullptr) return false;
  *device = listing->device;
  *inode = listing->inode;
  return true;
}

// What the plain calls changed, lent to them through walkHints while a walk
// goes on: outside one there are no listings to write it into.
ChangeLog changeLog = {};

// ---- The one place where changes reach the listings.

// Runs a plain call that may change the disk or fail: what it did is written
// into the listings; a failure, or a change that no path tells, drops them.
template <typename Call>
auto Through(Call call, bool (*failed)(decltype(call()))) -> decltype(call()) {
  changeLog.count = 0;
  changeLog.somewhere = false;
  auto result = call();
  if (failed(result) || changeLog.somewhere) {
    DropListings();
  } else {
    for (int i = 0; i < changeLog.count; ++i) {
      const DoneChange& done = changeLog.done[i];
      NoteChange(done.path.c_str(), done.change, done.type);
    }
  }
  return result;
}

// The plain services below, reached through their table alone.
const FileServices& Below() { return plainFileServices; }

// A service of the layer below that the cache neither answers nor must see.
template <auto Member, typename = decltype(Member)>
struct Passed;
template <auto Member, typename Result, typename... Args>
struct Passed<Member, Result (*FileServices::*)(Args...)> {
  static Result Call(Args... args) { return (Below().*Member)(args...); }
};

bool NonZero(int result) { return result != 0; }
bool Negative(int result) { return result < 0; }
bool NoHandle(FileHandle handle) { return handle == kNoHandle; }
bool Never(int) { return false; }

// Replacing or deleting what the walk does not know as a file may change
// where a probed path leads.
void ForgetProbesUnlessFile(const char* path) {
  HostPath host(path);
  if (!host.ok || !ListedAsFileOrAbsent(host.text)) ForgetProbes();
}

// ---- The layer's table.

void CachedBeginWalk(const char* writtenRoot, const char* otherWrittenRoot, bool descends) {
  // Nothing of a walk that never ended (a run cut short) carries over, nor
  // the ancestors the last walk probed: the trees may have changed since.
  DropListings();
  ForgetProbes();
  ForgetCopyRefusals();
  SetWrittenRoots(writtenRoot, otherWrittenRoot);
  walkHints = {DirectoryOfListed, DeadTempsIn, IdentityOfListed, &changeLog};
  walking = true;
  BeginLookAhead(descends);
}

void CachedEndWalk() {
  EndLookAhead();
  walking = false;
  DropListings();
  walkHints = {};
  ForgetWrittenRoots();
}

int CachedFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  if (!walking) {
    // A search outside a walk begins a new command's questions.
    DropListings();
    keptMemo.Forget();
    return Below().findFirst(pattern, mask, record);
  }
  record->state = nullptr;
  SearchRequest request;
  int parsed = ParseSearch(pattern, mask, &request);
  if (parsed == 1) return FindExact(request, true, record);
  if (parsed != 0) return parsed;
  int error = 0;
  Listing* listing = WalkListing(request.hostDirectory, true, &error);
  if (listing == nullptr) return error;
  return SearchIn(listing, request, true, record);
}

int CachedFindStrays(const char* pattern, FindRecord* record) {
  if (!walking) return Below().findStrays(pattern, record);
  record->state = nullptr;
  SearchRequest request;
  int parsed = ParseStraySearch(pattern, &request);
  if (parsed != 0) return parsed;
  int error = 0;
  Listing* listing = WalkListing(request.hostDirectory, true, &error);
  if (listing == nullptr) return error;
  return SearchIn(listing, request, true, record);
}

int ReadStatusThroughListing(const char* path, FileStatus* status, bool absenceListed) {
  if (NamesNoEntry(path)) return kErrorFileNotFound;
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  EntryStatus entry;
  int result = StatThroughListing(host.text, &entry, absenceListed);
  if (result < 0) return Below().readStatus(path, status);
  if (result != 0) return result;
  FillStatus(entry, status);
  return 0;
}
int CachedReadStatus(const char* path, FileStatus* status) {
  return ReadStatusThroughListing(path, status, false);
}
int CachedReadStatusAsListed(const char* path, FileStatus* status) {
  return ReadStatusThroughListing(path, status, walking);
}

uint16_t CachedProbePath(const char* path) {
  HostPath host(path);
  if (!host.ok) return 0;
  const size_t length = strlen(host.text);
  // The stack that shares the most with the path, unless it only shares a
  // trunk with it (another tree) while the other stack is still empty.
  int pick = probeMemoUsed ^ 1;
  size_t best = 0;
  for (int i = 0; i < 2; ++i) {
    const size_t shared = SharedAncestors(probeMemos[i], host.text, length);
    if (shared > best || (shared == best && shared > 0 && i == probeMemoUsed)) {
      best = shared;
      pick = i;
    }
  }
  const ProbeMemo& other = probeMemos[pick ^ 1];
  if (best < probeMemos[pick].ids.size() && other.ids.empty()) pick ^= 1;
  probeMemoUsed = pick;
  return ProbePathWith(path, &probeMemos[pick]);
}

int CachedHoldsPath(const char* directory, const char* path) {
  return HoldsPathWith(directory, path, &keptMemo);
}

int CachedGetAttributes(const char* path, FileAttributes* attributes) {
  return Through([&] { return Below().getAttributes(path, attributes); }, NonZero);
}
int CachedSetAttributes(const char* path, const FileAttributes* attributes) {
  return Through([&] { return Below().setAttributes(path, attributes); }, NonZero);
}
int CachedGetFileStamp(FileHandle handle, FileStamp* stamp) {
  return Through([&] { return Below().getFileStamp(handle, stamp); }, NonZero);
}
int CachedSetFileStamp(FileHandle handle, const FileStamp* stamp) {
  return Through([&] { return Below().setFileStamp(handle, stamp); }, NonZero);
}
int CachedMakeDirectory(const char* path) {
  return Through([&] { return Below().makeDirectory(path); }, NonZero);
}
int CachedRemoveDirectory(const char* path) {
  ForgetProbes();
  HostPath host(path);
  if (host.ok) ForgetDirectory(host.text);
  return Through([&] { return Below().removeDirectory(path); }, NonZero);
}
int CachedDeleteFile(const char* path) {
  ForgetProbesUnlessFile(path);
  return Through([&] { return Below().deleteFile(path); }, NonZero);
}
FileHandle CachedOpenFile(const char* path) {
  return Through([&] { return Below().openFile(path); }, NoHandle);
}
FileHandle CachedCreateFile(const char* path) {
  return Through([&] { return Below().createFile(path); }, NoHandle);
}
FileHandle CachedCreateTempFile(const char* targetPath, FileHandle like, char* tempPath, size_t capacity) {
  return Through([&] { return Below().createTempFile(targetPath, like, tempPath, capacity); }, NoHandle);
}
int CachedReplaceFile(const char* tempPath, const char* targetPath) {
  ForgetProbesUnlessFile(targetPath);
  return Through([&] { return Below().replaceFile(tempPath, targetPath); }, NonZero);
}
int CachedPlaceNewFile(const char* tempPath, const char* targetPath) {
  ForgetProbesUnlessFile(targetPath);
  return Through([&] { return Below().placeNewFile(tempPath, targetPath); }, NonZero);
}
int CachedReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  return Through([&] { return Below().readFile(handle, buffer, count, moved); }, NonZero);
}
int CachedWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  return Through([&] { return Below().writeFile(handle, buffer, count, moved); }, NonZero);
}
int CachedAtEndOfFile(FileHandle handle) {
  return Through([&] { return Below().atEndOfFile(handle); }, Negative);
}
int CachedRemoveEntry(const char* directory, const char* name, const char* keep) {
  ForgetProbes();
  return Through([&] { return RemoveEntryWith(directory, name, keep, &keptMemo); }, NonZero);
}
int CachedCarryMetadata(const char* fromPath, const char* toPath) {
  return Through([&] { return Below().carryMetadata(fromPath, toPath); }, NonZero);
}
int CachedCopyData(FileHandle from, FileHandle to, void* buffer, size_t size, int progress, FileSize total) {
  return Through([&] { return Below().copyData(from, to, buffer, size, progress, total); }, NonZero);
}
int CachedRemoveFile(const char* path) {
  ForgetProbesUnlessFile(path);
  return Through([&] { return Below().removeFile(path); }, NonZero);
}
int CachedFinishCopy(FileHandle from, const char* fromPath, FileHandle to, const char* tempPath) {
  return Through([&] { return Below().finishCopy(from, fromPath, to, tempPath); }, NonZero);
}

// A copy apart from the walk makes a name that the listing of its directory
// must take in when it ends: only where the walk lists that directory, which
// tells names apart by case, and the listing lacks this name, else the copy
// goes at once. A listing that lacks names made since (a large one) has had
// the decision look the name up afresh; the worker's link never replaces one.
// A name that the walk's listing knows as a plain file or directory is no
// link; anything else is asked.
int CachedFollowsLink(const char* path) {
  if (!FinishesAsRoot()) return 1;
  HostPath host(path);
  const char* name;
  Listing* listing = host.ok ? ListingHolding(host.text, &name) : nullptr;
  const ListedEntry* entry = listing != nullptr ? LookupEntry(listing, name) : nullptr;
  if (entry != nullptr && entry->state != kEntryGone && (entry->type == DT_REG || entry->type == DT_DIR)) return 1;
  return Below().followsLink(path);
}

int CachedStartCopy(const char* fromPath, const char* toPath, FileSize size) {
  // A root run's copy of what may be another user's link goes the way that asks.
  if (FinishesAsRoot() && CachedFollowsLink(fromPath) == 0) return -1;
  HostPath host(toPath);
  const char* name;
  Listing* listing = host.ok ? ListingHolding(host.text, &name) : nullptr;
  if (listing == nullptr || KnownFolding(listing->device, listing->inode) != 0) return -1;
  const ListedEntry* entry = LookupEntry(listing, name);
  if (entry != nullptr && entry->state != kEntryGone) return -1;
  // A refusal is no failure: nothing changed.
  return Through([&] { return Below().startCopy(fromPath, toPath, size); }, Never);
}
// A replacement or a deletion apart from the walk acts on a name that the
// walk's listing of its directory, which tells names apart by case, holds as
// a plain file (no link, so no probed path goes through it); anything else
// goes at once.
bool ListedAsPlainFile(const char* path) {
  HostPath host(path);
  const char* name;
  Listing* listing = host.ok ? ListingHolding(host.text, &name) : nullptr;
  if (listing == nullptr || KnownFolding(listing->device, listing->inode) != 0) return false;
  const ListedEntry* entry = LookupEntry(listing, name);
  return entry != nullptr && entry->state != kEntryGone && entry->type == DT_REG;
}
int CachedStartReplacement(const char* fromPath, const char* toPath, FileSize size) {
  if (FinishesAsRoot() && CachedFollowsLink(fromPath) == 0) return -1;
  if (!ListedAsPlainFile(toPath)) return -1;
  return Through([&] { return Below().startReplacement(fromPath, toPath, size); }, Never);
}
int CachedStartDeletion(const char* path) {
  if (!ListedAsPlainFile(path)) return -1;
  return Through([&] { return Below().startDeletion(path); }, Never);
}
int CachedEndCopy(int ticket) {
  // A copy left undone left the disk as it was.
  return Through([&] { return Below().endCopy(ticket); }, Never);
}

}  // namespace
}  // namespace hostfs

using namespace hostfs;

const FileServices walkCacheFileServices = {
    .findFirst = CachedFindFirst,
    .findNext = Passed<&FileServices::findNext>::Call,
    .findClose = Passed<&FileServices::findClose>::Call,
    .findStrays = CachedFindStrays,
    .readStatus = CachedReadStatus,
    .readStatusAsListed = CachedReadStatusAsListed,
    .getAttributes = CachedGetAttributes,
    .setAttributes = CachedSetAttributes,
    .carryMetadata = CachedCarryMetadata,
    .makeDirectory = CachedMakeDirectory,
    .removeDirectory = CachedRemoveDirectory,
    .deleteFile = CachedDeleteFile,
    .removeFile = CachedRemoveFile,
    .removeEntry = CachedRemoveEntry,
    .replaceFile = CachedReplaceFile,
    .placeNewFile = CachedPlaceNewFile,
    .probePath = CachedProbePath,
    .samePath = Passed<&FileServices::samePath>::Call,
    .isRootDirectory = Passed<&FileServices::isRootDirectory>::Call,
    .holdsPath = CachedHoldsPath,
    .foldsCase = Passed<&FileServices::foldsCase>::Call,
    .followsLink = CachedFollowsLink,
    .openFile = CachedOpenFile,
    .createFile = CachedCreateFile,
    .createTempFile = CachedCreateTempFile,
    .readFile = CachedReadFile,
    .writeFile = CachedWriteFile,
    .atEndOfFile = CachedAtEndOfFile,
    .closeFile = Passed<&FileServices::closeFile>::Call,
    .getFileStamp = CachedGetFileStamp,
    .setFileStamp = CachedSetFileStamp,
    .copyData = CachedCopyData,
    .finishCopy = CachedFinishCopy,
    .startCopy = CachedStartCopy,
    .startReplacement = CachedStartReplacement,
    .startDeletion = CachedStartDeletion,
    .endCopy = CachedEndCopy,
    .beginWalk = CachedBeginWalk,
    .endWalk = CachedEndWalk,
};
