// The look-ahead. A listing that the walk makes or takes tells which
// directories it will enter next: its subdirectories, in name order, each
// before the next one's. Those wait here as nodes keyed by their place in
// that order (the key of the listing's root, then an entry index a level),
// and the workers read the nearest ones first: the names with one reading,
// then the statuses in chunks, so that one large directory keeps every worker
// busy too, which a network file system, where each status is a round trip,
// needs most. The window bounds what is read and not yet taken, in count and
// in bytes, so memory stays flat however large the tree.
//
// Nothing read ahead is trusted on its own: the walk opens the directory
// afresh as it always does and takes what was read only where it is the same
// directory (device, inode) with the same change and modification times, so
// that a name made or removed since, by this run or another program, sends
// the walk to read it again itself. The times alone prove it only where this
// machine's clock stamps the changes and the directory was last changed well
// before it was read (a change within the stamps' resolution may leave them
// as they were); elsewhere the walk reads the names again and compares them
// (a digest of them). What the walk passes by (a subdirectory it does not
// enter, or enters out of order) is dropped when it takes a later one of the
// same root.
//
// A worker opens directories by path and only reads: names and statuses go
// into memory and are checked before use. A run's temporary file among the
// names leaves the directory to the walk, which alone may judge whose it is.
#include "platform/host/look_ahead.h"

#include "platform/host/fs_kinds.h"

#include <pthread.h>
#include <string.h>
#include <sys/vfs.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hostfs {
namespace {

// Statuses one thread reads in a turn: small enough that a directory of a few
// hundred entries spreads over the workers, large enough that the lock is
// rarely asked.
constexpr size_t kStatChunk = 128;
// Directories read ahead and not yet taken, and their bytes.
constexpr size_t kWindow = 64;
constexpr size_t kWindowBytes = (size_t)8 << 20;
// Directories that may wait to be read: a directory with more subdirectories
// has the rest read by the walk.
constexpr size_t kMostWaiting = 16384;

using Key = std::vector<uint32_t>;

// The walk goes down its two trees together, a pair at a time: what waits is
// read in the order of the places below the roots, the roots alike.
Key WaitingKey(const Key& key) {
  Key waiting(key.begin() + 1, key.end());
  waiting.push_back(key[0]);
  return waiting;
}

// A directory's statuses, read in chunks by whichever threads are free.
struct StatWork {
  Listing* listing = nullptr;
  size_t next = 0;  // the first entry that no thread took yet
  size_t left = 0;  // chunks not yet ended, taken or not
};

enum class NodeState : uint8_t { kWaiting, kReading, kStatting, kReady, kFailed };

struct Node {
  std::string path;      // as the walk will ask for it
  std::string relative;  // below its root
  Key key;
  NodeState state = NodeState::kWaiting;
  bool dropped = false;  // to be released when its work ends
  bool awaited = false;  // the walk waits for it and releases it
  // Its change time tells whether it changed since it was read (see ReadNode).
  bool timesTell = false;
  Listing listing{};
  StatWork work;
};

// A directory that the walk read itself, and the nodes below it: they are
// opened from its descriptor through directories only, never through a link
// that someone put on the way since.
struct Root {
  int fd;
  size_t nodes;
};
// Roots kept open at once; a directory read with more open adds none.
constexpr size_t kMostRoots = 32;

struct Ahead {
  std::mutex lock;
  std::condition_variable work;  // for the workers
  std::condition_variable done;  // for the walk
  std::vector<std::thread> threads;
  size_t started = 0;
  bool stopping = false;
  bool active = false;  // within a walk that reads ahead
  bool descends = false;
  uint32_t lastRoot = 0;
  // The walk's own directory, whose statuses it waits for.
  StatWork* urgent = nullptr;
  // Nodes not dropped: all of them, those waiting (by WaitingKey), by path.
  std::map<Key, Node*> order;
  std::map<Key, Node*> waiting;
  std::unordered_map<std::string, Node*> byPath;
  std::vector<Node*> statting;  // dropped ones too, until their chunks end
  // Not dropped, read or being read, not yet taken: at most the window.
  std::vector<Node*> begun;
  size_t heldBytes = 0;
  size_t busy = 0;  // being read or statted, dropped ones too
  bool walkWaits = false;
  size_t taken = 0;  // directories the walk took as read ahead
  std::map<uint32_t, Root> roots;  // by the first number of their nodes' keys
};

Ahead* ahead = nullptr;

void WakeWalk(Ahead* a) {
  if (a->walkWaits) a->done.notify_one();
}

// Wakes a worker for each of `tasks` new ones, as far as there are workers:
// waking them all for one task only has the rest go back to sleep.
void Wake(Ahead* a, size_t tasks) {
  if (tasks >= a->threads.size()) {
    a->work.notify_all();
    return;
  }
  for (size_t i = 0; i < tasks; ++i) a->work.notify_one();
}

// ---- Work on one directory, outside the lock.

void StatEntries(Listing* listing, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    ListedEntry& entry = listing->entries[i];
    // A directory's or a link's status is not kept; the walk reads it.
    if (entry.type != DT_REG && entry.type != DT_UNKNOWN) continue;
    EntryStatus status;
    if (StatListedEntry(listing, &entry, EntryName(*listing, entry), &status) == 0 && entry.type == DT_UNKNOWN &&
        !status.isLink && (status.attrib & kAttrDirectory) != 0)
      entry.seenDirectory = true;
  }
}

