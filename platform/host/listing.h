// A directory read once: its names and kinds sorted, and what was learnt of
// each entry's status since. A plain search reads one and lets it go; the
// walk's cache keeps them.
#pragma once
#include "platform/host/plain_files.h"

namespace hostfs {

enum : uint8_t { kEntryUnread, kEntryRead, kEntryGone };
// The d_type a listing gives a copy's temporary file that no run is proven
// to have left dead: listed so that a verbose walk can show it, and passed
// by as no kind that a search takes.
constexpr uint8_t kTypeLeftover = 0xF0;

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
  // A status read ahead found a directory where the reading gave no kind.
  bool seenDirectory;
};

// What a directory's names were when read, in a few bytes: each name and
// kind as read, in any order.
struct NameDigest {
  size_t count;
  uint64_t sum;
  bool operator==(const NameDigest&) const = default;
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
  NameDigest digest;  // of the names as last read
};


inline const char* EntryName(const Listing& listing, const ListedEntry& entry) {
  return listing.names + entry.nameOffset;
}

// Lists the directory `path`: 0, or the DOS error when it cannot be read. A
// directory that is there but cannot be read is no empty one.
int OpenListing(const char* path, Listing* listing);
// OpenListing in two steps: the directory opened as the walk opens it (0 or
// the DOS error), then its names read into `listing`, which takes `fd` (false
// and errno when they cannot be read; the caller closes `fd` then).
int OpenListedDirectory(const char* path, int* fd, struct stat* self);
bool ListOpenDirectory(int fd, const char* path, const struct stat& self, bool tempsRefused, Listing* listing);
// The digest of the names of the open directory, read from its start; false
// when it cannot be read.
bool DigestOfNames(int fd, NameDigest* digest);
void ReleaseListing(Listing* listing);
// Reads the names again, keeping what the listing learnt of those still
// there; false when the directory cannot be read (the listing is then as it
// was, for the caller to release).
bool RereadListing(Listing* listing);
// The entry named `name`, or null.
ListedEntry* LookupEntry(Listing* listing, const char* name);
// The status of an entry of a listed directory: what the listing learnt, or
// one call on the directory's descriptor, learnt when the entry is plain.
int StatListedEntry(Listing* listing, ListedEntry* entry, const char* name, EntryStatus* status);
// Puts a name made since into its place in the listing, its status to be
// read when asked for; false when the listing would rather read its names
// again (it is large) or there is no room.
bool InsertEntry(Listing* listing, const char* name, uint8_t type);

}  // namespace hostfs
