// Copies and deletions that run apart from the walk, on worker threads. A
// worker makes a new file as the sequential copy makes it (HostOpenFile,
// HostCreateTempFile unnamed, HostCopyData, HostSetFileStamp,
// FinishThroughHandles and the link of PlaceUnnamedTemp), with the same
// calls in the same order, but on descriptors of its own and with nothing of
// the services' state: listings, handles, temporary files and what is known
// of file systems stay on the walk's thread. StartCopy, StartReplacement and
// StartDeletion read there what a worker needs, and refuse anything but the
// plain case; EndCopy writes the result in there. A worker that meets
// anything else leaves the job undone with nothing changed: a new file has
// no name until the last call, which never replaces one; a replacement's
// file takes a temporary name, proof of its run, and then the target's by
// one rename, as the sequential ReplaceFile does where the file system
// renames in one step, only while the target is still the file found at the
// start; a deletion unlinks only that file.
//
// Copies into one directory go to one worker in chunks: creates in a
// directory wait for its lock, so workers on one directory would wait for
// each other, while the walk runs on ahead.
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/fs_kinds.h"
#include "platform/host/host.h"
#include "platform/host/plain_files.h"

namespace hostfs {
namespace {

// Consecutive copies into one directory that one worker takes in turn.
constexpr size_t kChunkLength = 16;
// The most that one call asks the kernel to move; it moves what it can. A
// stop request waits for one such step at most.
constexpr size_t kKernelStep = (size_t)1 << 26;
// A worker's buffer, for a copy that the kernel will not make.
constexpr size_t kWorkerBufferSize = (size_t)1 << 16;
constexpr size_t kNoSlot = (size_t)-1;

enum class Outcome : uint8_t {
  kWaiting,
  kDone,  // placed, or deleted
  kUndone,
  kNoUnnamedFiles,    // the target's file system makes no unnamed files
  kDirectoryRefused,  // the target's directory refused the file
};

enum class JobKind : uint8_t { kNewCopy, kReplacement, kDeletion };

struct Job {
  bool used = false;  // from StartCopy to EndCopy
  int ticket = -1;
  JobKind kind = JobKind::kNewCopy;
  std::string sourceDirectory, sourceName;
  std::string targetDirectory, targetName;
  std::string target;  // the host path that the listings know
  dev_t sourceDevice = 0, targetDevice = 0;
  ino_t sourceDirectoryInode = 0, targetDirectoryInode = 0;
  ino_t targetInode = 0;  // a replacement's or deletion's target as the walk found it
  bool listsNames = false;  // the source's file system keeps extended attributes
  bool asRoot = false;
  Outcome outcome = Outcome::kWaiting;  // written by the worker, under the pool's lock
};

// Jobs in consecutive slots, taken by one worker in turn. The walk adds to
// the newest batch while it is open, whether a worker has it already or not.
// Batches live in a ring as long as the jobs': the batch of a slot's job has
// ended before that slot takes a new job. Nothing that a worker does outside
// a job allocates, so that a fork meets no allocator's lock held.
struct Batch {
  size_t first;
  size_t count;
  size_t taken;
};

struct Pool {
  std::mutex lock;
  std::condition_variable work;  // for the workers: a batch waits, or the end
  std::condition_variable done;  // for the walk: the job it waits for ended
  Batch batches[kStartedCopyCapacity];
  size_t madeBatches = 0;   // counts of batches, whose slot is the count modulo the capacity
  size_t takenBatches = 0;  // those a worker took; the rest wait
  Batch* open = nullptr;    // the batch that the next job may join
  bool stopping = false;
  size_t awaited = kNoSlot;
  size_t started = 0;  // workers in their loop
  std::vector<std::thread> threads;
  Job jobs[kStartedCopyCapacity];
};

Pool* pool = nullptr;
// A pool inherited by a forked process, whose threads are not there: never
// touched again, never freed (its lock may be held).
Pool* inherited = nullptr;

int copyJobs = 0;  // 0 until read
int nextTicket = 0;
// What a worker found, so that the copies to come go the sequential way at
// once: a device whose file system makes no unnamed files, and the directory
// that refused one last in this walk (a copy at once lends it write bits).
std::vector<dev_t> devicesWithoutUnnamedFiles;
std::string refusedDirectory;
// Devices whose rename over a name is known to be one step, or not (fs_kinds.h).
std::vector<std::pair<dev_t, bool>> renameWays;

// ---- The worker's side: system calls on its own descriptors only.

// A directory that the walk listed, by its identity.
struct HeldDirectory {
  int fd = -1;
  bool tried = false;
  dev_t device = 0;
  ino_t inode = 0;
};

void Release(HeldDirectory* held) {
  if (held->fd >= 0) close(held->fd);
  held->fd = -1;
  held->tried = false;
}

// The directory `path`, which must still be the one that the walk listed.
int DirectoryFor(HeldDirectory* held, const std::string& path, dev_t device, ino_t inode) {
  if (held->tried && held->device == device && held->inode == inode) return held->fd;
  Release(held);
  held->tried = true;
  held->device = device;
  held->inode = inode;
  held->fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat info;
  if (held->fd >= 0 && (fstat(held->fd, &info) != 0 || info.st_dev != device || info.st_ino != inode)) {
    close(held->fd);
    held->fd = -1;
  }
  return held->fd;
}

// Moves `size` bytes: the kernel where it will, else through the buffer.
bool MoveData(int from, int to, off_t size, std::vector<char>* buffer) {
  off_t moved = 0;
  bool byKernel = true;
  while (moved < size) {
    // A stop request leaves the copy undone between steps.
    if (HostStopRequested()) return false;
    const size_t left = (size_t)(size - moved);
    if (byKernel) {
      const ssize_t result = copy_file_range(from, nullptr, to, nullptr, left < kKernelStep ? left : kKernelStep, 0);
      if (result > 0) {
        moved += result;
      } else if (result == 0) {
        return false;  // shorter than when it was opened
      } else if (errno != EINTR) {
        byKernel = false;  // both positions stand after what it moved
      }
      continue;
    }
    if (buffer->empty()) buffer->resize(kWorkerBufferSize);
    const ssize_t got = read(from, buffer->data(), left < buffer->size() ? left : buffer->size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t written = 0; written < got;) {
      const ssize_t result = write(to, buffer->data() + written, (size_t)(got - written));
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) return false;  // a full disk among them
      written += result;
    }
    moved += got;
  }
  return true;
}

Outcome ErrorOutcome(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? Outcome::kDirectoryRefused : Outcome::kUndone;
}

// The data, stamp and attributes onto the unnamed file `to`.
Outcome Fill(const Job& job, int from, const struct stat& opened, int to, std::vector<char>* buffer) {
  if (!MoveData(from, to, opened.st_size, buffer)) return Outcome::kUndone;
  // The end test: a source that changed while it was read holds no one version.
  struct stat now;
  if (fstat(from, &now) != 0 || !SameVersion(now, opened)) return Outcome::kUndone;
  const struct timespec times[2] = {{0, UTIME_OMIT}, opened.st_mtim};
  if (futimens(to, times) != 0) return Outcome::kUndone;
  // Attributes to carry, or stored bits: the sequential copy goes by the paths.
  bool listed = true;
  if (job.listsNames && (HasUserAttributes(from, &listed) || !listed)) return Outcome::kUndone;
  const mode_t mode = CopiedMode(opened);
  if (job.asRoot && fchown(to, opened.st_uid, opened.st_gid) != 0) {
    if (!CannotStore(errno)) return Outcome::kUndone;
    // The file system keeps no owners or modes.
  } else if (fchmod(to, mode) != 0 && !CannotStore(errno)) {
    return Outcome::kUndone;
  }
  return Outcome::kDone;
}

// The unnamed file `to`, filled, takes the target's name, which must be free.
Outcome LinkNew(const Job& job, int to, int targetDirectory) {
  char self[32];
  DescriptorPath(to, self, sizeof self);
  if (linkat(AT_FDCWD, self, targetDirectory, job.targetName.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno == EEXIST ? Outcome::kUndone : ErrorOutcome(errno);
  return Outcome::kDone;
}

// Whether the target's name still holds the file that the walk found there:
// a plain file, the same one, no link.
bool StillFound(const Job& job, int targetDirectory) {
  struct stat info;
  return fstatat(targetDirectory, job.targetName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(info.st_mode) && info.st_dev == job.targetDevice && info.st_ino == job.targetInode;
}

// The unnamed file `to`, filled, in the target's place, as ReplaceFile puts
// it there: a temporary name first, closed (a close may report a failed
// write), then one rename over the target, which needs no write permission
// on the old version. Anything else leaves the old version as it was and
// nothing of the new one. Closes `to`.
Outcome PlaceReplacing(const Job& job, int to, int targetDirectory) {
  char self[32], temp[kTempNameLength + 1];
  DescriptorPath(to, self, sizeof self);
  const bool found = StillFound(job, targetDirectory);
  int linked = -1, linkError = EEXIST;
  for (int attempt = 0; found && attempt < 100; ++attempt) {
    TempName(temp);
    linked = linkat(AT_FDCWD, self, targetDirectory, temp, AT_SYMLINK_FOLLOW);
    if (linked == 0) break;
    linkError = errno;
    if (linkError != EEXIST) break;
  }
  if (close(to) != 0 && errno != EINTR) {
    if (linked == 0) unlinkat(targetDirectory, temp, 0);
    return Outcome::kUndone;
  }
  if (linked != 0) return found && linkError != EEXIST ? ErrorOutcome(linkError) : Outcome::kUndone;
  if (!StillFound(job, targetDirectory)) {
    unlinkat(targetDirectory, temp, 0);
    return Outcome::kUndone;
  }
  if (renameat(targetDirectory, temp, targetDirectory, job.targetName.c_str()) == 0) return Outcome::kDone;
  const int error = errno;
  unlinkat(targetDirectory, temp, 0);
  // A share that refuses to rename a file just closed is the sequential
  // path's to wait for.
  return error == EBUSY ? Outcome::kUndone : ErrorOutcome(error);
}

// The plain file that the walk found goes, as RemoveFile deletes it.
Outcome RunDeletion(const Job& job, HeldDirectory* targets) {
  const int directory = DirectoryFor(targets, job.targetDirectory, job.targetDevice, job.targetDirectoryInode);
  if (directory < 0) return Outcome::kUndone;
  if (workerOpenedSource != nullptr) workerOpenedSource(job.targetName.c_str());
  if (!StillFound(job, directory)) return Outcome::kUndone;
  if (unlinkat(directory, job.targetName.c_str(), 0) == 0) return Outcome::kDone;
  return ErrorOutcome(errno);
}

Outcome RunJob(const Job& job, HeldDirectory* sources, HeldDirectory* targets, std::vector<char>* buffer) {
  // After a stop request no job begins.
  if (HostStopRequested()) return Outcome::kUndone;
  if (job.kind == JobKind::kDeletion) return RunDeletion(job, targets);
  const int sourceDirectory =
      DirectoryFor(sources, job.sourceDirectory, job.sourceDevice, job.sourceDirectoryInode);
  const int targetDirectory =
      DirectoryFor(targets, job.targetDirectory, job.targetDevice, job.targetDirectoryInode);
  if (sourceDirectory < 0 || targetDirectory < 0) return Outcome::kUndone;
  const int from = openat(sourceDirectory, job.sourceName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (from < 0) return Outcome::kUndone;
  Outcome outcome = Outcome::kUndone;
  struct stat opened;
  if (fstat(from, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == job.sourceDevice &&
      fcntl(from, F_SETFL, O_RDONLY) == 0) {
    if (workerOpenedSource != nullptr) workerOpenedSource(job.sourceName.c_str());
    // Made with the source's bits, but readable, as HostCreateTempFile makes it.
    const int to =
        openat(targetDirectory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, TempModeFor(opened.st_mode & 07777));
    if (to >= 0 && job.kind == JobKind::kReplacement) {
      outcome = Fill(job, from, opened, to, buffer);
      if (outcome == Outcome::kDone)
        outcome = PlaceReplacing(job, to, targetDirectory);
      else
        close(to);
    } else if (to >= 0) {
      outcome = Fill(job, from, opened, to, buffer);
      if (outcome == Outcome::kDone) outcome = LinkNew(job, to, targetDirectory);
      struct stat made;
      const bool known = outcome == Outcome::kDone && fstat(to, &made) == 0;
      // A close that reports a failed write takes the name back: the copy
      // is then left undone, nothing of it on the disk.
      if (close(to) != 0 && errno != EINTR && outcome == Outcome::kDone) {
        struct stat named;
        if (known && fstatat(targetDirectory, job.targetName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == made.st_dev && named.st_ino == made.st_ino)
          unlinkat(targetDirectory, job.targetName.c_str(), 0);
        outcome = Outcome::kUndone;
      }
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      outcome = Outcome::kNoUnnamedFiles;
    } else {
      outcome = ErrorOutcome(errno);
    }
  }
  close(from);
  return outcome;
}

void Work(Pool* shared) {
  HeldDirectory sources, targets;
  std::vector<char> buffer;
  std::unique_lock<std::mutex> hold(shared->lock);
  ++shared->started;
  shared->done.notify_all();
  for (;;) {
    shared->work.wait(hold, [shared] { return shared->stopping || shared->takenBatches < shared->madeBatches; });
    if (shared->stopping) break;
    Batch* batch = &shared->batches[shared->takenBatches++ % kStartedCopyCapacity];
    while (!shared->stopping && batch->taken < batch->count) {
      const size_t slot = (batch->first + batch->taken++) % kStartedCopyCapacity;
      Job& job = shared->jobs[slot];
      hold.unlock();
      const Outcome outcome = RunJob(job, &sources, &targets, &buffer);
      hold.lock();
      job.outcome = outcome;
      if (shared->awaited == slot) shared->done.notify_one();
    }
    // The walk's next job into this directory begins a batch of its own.
    if (shared->open == batch) shared->open = nullptr;
    hold.unlock();
    // Descriptors stay bounded by the count of workers.
    Release(&sources);
    Release(&targets);
    hold.lock();
  }
}

// ---- The walk's side.

// In a forked process the pool's threads are not there.
void ForgetPoolInChild() {
  if (pool == nullptr) return;
  inherited = pool;
  pool = nullptr;
}

void StopPool() {
  if (pool == nullptr) return;
  StopWorkers(pool);
  delete pool;
  pool = nullptr;
}

// No thread is left running when the program returns from main.
struct PoolStopper {
  ~PoolStopper() { StopPool(); }
} poolStopper;

// The pool of this process, its workers started on first use; null when no
// thread could start.
Pool* RunningPool() {
  if (pool != nullptr) return pool;
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, ForgetPoolInChild) == 0;
  if (!forkHandled) return nullptr;
  pool = new Pool;
  if (!StartWorkers(pool, CopyJobs(), Work)) {
    delete pool;
    pool = nullptr;
  }
  return pool;
}

bool IdentityOf(const char* directory, dev_t* device, ino_t* inode) {
  if (walkHints.identityOf != nullptr && walkHints.identityOf(directory, device, inode)) return true;
  struct stat info;
  if (stat(directory, &info) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

// A file system whose kind is known and that keeps no DOS bits of its own.
bool PlainKind(dev_t device) {
  const FsKind kind = KnownKind(device);
  return kind == FsKind::kXattr || kind == FsKind::kNoXattr;
}

bool MakesUnnamedFiles(dev_t device) {
  for (dev_t without : devicesWithoutUnnamedFiles)
    if (without == device) return false;
  return true;
}

}  // namespace

// Test seam (plain_files.h); never set in a run.
void (*workerOpenedSource)(const char* name) = nullptr;

void ForgetCopyRefusals() { refusedDirectory.clear(); }

int CopyJobs() {
  if (copyJobs == 0) copyJobs = CopyJobsFrom(getenv("SYNMIR_JOBS"), sysconf(_SC_NPROCESSORS_ONLN));
  return copyJobs;
}

void SetCopyJobs(int jobs) {
  if (jobs < 1) jobs = 1;
  if (jobs > kMostCopyJobs) jobs = kMostCopyJobs;
  if (jobs != copyJobs) StopPool();
  copyJobs = jobs;
}

namespace {

// A path split for a job: its directory, its name and the directory's
// identity, on a file system of a plain kind.
struct JobPath {
  HostPath host;
  const char* name = nullptr;
  char directory[kPathCapacity];
  dev_t device = 0;
  ino_t directoryInode = 0;
  explicit JobPath(const char* dosPath) : host(dosPath) {}
  bool Split() {
    size_t length;
    if (!host.ok || !SplitHostPath(host.text, &length, &name)) return false;
    DirectoryOf(host.text, length, directory);
    return IdentityOf(directory, &device, &directoryInode) && PlainKind(device);
  }
};

// Whether a rename over a name on `device`, whose directory is `directory`,
// is one step of the file system itself; where it is not, ReplaceFile goes
// its careful way, which is the sequential path's alone.
bool RenamesInOneStep(dev_t device, const char* directory) {
  for (const auto& known : renameWays)
    if (known.first == device) return known.second;
  struct statfs fs;
  if (statfs(directory, &fs) != 0) return false;
  const bool whole = WaysOfKind((unsigned long)fs.f_type).renameReplacesWhole;
  renameWays.push_back({device, whole});
  return whole;
}

// The identity of the plain file `target` names, through the walk's listing
// of its directory; false for anything else (a link among them).
bool FoundFile(const JobPath& target, ino_t* inode) {
  AtPath at;
  struct stat info;
  if (walkHints.directoryOf == nullptr || !walkHints.directoryOf(target.host.text, &at) ||
      fstatat(at.fd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
      info.st_dev != target.device)
    return false;
  *inode = info.st_ino;
  return true;
}

// A directory of the user's own without its write bit: the walk lends it the
// bit for each change that it makes there itself, so a worker there could
// find it open for a moment and then shut, with its file named and neither
// placed nor taken away. Changes there are the walk's.
bool LentWriteBits(const JobPath& target) {
  // Root writes there without the bit: no change of its lends one.
  static const uid_t user = geteuid();
  if (user == 0) return false;
  AtPath at;
  struct stat info;
  const bool listed = walkHints.directoryOf != nullptr && walkHints.directoryOf(target.host.text, &at);
  if (listed ? fstat(at.fd, &info) != 0 : stat(target.directory, &info) != 0) return true;
  return info.st_uid == user && (info.st_mode & S_IWUSR) == 0;
}

// A free slot of the running pool for the next ticket, or null.
Job* FreeJob(Pool** running) {
  *running = RunningPool();
  if (*running == nullptr) return nullptr;
  Job& job = (*running)->jobs[(size_t)nextTicket % kStartedCopyCapacity];
  return job.used ? nullptr : &job;
}

// Fills in what every job has and hands it to the workers: its ticket.
int Queue(Pool* running, Job* job, JobKind kind, const JobPath& target) {
  const size_t slot = (size_t)nextTicket % kStartedCopyCapacity;
  // No worker reads the slot until it joins a batch.
  job->used = true;
  job->ticket = nextTicket;
  job->kind = kind;
  job->targetDirectory = target.directory;
  job->targetName = target.name;
  job->target = target.host.text;
  job->targetDevice = target.device;
  job->targetDirectoryInode = target.directoryInode;
  job->asRoot = FinishesAsRoot();
  job->outcome = Outcome::kWaiting;
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(running->lock);
    Batch* open = running->open;
    const Job* last = open != nullptr ? &running->jobs[(open->first + open->count - 1) % kStartedCopyCapacity] : nullptr;
    // A worker is woken for a batch that is full, or that the walk left
    // for another directory; a lone job that the walk soon waits for it
    // runs itself (EndCopy), sparing the hand-over.
    if (open != nullptr && open->count < kChunkLength && last->targetDevice == job->targetDevice &&
        last->targetDirectoryInode == job->targetDirectoryInode) {
      wake = ++open->count == kChunkLength;
    } else {
      wake = open != nullptr;
      running->open = &running->batches[running->madeBatches++ % kStartedCopyCapacity];
      *running->open = Batch{slot, 1, 0};
    }
  }
  if (wake) running->work.notify_one();
  const int ticket = nextTicket;
  nextTicket = nextTicket == INT_MAX ? 0 : nextTicket + 1;
  return ticket;
}

// A copy of `fromPath` into `toPath`, new or replacing the file found there.
int StartCopying(const char* fromPath, const char* toPath, JobKind kind) {
  if (CopyJobs() <= 1 || !UnnamedTempsLinkable()) return -1;
  JobPath from(fromPath), to(toPath);
  if (!from.Split() || !to.Split()) return -1;
  // A dot-file's hidden bit and a name's stored bits are the sequential copy's.
  if (IsDotHidden(from.name) || IsDotHidden(to.name)) return -1;
  if (refusedDirectory == to.directory || !MakesUnnamedFiles(to.device) || LentWriteBits(to)) return -1;
  ino_t targetInode = 0;
  if (kind == JobKind::kReplacement &&
      (!RenamesInOneStep(to.device, to.directory) || !FoundFile(to, &targetInode)))
    return -1;
  Pool* running;
  Job* job = FreeJob(&running);
  if (job == nullptr) return -1;
  // As the sequential copy does before it makes its temporary file.
  RemoveDeadTemps(to.directory, false);
  job->sourceDirectory = from.directory;
  job->sourceName = from.name;
  job->sourceDevice = from.device;
  job->sourceDirectoryInode = from.directoryInode;
  job->targetInode = targetInode;
  job->listsNames = KnownKind(from.device) == FsKind::kXattr;
  return Queue(running, job, kind, to);
}

}  // namespace

// The worker copies the file as it finds it when it opens it: `size` is the
// walk's.
int HostStartCopy(const char* fromPath, const char* toPath, FileSize) {
  return StartCopying(fromPath, toPath, JobKind::kNewCopy);
}

int HostStartReplacement(const char* fromPath, const char* toPath, FileSize) {
  return StartCopying(fromPath, toPath, JobKind::kReplacement);
}

int HostStartDeletion(const char* path) {
  if (CopyJobs() <= 1) return -1;
  JobPath target(path);
  if (!target.Split() || refusedDirectory == target.directory || LentWriteBits(target)) return -1;
  // A run's own temporary file is the sequential deletion's.
  ino_t inode;
  if (IsTempName(target.name) || FindOwnTemp(path) != nullptr || !FoundFile(target, &inode)) return -1;
  Pool* running;
  Job* job = FreeJob(&running);
  if (job == nullptr) return -1;
  job->targetInode = inode;
  return Queue(running, job, JobKind::kDeletion, target);
}

namespace {

// What the walk holds while it makes copies itself.
HeldDirectory walkSources, walkTargets;
std::vector<char> walkBuffer;

}  // namespace

int HostEndCopy(int ticket) {
  if (pool == nullptr || ticket < 0) return 0;
  const size_t slot = (size_t)ticket % kStartedCopyCapacity;
  Job& job = pool->jobs[slot];
  if (!job.used || job.ticket != ticket) return 0;
  Outcome outcome;
  {
    std::unique_lock<std::mutex> hold(pool->lock);
    // The oldest copy not ended: where no worker took its batch yet, that
    // batch is the next to take, and the walk, which would only wait, runs it.
    while (job.outcome == Outcome::kWaiting && pool->takenBatches < pool->madeBatches) {
      Batch* batch = &pool->batches[pool->takenBatches++ % kStartedCopyCapacity];
      while (batch->taken < batch->count) {
        Job& next = pool->jobs[(batch->first + batch->taken++) % kStartedCopyCapacity];
        hold.unlock();
        const Outcome made = RunJob(next, &walkSources, &walkTargets, &walkBuffer);
        hold.lock();
        next.outcome = made;
      }
      if (pool->open == batch) pool->open = nullptr;
      hold.unlock();
      Release(&walkSources);
      Release(&walkTargets);
      hold.lock();
    }
    pool->awaited = slot;
    pool->done.wait(hold, [&job] { return job.outcome != Outcome::kWaiting; });
    pool->awaited = kNoSlot;
    outcome = job.outcome;
  }
  job.used = false;
  switch (outcome) {
    case Outcome::kDone:
      if (job.kind == JobKind::kDeletion)
        NoteDone(job.target.c_str(), Change::kRemoved);
      else
        NoteDone(job.target.c_str(), Change::kMade, DT_REG);
      return 1;
    case Outcome::kNoUnnamedFiles:
      if (MakesUnnamedFiles(job.targetDevice)) devicesWithoutUnnamedFiles.push_back(job.targetDevice);
      return 0;
    case Outcome::kDirectoryRefused:
      refusedDirectory = job.targetDirectory;
      return 0;
    default:
      return 0;
  }
}

}  // namespace hostfs

void ReadCopyJobs(char** environment) {
  static const char kName[] = "SYNMIR_JOBS=";
  const char* value = nullptr;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry)
    if (strncmp(*entry, kName, sizeof kName - 1) == 0) value = *entry + sizeof kName - 1;
  hostfs::SetCopyJobs(CopyJobsFrom(value, sysconf(_SC_NPROCESSORS_ONLN)));
}