// Time enough for the coarsest stamps of the kinds that stamp by this
// machine's clock (whole seconds), and a second more.
constexpr time_t kStampMargin = 2;

bool ReadNode(Node* node, int rootFd) {
  struct timespec before;
  clock_gettime(CLOCK_REALTIME_COARSE, &before);
  const int fd = OpenBeneath(rootFd, node->relative, O_RDONLY);
  if (fd < 0) return false;
  struct stat self;
  struct statfs kind;
  if (fstat(fd, &self) != 0 || !ListOpenDirectory(fd, node->path.c_str(), self, true, &node->listing)) {
    close(fd);
    return false;
  }
  // Where changes are stamped by this clock, one made after `before` leaves
  // a change time past it: a directory last changed well before then shows
  // any change since by its time alone, whatever the stamps' resolution.
  node->timesTell = fstatfs(fd, &kind) == 0 && WaysOfKind((unsigned long)kind.f_type).stampsByLocalClock &&
                    self.st_ctim.tv_sec + kStampMargin <= before.tv_sec;
  return true;
}

size_t ChunksOf(size_t entries) { return (entries + kStatChunk - 1) / kStatChunk; }

bool TakeChunk(StatWork* work, size_t* first, size_t* end) {
  if (work->next >= work->listing->count) return false;
  *first = work->next;
  *end = std::min(work->listing->count, work->next + kStatChunk);
  work->next = *end;
  return true;
}

// ---- Under the lock.

