// Open files on the host: handles and what the services know of them, their
// stamps, and the copy from handle to handle that the kernel does where it can.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "platform/dostime.h"
#include "platform/host/plain_files.h"

namespace hostfs {

namespace {

// Room for the walk's listings' descriptors and the copy workers' beside a
// copy's own two.
constexpr int kTrackedHandles = 256;
HandleState handleStates[kTrackedHandles];

}  // namespace

HandleState* TrackedHandle(FileHandle handle) {
  if (handle < 0 || handle >= kTrackedHandles || !handleStates[handle].open) return nullptr;
  return &handleStates[handle];
}

HandleState* TrackHandle(int fd) {
  if (fd < 0 || fd >= kTrackedHandles) return nullptr;
  HandleState& state = handleStates[fd];
  state.open = true;
  state.regular = state.sizeKnown = state.readToEnd = state.temp = state.noKernelCopy = false;
  state.watched = state.moved = false;
  state.permissions = 0;
  state.size = state.position = 0;
  return &state;
}

namespace {

// A change made through a handle: a copy's temporary file has no name that
// a search shows; of any other handle's file no path tells.
void NoteHandleChange(FileHandle handle) {
  HandleState* state = TrackedHandle(handle);
  if (state == nullptr || !state->temp) NoteDoneSomewhere();
}

// What one call asks the kernel to move of a copy; it moves what it can. A
// stop request waits for one step at most, a few seconds on a slow disk.
constexpr size_t kKernelCopyStep = (size_t)1 << 26;
constexpr size_t kShownCopyStep = (size_t)1 << 20;

// A copy's source as its last read left it: the read filled the buffer with
// `count` bytes from `offset`.
struct CopySource {
  FileHandle handle;
  off_t offset;
  size_t count;
};

// After a full read of a straight copy (the target as far as the source's
// read began), the kernel moves the bytes just read, and as much of the rest
// as it can, from the source itself, not through the caller's buffer; both
// files' positions end after the last byte that moved. Gives how many bytes
// moved, 0 when the kernel would not; a failure on the way stops the
// kernel's part, and the copy's next write meets and reports it.
size_t CopyByKernel(FileHandle to, HandleState* target, const CopySource& read) {
  if (read.handle == to || read.offset != target->position || target->noKernelCopy) return 0;
  HandleState* source = TrackedHandle(read.handle);
  if (source == nullptr || !source->regular || source->position != read.offset + (off_t)read.count) return 0;
  loff_t from = read.offset;
  size_t moved = 0;
  bool atEnd = false;
  for (;;) {
    // The copy's loop sees a stop request and abandons the copy.
    if (HostStopRequested()) break;
    // Shown progress wants steps it can tell; otherwise the biggest.
    size_t step = ProgressShown() ? kShownCopyStep : kKernelCopyStep;
    ssize_t result = copy_file_range(read.handle, &from, to, nullptr, step, 0);
    if (result > 0) {
      moved += (size_t)result;
      ProgressCopy((FileSize)from, 0);
      continue;
    }
    if (result == 0) {
      atEnd = true;
      break;
    }
    if (errno == EINTR) continue;
    target->noKernelCopy = true;
    break;
  }
  if (moved == 0) return 0;
  if (moved > read.count) {
    // The source's own position goes on after what the kernel moved.
    source->position = read.offset + (off_t)moved;
    lseek(read.handle, source->position, SEEK_SET);
    source->readToEnd = atEnd;
  }
  target->position += (off_t)moved;
  if (target->sizeKnown && target->position > target->size) target->size = target->position;
  return moved;
}

}  // namespace

int HostGetFileStamp(FileHandle handle, FileStamp* stamp) {
  struct stat info;
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr && state->watched) {
    // The version that the reads were checked against, even if a change
    // came since: its data is what the copy holds.
    info = state->opened;
  } else if (fstat(handle, &info) != 0) {
    return DosErrorOf(errno);
  }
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
  if (PendStamp(handle, times[1])) return 0;
  if (futimens(handle, times) != 0) return DosErrorOf(errno);
  // A change through the handle itself is part of the version it holds.
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr && state->watched && !state->moved && fstat(handle, &state->opened) != 0)
    state->moved = true;
  NoteHandleChange(handle);
  return 0;
}

