// A directory's listing: read with one pass of getdents, sorted by name, a
// run's temporary files left out.
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>

#include "platform/host/listing.h"

namespace hostfs {
namespace {

// Listings are read on the look-ahead's workers too.
std::atomic<uint64_t> listingSerial{0};


// The names of an open directory as read last: per entry its d_type byte,
// the name and a zero. Reused by every reading on its thread.
thread_local std::vector<char> scratchNames;

// Takes in one entry as a directory reading gives it: its order does not count.
void AddToDigest(NameDigest* digest, uint8_t type, const char* name) {
  uint64_t hash = 14695981039346656037ull ^ type;
  for (const char* at = name; *at != '\0'; ++at) hash = (hash ^ (uint8_t)*at) * 1099511628211ull;
  hash ^= hash >> 31;
  hash *= 0x9E3779B97F4A7C15ull;
  hash ^= hash >> 29;
  ++digest->count;
  digest->sum += hash;
}

// Calls `take` with the d_type and name of every entry of the open directory
// but "." and "..", in the order read; false when it cannot be read.
template <typename Take>
bool ForEachName(int fd, Take take) {
  alignas(8) char buffer[32768];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!IsDotEntry(entry->d_name) && !take(entry->d_type, entry->d_name)) return false;
    }
  }
}

// With `tempsRefused` a run's temporary file fails the reading (EAGAIN): only
// the walk's thread may tell whose it is.
bool ReadNames(int fd, bool tempsRefused, size_t* count, size_t* nameBytes, size_t* deadTemps,
               NameDigest* digest) {
  scratchNames.clear();
  *count = 0;
  *nameBytes = 0;
  *deadTemps = 0;
  *digest = {};
  return ForEachName(fd, [&](uint8_t readType, const char* name) {
    AddToDigest(digest, readType, name);
    // A run's temporary file takes part in no search; a dead run's waits
    // for a run that writes here to remove it.
    uint8_t type = readType;
    if (IsTempName(name) && (type == DT_REG || type == DT_UNKNOWN)) {
      if (tempsRefused) {
        errno = EAGAIN;
        return false;
      }
      int held;
      TempKind kind = ClassifyTemp(fd, name, &held);
      if (held >= 0) close(held);
      if (kind == TempKind::kDead) ++*deadTemps;
      if (kind == TempKind::kLive || kind == TempKind::kDead) return true;
      if (kind == TempKind::kForeign) type = kTypeLeftover;
    }
    // A name with "\" cannot be written in a DOS path; it is listed all the
    // same, flagged in its searches, so that no walk passes it in silence.
    size_t length = strlen(name);
    if (length >= kNameCapacity) return true;
    scratchNames.push_back((char)type);
    scratchNames.insert(scratchNames.end(), name, name + length + 1);
    ++*count;
    *nameBytes += length + 1;
    return true;
  });
}

// Reads the names of the directory open as `fd` into one new block.
bool BuildListing(int fd, const char* path, Listing* listing, bool tempsRefused = false) {
  size_t count, nameBytes, deadTemps;
  NameDigest digest;
  if (!ReadNames(fd, tempsRefused, &count, &nameBytes, &deadTemps, &digest)) return false;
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
  listing->digest = digest;
  listing->serial = ++listingSerial;
  return true;
}

}  // namespace

bool DigestOfNames(int fd, NameDigest* digest) {
  *digest = {};
  return ForEachName(fd, [digest](uint8_t type, const char* name) {
    AddToDigest(digest, type, name);
    return true;
  });
}

int OpenListedDirectory(const char* path, int* fd, struct stat* self) {
  bool written;
  *fd = OpenWrittenDirectory(path, O_RDONLY, &written);
  if (!written) *fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0 && written && (errno == ELOOP || errno == EXDEV)) return kErrorAccessDenied;  // not an absence
  if (*fd < 0) return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : DosErrorOf(errno);
  if (fstat(*fd, self) != 0) {
    int error = DosErrorOf(errno);
    close(*fd);
    *fd = -1;
    return error;
  }
  return 0;
}

bool ListOpenDirectory(int fd, const char* path, const struct stat& self, bool tempsRefused, Listing* listing) {
  if (!BuildListing(fd, path, listing, tempsRefused)) return false;
  listing->device = self.st_dev;
  listing->inode = self.st_ino;
  listing->self = self;
  listing->selfKnown = true;
  return true;
}

int OpenListing(const char* path, Listing* listing) {
  int fd;
  struct stat self;
  int error = OpenListedDirectory(path, &fd, &self);
  if (error != 0) return error;
  if (!ListOpenDirectory(fd, path, self, false, listing)) {
    error = DosErrorOf(errno);
    close(fd);
    return error;
  }
  return 0;
}

void ReleaseListing(Listing* listing) {
  if (listing->block == nullptr) return;
  free(listing->block);
  close(listing->fd);
  *listing = Listing{};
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

bool RereadListing(Listing* listing) {
  Listing fresh;
  if (lseek(listing->fd, 0, SEEK_SET) != 0 || !BuildListing(listing->fd, listing->path, &fresh)) return false;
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


// make; a larger one reads its names again before its next search.
constexpr size_t kInsertLimit = 1024;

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


}  // namespace hostfs