std::string ChildPath(const Listing& listing, const char* name) {
  if (strcmp(listing.path, ".") == 0) return name;
  std::string path(listing.path, listing.pathLength);
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

bool HasSubdirectory(const Listing& listing) {
  for (size_t i = 0; i < listing.count; ++i) {
    const ListedEntry& entry = listing.entries[i];
    if (entry.state != kEntryGone && (entry.type == DT_DIR || entry.seenDirectory)) return true;
  }
  return false;
}

// The root of `key`, opened from `listing` when the key is a new root's.
Root* RootFor(Ahead* a, const Listing& listing, const Key& key) {
  auto found = a->roots.find(key[0]);
  if (found != a->roots.end()) return &found->second;
  if (key.size() > 1 || a->roots.size() >= kMostRoots || !HasSubdirectory(listing)) return nullptr;
  const int fd = fcntl(listing.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return &a->roots.emplace(key[0], Root{fd, 0}).first->second;
}

// `relative`: the listing's directory below its root ("" for the root).
void Queue(Ahead* a, const Listing& listing, const Key& key, const std::string& relative) {
  if (!a->descends) return;
  Root* root = RootFor(a, listing, key);
  if (root == nullptr) return;
  const size_t before = a->waiting.size();
  for (size_t i = 0; i < listing.count && a->waiting.size() < kMostWaiting; ++i) {
    const ListedEntry& entry = listing.entries[i];
    if (entry.state == kEntryGone || (entry.type != DT_DIR && !entry.seenDirectory)) continue;
    std::string path = ChildPath(listing, EntryName(listing, entry));
    Key childKey = key;
    childKey.push_back((uint32_t)i);
    if (a->byPath.count(path) != 0 || a->order.count(childKey) != 0) continue;
    Node* node = new Node;
    node->path = std::move(path);
    const char* name = EntryName(listing, entry);
    node->relative = relative.empty() ? std::string(name) : relative + "/" + name;
    ++root->nodes;
    node->key = key;
    node->key.push_back((uint32_t)i);
    a->order[node->key] = node;
    a->waiting[WaitingKey(node->key)] = node;
    a->byPath[node->path] = node;
  }
  if (root->nodes == 0) {
    // Every subdirectory waits already, or there is no room: nothing holds it.
    close(root->fd);
    a->roots.erase(key[0]);
  }
  Wake(a, a->waiting.size() - before);
}

void Forget(Ahead* a, Node* node) {
  auto begun = std::find(a->begun.begin(), a->begun.end(), node);
  if (begun != a->begun.end()) a->begun.erase(begun);
  a->order.erase(node->key);
  if (node->state == NodeState::kWaiting) a->waiting.erase(WaitingKey(node->key));
  auto found = a->byPath.find(node->path);
  if (found != a->byPath.end() && found->second == node) a->byPath.erase(found);
}

// The one end of every node, its listing and its root's hold with it.
void Delete(Ahead* a, Node* node) {
  ReleaseListing(&node->listing);
  auto root = a->roots.find(node->key[0]);
  if (root != a->roots.end() && --root->second.nodes == 0) {
    close(root->second.fd);
    a->roots.erase(root);
  }
  delete node;
}

void EndStatting(Ahead* a, Node* node) {
  a->statting.erase(std::find(a->statting.begin(), a->statting.end(), node));
  --a->busy;
  if (node->dropped) {
    Delete(a, node);
  } else {
    node->state = NodeState::kReady;
    a->heldBytes += node->listing.bytes;
    Queue(a, node->listing, node->key, node->relative);
  }
  WakeWalk(a);
}

// Lets `node` go: now, or when the work on it ends.
void Drop(Ahead* a, Node* node) {
  Forget(a, node);
  switch (node->state) {
    case NodeState::kWaiting:
      Delete(a, node);
      return;
    case NodeState::kReady:
      a->heldBytes -= node->listing.bytes;
      Delete(a, node);
      break;
    case NodeState::kReading:
      node->dropped = true;
      break;
    case NodeState::kStatting: {
      node->dropped = true;
      StatWork& work = node->work;
      work.left -= ChunksOf(work.listing->count - work.next);
      work.next = work.listing->count;
      if (work.left == 0) EndStatting(a, node);
      break;
    }
    case NodeState::kFailed:
      Delete(a, node);
      return;
  }
  a->work.notify_one();  // room in the window
}

void DropAll(Ahead* a) {
  while (!a->order.empty()) Drop(a, a->order.begin()->second);
}

// What the walk passed by in the tree of `key`, which it has just reached.
void DropBefore(Ahead* a, const Key& key) {
  const Key root(key.begin(), key.begin() + 1);
  for (auto at = a->order.lower_bound(root); at != a->order.end() && at->first < key;) {
    Node* node = at->second;
    ++at;
    Drop(a, node);
  }
}

// What was queued below `key`: the subdirectories of a reading that the walk
// replaces with its own.
void DropBelow(Ahead* a, const Key& key) {
  for (auto at = a->order.upper_bound(key);
       at != a->order.end() && at->first.size() > key.size() && std::equal(key.begin(), key.end(), at->first.begin());) {
    Node* node = at->second;
    ++at;
    Drop(a, node);
  }
}

void AfterReading(Ahead* a, Node* node, bool read) {
  if (node->dropped) {
    --a->busy;
    Delete(a, node);
    WakeWalk(a);
    a->work.notify_one();
    return;
  }
  if (!read) {
    --a->busy;
    node->state = NodeState::kFailed;
    if (node->awaited) {
      WakeWalk(a);
    } else {
      Forget(a, node);
      Delete(a, node);
    }
    a->work.notify_one();
    return;
  }
  node->state = NodeState::kStatting;
  node->work = {&node->listing, 0, ChunksOf(node->listing.count)};
  a->statting.push_back(node);
  // This worker takes the first chunk itself.
  if (node->work.left > 1) Wake(a, node->work.left - 1);
  if (node->work.left == 0) EndStatting(a, node);
  WakeWalk(a);
}

// One turn of a worker's work, the lock held: false when there is none.
bool WorkOnce(Ahead* a, std::unique_lock<std::mutex>& hold) {
  size_t first, end;
  if (a->urgent != nullptr && TakeChunk(a->urgent, &first, &end)) {
    StatWork* work = a->urgent;
    hold.unlock();
    StatEntries(work->listing, first, end);
    hold.lock();
    if (--work->left == 0) WakeWalk(a);
    return true;
  }
  for (Node* node : a->statting) {
    if (!TakeChunk(&node->work, &first, &end)) continue;
    hold.unlock();
    StatEntries(node->work.listing, first, end);
    hold.lock();
    if (--node->work.left == 0) EndStatting(a, node);
    return true;
  }
  if (!a->active || a->waiting.empty() || a->begun.size() >= kWindow || a->heldBytes >= kWindowBytes) return false;
  Node* node = a->waiting.begin()->second;
  a->waiting.erase(a->waiting.begin());
  node->state = NodeState::kReading;
  a->begun.push_back(node);
  ++a->busy;
  const int rootFd = a->roots.find(node->key[0])->second.fd;  // held by the node
  hold.unlock();
  const bool read = ReadNode(node, rootFd);
  hold.lock();
  AfterReading(a, node, read);
  return true;
}

void Work(Ahead* a) {
  std::unique_lock<std::mutex> hold(a->lock);
  ++a->started;
  a->done.notify_all();
  while (!a->stopping)
    if (!WorkOnce(a, hold)) a->work.wait(hold);
}

void StopAhead() {
  if (ahead == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ahead->lock);
    ahead->active = false;
    DropAll(ahead);
  }
  StopWorkers(ahead);
  delete ahead;
  ahead = nullptr;
}

struct AheadStopper {
  ~AheadStopper() { StopAhead(); }
} aheadStopper;

// A forked process has none of the threads: it reads nothing ahead.
void ForgetAheadInChild() { ahead = nullptr; }

Ahead* RunningAhead() {
  if (ahead != nullptr) return ahead;
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, ForgetAheadInChild) == 0;
  if (!forkHandled) return nullptr;
  Ahead* a = new Ahead;
  if (!StartWorkers(a, CopyJobs(), Work)) {
    delete a;
    return nullptr;
  }
  ahead = a;
  return a;
}