FileHandle HostOpenFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kNoHandle;
  AtPath at = ResolveAt(host.text);
  // Without blocking: a name that became a fifo since the listing would wait
  // for a writer for ever. Only a regular file opens; a device would never end.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = openat(at.fd, at.name, flags);
  if (fd < 0) return kNoHandle;
  struct stat info;
  int error = 0;
  if (fstat(fd, &info) != 0) error = errno;
  else if (!S_ISREG(info.st_mode)) error = S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
  else if (fcntl(fd, F_SETFL, O_RDONLY) != 0) error = errno;
  if (error != 0) {
    close(fd);
    errno = error;
    return kNoHandle;
  }
  HandleState* state = TrackHandle(fd);
  if (state != nullptr) {
    // Until the reads reach the size, the end is not near.
    state->regular = true;
    state->sizeKnown = true;
    state->size = info.st_size;
    state->permissions = (uint16_t)(info.st_mode & 07777);
    state->watched = true;
    state->opened = info;
  }
  return fd;
}

FileHandle HostCreateFile(const char* path) {
  HostPath host(path);
  if (!host.ok) return kNoHandle;
  // Open for reading too, as DOS opens a created file.
  int fd = open(host.text, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    // As on DOS, a read-only file is not cut (root could), and the file made
    // over an old one has attribute 0: its stored bits go.
    FileAttributes old = {};
    if (HostGetAttributes(path, &old) == 0 && (old.bits & kAttrReadOnly) != 0) return kNoHandle;
    fd = open(host.text, O_RDWR | O_TRUNC | O_CLOEXEC);
    // A file that the user may only write still takes the create.
    if (fd < 0 && errno == EACCES) fd = open(host.text, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0 && (old.bits & kStoredBits) != 0) {
      FileAttributes none = {};
      HostSetAttributes(path, &none);
    }
  }
  if (fd < 0) return kNoHandle;
  TrackHandle(fd);
  NoteDoneSomewhere();  // cut to empty through whatever name or link it came by
  return fd;
}


int HostReadFile(FileHandle handle, void* buffer, size_t count, size_t* moved) {
  *moved = 0;
  HandleState* state = TrackedHandle(handle);
  for (;;) {
    ssize_t result = read(handle, buffer, count);
    if (result >= 0) {
      *moved = (size_t)result;
      if (state != nullptr) {
        state->position += result;
        state->readToEnd = (size_t)result < count;
      }
      return 0;
    }
    if (errno != EINTR) return DosErrorOf(errno);
  }
}

