// Searches on the host: the DOS find calls over a directory's listing, the
// mask and the pattern applied as DOS applies them.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/listing.h"
#include "platform/text.h"
#include "platform/wildcard.h"

namespace hostfs {
namespace {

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
  uint8_t stray;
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
  record->stray = entry.stray;
}

// Whether a search must read the bits kept in extended attributes: always,
// unless a walk, which reads only kinds, searches with a mask that takes
// hidden and system entries, whom those bits could then not keep out.
bool NeedsStoredBits(uint16_t mask, bool kindsOnly) {
  return !(kindsOnly && (mask & kMaskHiddenSystem) == kMaskHiddenSystem);
}

}  // namespace

// A pattern without wildcards names one entry.
int FindExact(const SearchRequest& request, bool kindsOnly, FindRecord* record) {
  const char* name = request.namePattern;
  const uint16_t mask = request.mask;
  HostPath host(request.pattern);
  if (!host.ok || strlen(name) >= kNameCapacity) return kErrorFileNotFound;
  struct stat info;
  if (lstat(host.text, &info) != 0) return DosErrorOf(errno);
  const bool isLink = S_ISLNK(info.st_mode);
  if (isLink && stat(host.text, &info) != 0) return kErrorFileNotFound;  // dangling
  EntryStatus status;
  DescribeEntry(info, name, isLink, &status);
  if (!status.searchable || !PassesMask(status.attrib, mask)) return kErrorFileNotFound;
  uint8_t attrib = status.attrib;
  if (NeedsStoredBits(mask, kindsOnly)) {
    FsKind kind;
    bool present;
    attrib |= ReadStoredBits(host.text, info, &kind, &present);
    if (!PassesMask(attrib, mask)) return kErrorFileNotFound;
  }
  SearchEntry entry = {status.size, status.seconds, 0, status.time, status.date, attrib,
                       (uint8_t)(status.isLink ? 1 : 0), 0, kStrayNone};
  FillRecord(record, entry, name);
  return 0;
}

namespace {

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
                                (uint8_t)(strchr(name, '\\') != nullptr ? 1 : 0), kStrayNone};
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
                  bool kindsOnly, FindRecord* record) {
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

  const bool storedBits = NeedsStoredBits(mask, kindsOnly);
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

// The listing's entries that searches pass by, each with its kind: leftover
// temporary files and links that lead nowhere.
int SearchStrays(Listing* listing, const char* namePattern, FindRecord* record) {
  std::vector<std::pair<size_t, uint8_t>> strays;
  size_t nameRoom = 0;
  for (size_t i = 0; i < listing->count; ++i) {
    ListedEntry& entry = listing->entries[i];
    if (entry.state == kEntryGone) continue;
    const uint8_t type = entry.type;
    if (type != kTypeLeftover && type != DT_LNK && type != DT_UNKNOWN) continue;
    const char* name = EntryName(*listing, entry);
    if (!MatchesPattern(namePattern, name)) continue;
    uint8_t kind = kStrayLeftover;
    if (type != kTypeLeftover) {
      EntryStatus status;
      struct stat info;
      if (StatListedEntry(listing, &entry, name, &status) == 0 ||
          fstatat(listing->fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode) ||
          fstatat(listing->fd, name, &info, 0) == 0 || (errno != ENOENT && errno != ELOOP && errno != ENOTDIR))
        continue;
      kind = kStrayLinkNowhere;
    }
    strays.push_back({i, kind});
    nameRoom += strlen(name) + 1;
  }
  SearchState* state = NewSearch(strays.size(), nameRoom);
  if (state == nullptr) return kErrorGeneralFailure;
  size_t count = 0;
  uint32_t nameUsed = 0;
  for (const auto& [index, kind] : strays) {
    const char* name = EntryName(*listing, listing->entries[index]);
    const size_t length = strlen(name);
    memcpy(state->names + nameUsed, name, length + 1);
    state->entries[count++] = {0, 0, nameUsed, 0, 0, 0, (uint8_t)(kind == kStrayLinkNowhere ? 1 : 0), 0, kind};
    nameUsed += (uint32_t)(length + 1);
  }
  return FinishSearch(state, count, record);
}

// Orders names as a folding file system takes them: ASCII letters alike, as
// SameTextIgnoringCase compares them.
int CompareIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = (unsigned char)UpperCase(*a), y = (unsigned char)UpperCase(*b);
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
    if (!SameTextIgnoringCase(EntryName(listing, entry), name)) break;
    if (entry.state != kEntryGone) matches->push_back(*at);
  }
  std::sort(matches->begin(), matches->end());
}