bool SameDirectoryUnchanged(const struct stat& was, const struct stat& now) {
  return was.st_dev == now.st_dev && was.st_ino == now.st_ino && was.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         was.st_mtim.tv_nsec == now.st_mtim.tv_nsec && was.st_ctim.tv_sec == now.st_ctim.tv_sec &&
         was.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

// The statuses of the walk's own listing, read by the workers and the walk.
void StatTogether(Ahead* a, std::unique_lock<std::mutex>& hold, Listing* listing) {
  StatWork work{listing, 0, ChunksOf(listing->count)};
  if (work.left == 0) return;
  a->urgent = &work;
  Wake(a, work.left);
  size_t first, end;
  while (TakeChunk(&work, &first, &end)) {
    hold.unlock();
    StatEntries(listing, first, end);
    hold.lock();
    --work.left;
  }
  a->walkWaits = true;
  a->done.wait(hold, [&work] { return work.left == 0; });
  a->walkWaits = false;
  a->urgent = nullptr;
}

// Waits for `node`, reading its statuses with the workers.
void AwaitNode(Ahead* a, std::unique_lock<std::mutex>& hold, Node* node) {
  node->awaited = true;
  while (node->state == NodeState::kReading || node->state == NodeState::kStatting) {
    size_t first, end;
    if (node->state == NodeState::kStatting && TakeChunk(&node->work, &first, &end)) {
      hold.unlock();
      StatEntries(node->work.listing, first, end);
      hold.lock();
      if (--node->work.left == 0) EndStatting(a, node);
      continue;
    }
    a->walkWaits = true;
    a->done.wait(hold);
    a->walkWaits = false;
  }
}

}  // namespace