namespace {

// A write; with `source`, the bytes are those that a copy's full read just
// took from it, and the kernel may move them and more (see CopyByKernel).
int WriteData(FileHandle handle, const void* buffer, size_t count, size_t* moved, const CopySource* source) {
  HandleState* state = TrackedHandle(handle);
  size_t byKernel = state != nullptr && source != nullptr ? CopyByKernel(handle, state, *source) : 0;
  const char* bytes = static_cast<const char*>(buffer);
  size_t done = byKernel < count ? byKernel : count;
  size_t written = 0;
  while (done < count) {
    ssize_t result = write(handle, bytes + done, count - done);
    if (result > 0) {
      done += (size_t)result;
      written += (size_t)result;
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
  if (done < count) NoteDoneSomewhere();
  if (done > 0) NoteHandleChange(handle);
  if (state != nullptr) {
    state->position += (off_t)written;
    if (state->sizeKnown && state->position > state->size) state->size = state->position;
  }
  return 0;
}

}  // namespace

int HostWriteFile(FileHandle handle, const void* buffer, size_t count, size_t* moved) {
  return WriteData(handle, buffer, count, moved, nullptr);
}


// The loop of CopyByReadAndWrite, with the kernel's part after each full
// read. errno stays as the step that ended the copy left it, each step
// starting from 0, so that the reason for a failure is that step's own.
int HostCopyData(FileHandle from, FileHandle to, void* buffer, size_t size, int progress, FileSize total) {
  FileSize copied = 0;
  int end;
  // The kernel moves the rest of a file of known size at once, a small file
  // in one call, up to the size that it had when opened; the end test below
  // then finds whether it was still that version. What the kernel will not
  // move, the loop moves.
  HandleState* source = TrackedHandle(from);
  HandleState* target = TrackedHandle(to);
  if (source != nullptr && target != nullptr && from != to && source->regular && source->sizeKnown &&
      !source->readToEnd && !target->noKernelCopy) {
    while (source->position < source->size) {
      // A stop request abandons the copy between steps.
      if (HostStopRequested()) return 1;
      errno = 0;
      const size_t step = progress ? kShownCopyStep : kKernelCopyStep;
      ssize_t result = copy_file_range(from, nullptr, to, nullptr, step, 0);
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) {
        if (result < 0) target->noKernelCopy = true;
        break;
      }
      source->position += result;
      target->position += result;
      if (target->sizeKnown && target->position > target->size) target->size = target->position;
      NoteHandleChange(to);
      copied += (FileSize)result;
      if (progress) ProgressCopy(copied, total);
    }
    // Reaching the size is reaching the end, if the file is still what it was.
    if (source->position >= source->size) source->readToEnd = true;
  }
  for (;;) {
    if (HostStopRequested()) return 1;
    errno = 0;
    if ((end = HostAtEndOfFile(from)) != 0) break;
    const HandleState* state = TrackedHandle(from);
    const off_t offset = state != nullptr ? state->position : 0;
    size_t read = 0;
    errno = 0;
    if (HostReadFile(from, buffer, size, &read) != 0) return 1;
    if (read == 0) return 1;  // the file became shorter since it was opened
    const CopySource source = {from, offset, read};
    size_t written = 0;
    errno = 0;
    const bool full = state != nullptr && read == size && read > 0;
    if (WriteData(to, buffer, read, &written, full ? &source : nullptr) != 0) return 1;
    if (written != read) {
      // A full disk shows as a short count; the system may have said why.
      if (errno == 0) errno = ENOSPC;
      return 1;
    }
    copied += read;
    if (progress) ProgressCopy(copied, total);
  }
  // A failing end test is no end: the data may not all be there.
  return end > 0 ? 0 : 1;
}

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

namespace {

// The end of a file opened for reading: reached only if the file is still
// the version it was when opened (size and times), since otherwise the reads
// took parts of two versions.
int EndOfWatched(FileHandle handle, HandleState* state, const struct stat* known) {
  if (!state->watched) return 1;
  struct stat now;
  if (known == nullptr) {
    if (fstat(handle, &now) != 0) return -1;
    known = &now;
  }
  const struct stat& opened = state->opened;
  if (state->moved || !SameVersion(*known, opened)) {
    state->moved = true;
    return -1;
  }
  return 1;
}

}  // namespace

int HostAtEndOfFile(FileHandle handle) {
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr && state->regular) {
    // A read that came back short found the end; until the reads reach the
    // size last seen, the end is not near.
    if (state->readToEnd) return EndOfWatched(handle, state, nullptr);
    if (state->sizeKnown && state->position < state->size) return 0;
  }
  struct stat info;
  if (fstat(handle, &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) return 0;  // a device or pipe has no end to reach
  off_t position;
  if (state != nullptr) {
    state->regular = true;
    state->sizeKnown = true;
    state->size = info.st_size;
    position = state->position;
  } else {
    position = lseek(handle, 0, SEEK_CUR);
    if (position < 0) return 0;
  }
  if (position < info.st_size) return 0;
  return state != nullptr ? EndOfWatched(handle, state, &info) : 1;
}

void HostCloseFile(FileHandle handle) {
  if (handle < 0) return;
  HandleState* state = TrackedHandle(handle);
  if (state != nullptr) state->open = false;
  // A temporary file's descriptor holds its lock until it is put in place
  // or deleted.
  for (OwnTemp& own : ownTemps) {
    if (own.fd == handle && !own.closed) {
      own.closed = true;
      return;
    }
  }
  close(handle);
}

}  // namespace hostfs
