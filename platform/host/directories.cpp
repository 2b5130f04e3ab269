// Directories and removals on the host, and changes inside read-only
// directories.
#include <stdio.h>
#include <string.h>

#include "platform/host/case_folding.h"
#include "platform/host/plain_files.h"

namespace hostfs {

// The mode of the directory that holds an entry, read and set through a
// descriptor of it when the call has one, else through its path.
namespace {

struct HoldingDirectory {
  int fd;
  std::string path;
  int Stat(struct stat* info) const {
    return fd != AT_FDCWD ? fstat(fd, info) : stat(path.c_str(), info);
  }
  int SetMode(mode_t mode) const {
    if (fd == AT_FDCWD) return chmod(path.c_str(), mode);
    if (fchmod(fd, mode) == 0) return 0;
    if (errno != EBADF) return -1;
    // A descriptor that only names the directory (O_PATH) takes no mode; its
    // name under /proc leads to that directory and no other.
    char name[32];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return chmod(name, mode);
  }
};

}  // namespace

int InWritableDirectoryCall(const char* hostPath, AtPath at, int (*change)(void*), void* context) {
  int result = change(context);
  if (result != -1 || errno != EACCES) return result;
  const int refusal = errno;
  HoldingDirectory directory{at.fd, {}};
  if (at.fd == AT_FDCWD) {
    size_t length;
    const char* name;
    if (!SplitHostPath(hostPath, &length, &name)) return result;
    directory.path.assign(length == 0 ? "." : std::string(hostPath, length));
  }
  struct stat info;
  if (directory.Stat(&info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & S_IWUSR) != 0) {
    errno = refusal;
    return result;
  }
  const mode_t mode = info.st_mode & 07777;
  if (directory.SetMode(mode | S_IWUSR) != 0) {
    errno = refusal;
    return result;
  }
  result = change(context);
  const int error = errno;
  directory.SetMode(mode);
  errno = error;
  return result;
}

int HostMakeDirectory(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorPathNotFound;
  AtPath at = ResolveAt(host.text);
  if (InWritableDirectory(host.text, at, [&] { return mkdirat(at.fd, at.name, 0777); }) != 0)
    return DosErrorOf(errno);
  NoteDone(host.text, Change::kMade, DT_DIR);
  // Its folding known, the walk need not look up each name that it lacks.
  size_t length;
  const char* name;
  dev_t device;
  ino_t inode;
  struct stat made;
  char parent[kPathCapacity];
  if (walkHints.identityOf != nullptr && SplitHostPath(host.text, &length, &name)) {
    DirectoryOf(host.text, length, parent);
    if (walkHints.identityOf(parent, &device, &inode) && KnownFolding(device, inode) >= 0 &&
        fstatat(at.fd, at.name, &made, AT_SYMLINK_NOFOLLOW) == 0)
      InheritFolding(device, inode, made);
  }
  return 0;
}

int HostRemoveDirectory(const char* path) {
  HostPath host(path);
  if (!host.ok) return kErrorPathNotFound;
  AtPath at = ResolveAt(host.text);
  int result =
      InWritableDirectory(host.text, at, [&] { return unlinkat(at.fd, at.name, AT_REMOVEDIR); });
  int error = errno;
  // What keeps it may be dead runs' temporary files, which no search shows.
  if (result != 0 && (error == ENOTEMPTY || error == EEXIST)) {
    RemoveDeadTemps(host.text, true);
    result = unlinkat(at.fd, at.name, AT_REMOVEDIR);
    error = errno;
  }
  // A link to a directory goes itself, never what it points to.
  struct stat info;
  if (result != 0 && error == ENOTDIR && fstatat(at.fd, at.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    result = InWritableDirectory(host.text, at, [&] { return unlinkat(at.fd, at.name, 0); });
    error = errno;
  }
  if (result != 0) return DosErrorOf(error);
  ForgetWrittenDirectories();
  NoteDone(host.text, Change::kRemoved);
  return 0;
}

// Unlinking takes no permission of the file itself, and its stored bits go
// with it: nothing need be cleared first.
int HostRemoveFile(const char* path) { return HostDeleteFile(path); }

int HostDeleteFile(const char* path) {
  HostPath host(path);
  OwnTemp* own = FindOwnTemp(path);
  if (own != nullptr && !own->linked) {
    // Nothing names it: closing it is its end.
    char self[32];
    DescriptorPath(own->fd, self, sizeof self);
    if (freshTempPath == self) freshTempPath.clear();
    ForgetOwnTemp(own);
    return 0;
  }
  // Closed first where the caller is done with it: a share refuses to delete
  // an open file. Its close's word no longer matters.
  if (own != nullptr && own->closed) {
    own->stampPending = false;
    ShutOwnTemp(own);
  }
  if (own != nullptr && own->directoryFd >= 0) {
    if (unlinkat(own->directoryFd, own->name.c_str(), 0) != 0) return DosErrorOf(errno);
    ForgetOwnTemp(own);
    return 0;
  }
  if (!host.ok) return kErrorFileNotFound;
  AtPath at = ResolveAt(host.text);
  if (InWritableDirectory(host.text, at, [&] { return unlinkat(at.fd, at.name, 0); }) != 0)
    return DosErrorOf(errno);
  NoteDone(host.text, Change::kRemoved);
  if (freshTempPath == host.text) freshTempPath.clear();
  if (own != nullptr) ForgetOwnTemp(own);
  return 0;
}

// Removes `name` of the directory open as `fd`, a directory with its tree,
// never through a link, nothing of `kept`'s chain; 0 or errno.
namespace {

int RemoveAt(int fd, const char* name, const KeptChain& kept) {
  struct stat info;
  if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (InKeptChain(kept, info)) return EBUSY;
  if (!S_ISDIR(info.st_mode)) return unlinkat(fd, name, 0) == 0 ? 0 : errno;
  // Its entries go only with write and search permission on it, given
  // through a handle of the directory itself: a link put at its name since
  // lends nothing its mode. Where that cannot be given, the removals below
  // fail and say so.
  const int self = openat(fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (self < 0) return errno;
  if ((info.st_mode & S_IRWXU) != S_IRWXU) {
    char through[32];
    DescriptorPath(self, through, sizeof through);
    if (chmod(through, (info.st_mode & 07777) | S_IRWXU) != 0) {
    }
  }
  int inner = openat(self, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(self);
  if (inner < 0) return errno;
  DIR* listing = fdopendir(inner);
  if (listing == nullptr) {
    int error = errno;
    close(inner);
    return error;
  }
  std::vector<std::string> names;
  while (const struct dirent* entry = readdir(listing))
    if (!IsDotEntry(entry->d_name)) names.push_back(entry->d_name);
  int error = 0;
  for (const std::string& entry : names)
    if (int failed = RemoveAt(inner, entry.c_str(), kept)) error = failed;
  closedir(listing);
  if (error != 0) return error;
  return unlinkat(fd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int RemoveEntryWith(const char* directory, const char* name, const char* keep, KeptMemo* memo) {
  // "." and ".." would take the directory itself or its parent, and a "/"
  // would reach below: no entry of the directory has such a name.
  if (name[0] == '\0' || IsDotEntry(name) || strchr(name, '/') != nullptr) return kErrorFileNotFound;
  HostPath host(directory);
  HostPath kept(keep);
  if (!host.ok || !kept.ok) return kErrorPathNotFound;
  const KeptChain& chain = KeptChainOf(kept.text, memo);
  bool written;
  int fd = OpenWrittenDirectory(host.text, O_RDONLY, &written);
  if (!written) fd = open(host.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return written && (errno == ELOOP || errno == EXDEV) ? kErrorAccessDenied : DosErrorOf(errno);
  int error = RemoveAt(fd, name, chain);
  close(fd);
  ForgetWrittenDirectories();
  std::string entry = host.text;
  if (entry.back() != '/') entry += '/';
  entry += name;
  if (error != 0) return DosErrorOf(error);
  NoteDone(entry.c_str(), Change::kRemoved);
  return 0;
}

}  // namespace hostfs