void BeginLookAhead(bool descends) {
  Ahead* a = CopyJobs() > 1 ? RunningAhead() : nullptr;
  if (a == nullptr) return;
  std::lock_guard<std::mutex> hold(a->lock);
  DropAll(a);
  a->active = true;
  a->descends = descends;
  a->taken = 0;
}

void EndLookAhead() {
  if (ahead == nullptr) return;
  std::unique_lock<std::mutex> hold(ahead->lock);
  ahead->active = false;
  DropAll(ahead);
  ahead->walkWaits = true;
  ahead->done.wait(hold, [] { return ahead->busy == 0; });
  ahead->walkWaits = false;
}

void SettleLookAhead() {
  if (ahead == nullptr) return;
  std::unique_lock<std::mutex> hold(ahead->lock);
  ahead->walkWaits = true;
  ahead->done.wait(hold, [] {
    return ahead->busy == 0 && (ahead->waiting.empty() || ahead->begun.size() >= kWindow ||
                                ahead->heldBytes >= kWindowBytes);
  });
  ahead->walkWaits = false;
}

size_t DirectoriesTakenAhead() { return ahead != nullptr ? ahead->taken : 0; }

void DropLookAhead() {
  if (ahead == nullptr) return;
  std::lock_guard<std::mutex> hold(ahead->lock);
  DropAll(ahead);
}

void ForgetLookAheadOf(dev_t device, ino_t inode) {
  if (ahead == nullptr) return;
  std::lock_guard<std::mutex> hold(ahead->lock);
  for (size_t i = ahead->begun.size(); i-- > 0;) {
    Node* node = ahead->begun[i];
    const bool read = node->state == NodeState::kStatting || node->state == NodeState::kReady;
    if (read && node->listing.device == device && node->listing.inode == inode) Drop(ahead, node);
  }
}

int ListAhead(const char* path, Listing* listing) {
  Ahead* a = ahead;
  if (a == nullptr || !a->active) return OpenListing(path, listing);
  int fd;
  struct stat self;
  const int error = OpenListedDirectory(path, &fd, &self);
  std::unique_lock<std::mutex> hold(a->lock);
  auto found = a->byPath.find(path);
  Node* node = found != a->byPath.end() ? found->second : nullptr;
  Key key;
  std::string relative;
  bool namesRead = false;  // the descriptor read to its end, for the comparison
  if (node != nullptr) {
    AwaitNode(a, hold, node);
    key = node->key;
    relative = node->relative;
    DropBefore(a, key);
    Forget(a, node);
    if (node->state == NodeState::kReady) {
      a->heldBytes -= node->listing.bytes;
      a->work.notify_one();
      bool same = error == 0 && SameDirectoryUnchanged(node->listing.self, self);
      if (same && !node->timesTell) {
        NameDigest names;
        namesRead = true;
        same = DigestOfNames(fd, &names) && names == node->listing.digest;
      }
      if (same) {
        *listing = node->listing;
        close(listing->fd);
        listing->fd = fd;
        listing->self = self;
        node->listing = {};
        Delete(a, node);
        ++a->taken;
        return 0;
      }
    }
    Delete(a, node);
    // Read again here, it queues its own subdirectories.
    DropBelow(a, key);
  }
  if (error != 0) return error;
  if ((namesRead && lseek(fd, 0, SEEK_SET) != 0) || !ListOpenDirectory(fd, path, self, false, listing)) {
    const int failed = DosErrorOf(errno);
    close(fd);
    return failed;
  }
  StatTogether(a, hold, listing);
  // A directory read here roots a tree of its own, unless it was one waited
  // for whose root is still open.
  if (key.empty() || a->roots.count(key[0]) == 0) {
    key = {++a->lastRoot};
    relative.clear();
  }
  Queue(a, *listing, key, relative);
  return 0;
}

}  // namespace hostfs