// The entries of a listing whose names equal `name` in any case, as
// SearchListing gives them.
int SearchListingAnyCase(Listing* listing, const char* name, uint16_t mask, bool kindsOnly,
                         FindRecord* record) {
  std::vector<size_t> matches;
  MatchesIgnoringCase(*listing, name, &matches);
  if (matches.empty()) return kErrorNoMoreFiles;
  size_t nameRoom = 0;
  for (size_t i : matches) nameRoom += strlen(EntryName(*listing, listing->entries[i])) + 1;
  SearchState* state = NewSearch(matches.size(), nameRoom);
  if (state == nullptr) return kErrorGeneralFailure;
  const bool storedBits = NeedsStoredBits(mask, kindsOnly);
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

}  // namespace

int ParseSearch(const char* pattern, uint16_t mask, SearchRequest* request) {
  request->strays = false;
  request->pattern = pattern;
  request->mask = mask;
  size_t nameStart = LastComponentStart(pattern);
  const char* namePattern = pattern + nameStart;
  request->namePattern = namePattern;
  if (namePattern[0] == '\0') return kErrorFileNotFound;
  size_t afterDrive = HasDrive(pattern) ? 2 : 0;
  request->lexicalRoot = nameStart > 0;
  for (size_t i = afterDrive; i < nameStart; ++i)
    if (!IsPathSeparator(pattern[i])) request->lexicalRoot = false;
  // A drive root has no "." or "..", by name as in its listing.
  if (request->lexicalRoot && IsDotEntry(namePattern)) return kErrorFileNotFound;
  request->anyCase = SearchesAnyCase(mask) && !HasWildcard(namePattern);
  if (!HasWildcard(namePattern) && !request->anyCase) return 1;
  if (request->anyCase && (IsDotEntry(namePattern) || strlen(namePattern) >= kNameCapacity))
    return kErrorFileNotFound;

  char directoryText[kPathCapacity];
  if (nameStart >= sizeof directoryText) return kErrorPathNotFound;
  memcpy(directoryText, pattern, nameStart);
  directoryText[nameStart] = '\0';

  if (nameStart == 0) {
    strcpy(request->hostDirectory, ".");
  } else if (!TranslatePath(directoryText, request->hostDirectory, sizeof request->hostDirectory)) {
    return kErrorPathNotFound;
  }
  return 0;
}

int SearchIn(Listing* listing, const SearchRequest& request, bool kindsOnly, FindRecord* record) {
  if (request.strays) return SearchStrays(listing, request.namePattern, record);
  if (request.anyCase) return SearchListingAnyCase(listing, request.namePattern, request.mask, kindsOnly, record);
  return SearchListing(listing, request.namePattern, request.mask, request.lexicalRoot, kindsOnly, record);
}

namespace {

// A search of a directory read for it alone.
int SearchListed(const SearchRequest& request, FindRecord* record) {
  Listing listing;
  int error = OpenListing(request.hostDirectory, &listing);
  if (error != 0) return error;
  int result = SearchIn(&listing, request, false, record);
  ReleaseListing(&listing);
  return result;
}

}  // namespace

int PlainFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  SearchRequest request;
  int parsed = ParseSearch(pattern, mask, &request);
  if (parsed == 1) return FindExact(request, false, record);
  return parsed != 0 ? parsed : SearchListed(request, record);
}

int ParseStraySearch(const char* pattern, SearchRequest* request) {
  int parsed = ParseSearch(pattern, kMaskAllFiles, request);
  request->strays = true;
  // One name: a search of it finds what there is.
  return parsed == 1 ? kErrorNoMoreFiles : parsed;
}

int PlainFindStrays(const char* pattern, FindRecord* record) {
  record->state = nullptr;
  SearchRequest request;
  int parsed = ParseStraySearch(pattern, &request);
  return parsed != 0 ? parsed : SearchListed(request, record);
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


}  // namespace hostfs
