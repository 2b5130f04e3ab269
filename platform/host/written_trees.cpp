// The trees a walk writes, reached only through their own directories.
// Another user who can write in such a tree may, while the run goes on,
// rename a directory the walk is in and put a link to anywhere in its place.
// So every directory below a written root is opened from the root's handle,
// component by component, refusing any link on the way and any way out, and
// never again from the top by its path. The roots themselves may be links:
// each is opened as it is named, once, when the walk begins.
#include <linux/openat2.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

#include <atomic>

#include "platform/host/fs_kinds.h"
#include "platform/host/plain_files.h"

namespace hostfs {
namespace {

// A directory held open, by the host path the walk spells it with (no
// trailing "/").
struct HeldDirectory {
  std::string path;
  int fd = -1;
  // Hands the descriptor over, holding nothing more.
  int Take() {
    const int taken = fd;
    fd = -1;
    path.clear();
    return taken;
  }
  void Drop() {
    if (fd >= 0) close(fd);
    Take();
  }
};

HeldDirectory writtenRoots[2];
bool destinationKeepsModes = false;

bool KeepsModes(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && WaysOfKind((unsigned long)fs.f_type).keepsModes;
}

// Directories opened below the roots lately: a walk works in few at a time.
constexpr int kOpenedSlots = 16;
HeldDirectory opened[kOpenedSlots];
int nextOpened = 0;
// The directory a probe opened last, for the listing of a descent.
HeldDirectory probed;

// The root that `hostPath` lies at or below, and the rest of the path after
// it ("" for the root itself).
const HeldDirectory* RootOf(const char* hostPath, const char** rest) {
  const size_t length = strlen(hostPath);
  for (const HeldDirectory& root : writtenRoots) {
    if (root.fd < 0) continue;
    const size_t prefix = root.path.size();
    if (length < prefix || memcmp(hostPath, root.path.data(), prefix) != 0) continue;
    if (root.path == "/") {
      *rest = hostPath + 1;
      return &root;
    }
    if (hostPath[prefix] == '\0') {
      *rest = hostPath + prefix;
      return &root;
    }
    if (hostPath[prefix] == '/') {
      *rest = hostPath + prefix + 1;
      return &root;
    }
  }
  return nullptr;
}

std::string WithoutTrailingSlashes(const char* text) {
  std::string path = text;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// `relative` below the directory open as `fd`, a directory, through
// directories only: the kernel's own resolution where it has one, else a
// component at a time. -1 and errno (ELOOP for a link on the way).
int OpenBeneath(int fd, const std::string& relative, int flags) {
  if (relative.empty()) return openat(fd, ".", flags | O_DIRECTORY | O_CLOEXEC);
  struct open_how how = {};
  how.flags = (uint64_t)(flags | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  // The look-ahead's workers open through it too.
  static std::atomic<bool> kernelResolves{true};
  if (kernelResolves) {
    const long result = syscall(SYS_openat2, fd, relative.c_str(), &how, sizeof how);
    if (result >= 0 || (errno != ENOSYS && errno != EPERM)) return (int)result;
    kernelResolves = false;  // too old a kernel, or a filter that refuses it
  }
  int at = fd;
  size_t start = 0;
  for (;;) {
    const size_t end = relative.find('/', start);
    const std::string name = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const bool last = end == std::string::npos;
    int next;
    if (name.empty() || name == ".") {
      next = openat(at, ".", (last ? flags : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    } else if (name == "..") {
      errno = EXDEV;  // no way out of the tree
      next = -1;
    } else {
      next = openat(at, name.c_str(), (last ? flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    const int error = errno;
    if (at != fd) close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    if (last) return next;
    at = next;
    start = end + 1;
  }
}

void SetWrittenRoots(const char* first, const char* second) {
  ForgetWrittenRoots();
  const char* roots[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    if (roots[i] == nullptr) continue;
    HostPath host(roots[i]);
    if (!host.ok) continue;
    writtenRoots[i].path = WithoutTrailingSlashes(host.text);
    writtenRoots[i].fd = open(writtenRoots[i].path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  destinationKeepsModes = writtenRoots[0].fd >= 0 && KeepsModes(writtenRoots[0].fd);
}

bool DestinationKeepsModes() { return destinationKeepsModes; }

void KeepProbedDirectory(const char* hostDirectory, int fd) {
  probed.Drop();
  probed.path = WithoutTrailingSlashes(hostDirectory);
  probed.fd = fd;
}

void ForgetWrittenDirectories() {
  probed.Drop();
  for (HeldDirectory& directory : opened) directory.Drop();
}

void ForgetWrittenRoots() {
  ForgetWrittenDirectories();
  for (HeldDirectory& root : writtenRoots) root.Drop();
  destinationKeepsModes = false;
}

bool BelowWrittenRoot(const char* hostPath) {
  const char* rest;
  return RootOf(hostPath, &rest) != nullptr;
}

int OpenWrittenDirectory(const char* hostDirectory, int flags, bool* handled) {
  const std::string path = WithoutTrailingSlashes(hostDirectory);
  const char* rest;
  const HeldDirectory* root = RootOf(path.c_str(), &rest);
  *handled = root != nullptr;
  if (root == nullptr) return -1;
  if (flags == O_RDONLY && probed.fd >= 0 && probed.path == path) return probed.Take();
  return OpenBeneath(root->fd, rest, flags);
}

bool WrittenParent(const char* hostPath, AtPath* at, int* error) {
  *error = 0;
  const char* rest;
  const HeldDirectory* root = RootOf(hostPath, &rest);
  if (root == nullptr || *rest == '\0') return false;  // a root itself goes by its path
  const char* slash = strrchr(rest, '/');
  if (slash == nullptr) {
    *at = {root->fd, rest};
    return true;
  }
  const std::string directory(hostPath, (size_t)(slash - hostPath));
  at->name = slash + 1;
  for (const HeldDirectory& known : opened) {
    if (known.fd >= 0 && known.path == directory) {
      at->fd = known.fd;
      return true;
    }
  }
  const int fd = OpenBeneath(root->fd, std::string(rest, (size_t)(slash - rest)), O_PATH);
  if (fd < 0) {
    *error = errno;
    return true;
  }
  HeldDirectory& slot = opened[nextOpened];
  nextOpened = (nextOpened + 1) % kOpenedSlots;
  slot.Drop();
  slot.path = directory;
  slot.fd = fd;
  at->fd = fd;
  return true;
}

}  // namespace hostfs

namespace hostfs {

int HostFollowsLink(const char* path) {
  if (!FinishesAsRoot()) return 1;
  HostPath host(path);
  if (!host.ok) return 1;
  AtPath at = ResolveAt(host.text);
  struct stat info;
  if (fstatat(at.fd, at.name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) return 1;
  return info.st_uid == 0 || DestinationKeepsModes() ? 1 : 0;
}

}  // namespace hostfs
