// Copies that run apart from the walk on Windows, on worker threads. A
// worker makes a new file as the sequential copy makes it (the source opened
// for reading and shared, a temporary file beside the target made anew and
// marked for deletion, the data, the end test, the stamp, the source's
// attributes, read-only last, and a rename that never replaces a name), but
// all of it on the open temporary file, which stays marked from the call
// after its making to the call before the rename (a run killed in between
// leaves none), on system handles of its own, and with nothing of the
// services' state: the handle table, the bits given to temporary files and
// the failure reason stay on the walk's thread, where StartCopy also names
// the temporary file. Anything but the plain case leaves the copy undone
// with nothing on the disk, and the engine copies it at once.
#include <limits.h>
#include <wchar.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/shared/worker_threads.h"
#include "platform/windows/windows_files.h"

namespace {

using namespace winfs;

constexpr size_t kWorkerBufferSize = (size_t)1 << 16;
// SYNMIR_JOBS as on Linux: the walk and its workers together.

enum class Outcome : uint8_t { kWaiting, kPlaced, kUndone };

struct Job {
  bool used = false;  // from StartCopy to EndCopy
  int ticket = -1;
  std::wstring source, temp;
  std::wstring kernelTarget;  // the target's full path as the kernel takes it
  Outcome outcome = Outcome::kWaiting;  // written under the pool's lock
};

// The jobs in a ring, taken in the order started.
struct Pool {
  std::mutex lock;
  std::condition_variable work;  // for the workers: a job waits, or the end
  std::condition_variable done;  // for the walk: the job it waits for ended
  size_t nextToTake = 0;         // the slot of the oldest job no one took
  size_t waiting = 0;            // jobs that no one took yet
  bool stopping = false;
  size_t started = 0;  // workers in their loop
  std::vector<std::thread> threads;
  Job jobs[kStartedCopyCapacity];
};

Pool* pool = nullptr;
int copyJobs = 0;  // 0 until read
int nextTicket = 0;

// ---- The worker's side: system calls on its own handles only.

bool SameVersion(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

// The data, to the size that the source had when it was opened; a stop
// request leaves the copy undone between blocks.
bool MoveData(HANDLE from, HANDLE to, uint64_t size, std::vector<char>* buffer) {
  if (buffer->empty()) buffer->resize(kWorkerBufferSize);
  for (uint64_t moved = 0; moved < size;) {
    if (StopRequested()) return false;
    const uint64_t left = size - moved;
    DWORD read = 0;
    if (!ReadFile(from, buffer->data(), (DWORD)(left < buffer->size() ? left : buffer->size()), &read, nullptr) ||
        read == 0)
      return false;  // shorter than when it was opened, or unreadable
    DWORD written = 0;
    if (!WriteFile(to, buffer->data(), read, &written, nullptr) || written != read) return false;  // a full disk
    moved += read;
  }
  return true;
}

// Everything up to the attributes, on the open files.
bool Fill(HANDLE from, const BY_HANDLE_FILE_INFORMATION& opened, HANDLE to, std::vector<char>* buffer) {
  const uint64_t size = ((uint64_t)opened.nFileSizeHigh << 32) | opened.nFileSizeLow;
  if (!MoveData(from, to, size, buffer)) return false;
  // The end test: a source that changed while it was read holds no one version.
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(from, &now) || !SameVersion(now, opened)) return false;
  FILETIME lastWrite = opened.ftLastWriteTime;
  return SetFileTime(to, nullptr, nullptr, &lastWrite) != 0;
}

bool SetBitsOn(HANDLE file, DWORD bits) {
  FILE_BASIC_INFO basic = {};  // zero times: left as they are
  basic.FileAttributes = bits;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool MarkForDeletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition = {marked ? (BOOLEAN)TRUE : (BOOLEAN)FALSE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The source's attributes as FinishCopy gives them, on the open temporary
// file: hidden and system before read-only, as SetBitsInOrder sets them.
bool GiveAttributes(const Job& job, HANDLE to) {
  EntryInfo source;
  BY_HANDLE_FILE_INFORMATION made;
  if (!InfoAt(job.source.c_str(), &source) || !GetFileInformationByHandle(to, &made)) return false;
  DWORD bits = (made.dwFileAttributes & kKeptBits) | (source.attributes & kSettableBits);
  if (bits == 0) bits = FILE_ATTRIBUTE_NORMAL;
  constexpr DWORD kStored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((bits & FILE_ATTRIBUTE_READONLY) && (bits & kStored) &&
      !SetBitsOn(to, bits & ~FILE_ATTRIBUTE_READONLY))
    return false;
  return SetBitsOn(to, bits);
}

// The open file's new name, `target` as the kernel spells it; a name there
// keeps its place.
bool RenameOpenFile(HANDLE file, const std::wstring& target) {
  std::vector<char> room(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = (DWORD)(target.size() * sizeof(wchar_t));
  wmemcpy(rename->FileName, target.c_str(), target.size());
  return SetFileInformationByHandle(file, FileRenameInfo, rename, (DWORD)room.size()) != 0;
}

// The copy is made on its open temporary file, marked for deletion until
// the call before the rename; a file that cannot be marked is deleted by
// name on a failure.
Outcome RunJob(const Job& job, std::vector<char>* buffer) {
  // After a stop request no copy begins.
  if (StopRequested()) return Outcome::kUndone;
  HANDLE from = CreateFileW(job.source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return Outcome::kUndone;
  BY_HANDLE_FILE_INFORMATION opened;
  if (GetFileType(from) != FILE_TYPE_DISK || !GetFileInformationByHandle(from, &opened) ||
      (opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(from);
    return Outcome::kUndone;
  }
  HANDLE to = CreateFileW(job.temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    CloseHandle(from);
    return Outcome::kUndone;
  }
  const bool marked = MarkForDeletion(to, true);
  const bool filled = Fill(from, opened, to, buffer);
  CloseHandle(from);
  if (filled && GiveAttributes(job, to) && (!marked || MarkForDeletion(to, false))) {
    if (RenameOpenFile(to, job.kernelTarget)) {
      CloseHandle(to);
      return Outcome::kPlaced;
    }
    // A name made meanwhile, or any other refusal: the file goes again. A
    // read-only one takes no mark.
    SetBitsOn(to, FILE_ATTRIBUTE_NORMAL);
    if (!marked || !MarkForDeletion(to, true)) {
      CloseHandle(to);
      DeleteFileW(job.temp.c_str());
      return Outcome::kUndone;
    }
  }
  CloseHandle(to);  // marked, it goes with its handle
  if (!marked) {
    SetFileAttributesW(job.temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(job.temp.c_str());
  }
  return Outcome::kUndone;
}

void Work(Pool* shared) {
  std::vector<char> buffer;
  std::unique_lock<std::mutex> hold(shared->lock);
  ++shared->started;
  shared->done.notify_all();
  for (;;) {
    shared->work.wait(hold, [shared] { return shared->stopping || shared->waiting > 0; });
    if (shared->stopping) break;
    Job& job = shared->jobs[shared->nextToTake];
    shared->nextToTake = (shared->nextToTake + 1) % kStartedCopyCapacity;
    --shared->waiting;
    hold.unlock();
    const Outcome outcome = RunJob(job, &buffer);
    hold.lock();
    job.outcome = outcome;
    shared->done.notify_all();
  }
}

// ---- The walk's side.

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

// The pool, its workers started on first use; null when no thread could start.
Pool* RunningPool() {
  if (pool != nullptr) return pool;
  pool = new Pool;
  if (!StartWorkers(pool, CopyJobs(), Work)) {
    delete pool;
    pool = nullptr;
  }
  return pool;
}

std::vector<char> walkBuffer;

// The full path of `wide` as the kernel's calls take it: "\??\C:\x",
// "\??\UNC\server\share\x".
bool KernelPath(const wchar_t* wide, std::wstring* kernel) {
  wchar_t full[kWidePathCapacity];
  const DWORD length = GetFullPathNameW(wide, (DWORD)kWidePathCapacity, full, nullptr);
  if (length == 0 || length >= kWidePathCapacity) return false;
  std::wstring text = full;
  if (text.compare(0, 4, L"\\\\?\\") == 0 || text.compare(0, 4, L"\\\\.\\") == 0)
    text.erase(0, 4);
  else if (text.compare(0, 2, L"\\\\") == 0)
    text.replace(0, 2, L"UNC\\");
  *kernel = L"\\??\\" + text;
  return true;
}

}  // namespace

namespace winfs {

int CopyJobs() {
  if (copyJobs == 0) {
    char value[32];
    const DWORD length = GetEnvironmentVariableA("SYNMIR_JOBS", value, sizeof value);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    copyJobs = CopyJobsFrom(length > 0 && length < sizeof value ? value : nullptr, (long)system.dwNumberOfProcessors);
  }
  return copyJobs;
}

int WinStartCopy(const char* fromPath, const char* toPath, FileSize) {
  if (CopyJobs() <= 1) return -1;
  wchar_t source[kWidePathCapacity], target[kWidePathCapacity], temp[kWidePathCapacity];
  char tempPath[kTempPathCapacity];
  std::wstring kernelTarget;
  if (!SystemPath(fromPath, source, kWidePathCapacity) || !SystemPath(toPath, target, kWidePathCapacity) ||
      !KernelPath(target, &kernelTarget) || !NewTempPath(toPath, tempPath, sizeof tempPath) ||
      !SystemPath(tempPath, temp, kWidePathCapacity))
    return -1;
  Pool* running = RunningPool();
  if (running == nullptr) return -1;
  const size_t slot = (size_t)nextTicket % kStartedCopyCapacity;
  Job& job = running->jobs[slot];
  if (job.used) return -1;
  // No worker reads the slot until it is counted as waiting.
  job.used = true;
  job.ticket = nextTicket;
  job.source = source;
  job.temp = temp;
  job.kernelTarget = kernelTarget;
  job.outcome = Outcome::kWaiting;
  {
    std::lock_guard<std::mutex> hold(running->lock);
    ++running->waiting;
  }
  running->work.notify_one();
  const int ticket = nextTicket;
  // The slots stay in turn across the wrap.
  static_assert(((size_t)INT_MAX + 1) % kStartedCopyCapacity == 0);
  nextTicket = nextTicket == INT_MAX ? 0 : nextTicket + 1;
  return ticket;
}

int WinEndCopy(int ticket) {
  if (pool == nullptr || ticket < 0) return 0;
  Job& job = pool->jobs[(size_t)ticket % kStartedCopyCapacity];
  if (!job.used || job.ticket != ticket) return 0;
  Outcome outcome;
  {
    std::unique_lock<std::mutex> hold(pool->lock);
    // The walk, which would only wait, runs the oldest jobs that no worker
    // took: this one first, where no worker has it yet.
    while (job.outcome == Outcome::kWaiting && pool->waiting > 0) {
      Job& next = pool->jobs[pool->nextToTake];
      pool->nextToTake = (pool->nextToTake + 1) % kStartedCopyCapacity;
      --pool->waiting;
      hold.unlock();
      const Outcome made = RunJob(next, &walkBuffer);
      hold.lock();
      next.outcome = made;
    }
    pool->done.wait(hold, [&job] { return job.outcome != Outcome::kWaiting; });
    outcome = job.outcome;
  }
  job.used = false;
  return outcome == Outcome::kPlaced ? 1 : 0;
}

}  // namespace winfs
