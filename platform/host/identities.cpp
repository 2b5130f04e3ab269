// Identities on the host: where a directory path leads (a link, a loop back
// into its own ancestors), the root, and the chain of identities that keeps
// a path whole through a removal.
#include <stdlib.h>
#include <string.h>

#include "platform/host/plain_files.h"

namespace hostfs {

uint16_t ProbePathWith(const char* path, ProbeMemo* memo) {
  ProbeMemo none;
  if (memo == nullptr) memo = &none;
  HostPath host(path);
  if (!host.ok) return 0;
  char* text = host.text;
  size_t length = strlen(text);
  // Below a tree the walk writes, a directory that its own directories do
  // not lead to (a link put somewhere on the way since) is a link. The
  // directory opened to tell is kept for the listing that follows a descent.
  bool written;
  const int reached = OpenWrittenDirectory(text, O_RDONLY, &written);
  if (written && reached < 0 && (errno == ELOOP || errno == EXDEV)) return kPathIsLink;
  if (reached >= 0) KeepProbedDirectory(text, reached);

  // The proper prefixes by their lengths: "/" (1) or the current directory
  // (0), then one up to each further "/".
  static std::vector<size_t> prefixes;
  prefixes.clear();
  if (!(length == 1 && text[0] == '/')) {
    prefixes.push_back(text[0] == '/' ? 1 : 0);
    for (size_t i = 1; i < length; ++i)
      if (text[i] == '/') prefixes.push_back(i);
  }

  // What the last probe learnt about the same leading prefixes still holds.
  size_t known = 0;
  while (known < prefixes.size() && known < memo->ids.size() && memo->ids[known].length == prefixes[known] &&
         memo->path.compare(0, prefixes[known], text, prefixes[known]) == 0)
    ++known;
  memo->ids.resize(known);
  bool complete = true;
  for (size_t k = known; k < prefixes.size(); ++k) {
    size_t end = prefixes[k];
    struct stat info;
    int result;
    if (end == 0) {
      result = stat(".", &info);
    } else {
      char kept = text[end];
      text[end] = '\0';
      result = stat(text, &info);
      text[end] = kept;
    }
    if (result != 0) {
      complete = false;
      break;
    }
    memo->ids.push_back({end, info.st_dev, info.st_ino});
  }

  uint16_t flags = 0;
  struct stat info;
  bool isDirectory = false;
  if (lstat(text, &info) == 0) {
    isDirectory = true;
    if (S_ISLNK(info.st_mode)) {
      flags |= kPathIsLink;
      isDirectory = stat(text, &info) == 0;
    }
    isDirectory = isDirectory && S_ISDIR(info.st_mode);
  }
  if (isDirectory) {
    for (const DirectoryId& id : memo->ids)
      if (id.device == info.st_dev && id.inode == info.st_ino) flags |= kPathIsLoop;
  }
  if (complete) {
    // The ancestors hold for the next probe, a file's as well.
    memo->path.assign(text, length);
    if (isDirectory) memo->ids.push_back({length, info.st_dev, info.st_ino});
  } else {
    memo->Forget();
  }
  return flags;
}

namespace {

void AddPrefixIds(const std::string& text, bool follow, std::vector<std::pair<dev_t, ino_t>>* ids) {
  struct stat info;
  if (stat(text[0] == '/' ? "/" : ".", &info) == 0) ids->push_back({info.st_dev, info.st_ino});
  for (size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/') continue;
    std::string prefix = text.substr(0, i);
    if ((follow ? stat(prefix.c_str(), &info) : lstat(prefix.c_str(), &info)) == 0)
      ids->push_back({info.st_dev, info.st_ino});
  }
}

}  // namespace

const KeptChain& KeptChainOf(const char* hostPath, KeptMemo* memo) {
  // Without a memo, worked out afresh every time.
  static KeptMemo none;
  if (memo == nullptr) {
    none.Forget();
    memo = &none;
  }
  for (const KeptChain& chain : memo->chains)
    if (!chain.path.empty() && chain.path == hostPath) return chain;
  KeptChain& chain = memo->chains[memo->next];
  memo->next ^= 1;
  chain.path = hostPath;
  chain.ids.clear();
  AddPrefixIds(chain.path, false, &chain.ids);
  if (char* real = realpath(hostPath, nullptr)) {
    AddPrefixIds(real, true, &chain.ids);
    free(real);
  }
  return chain;
}

bool InKeptChain(const KeptChain& chain, const struct stat& info) {
  for (const auto& id : chain.ids)
    if (id.first == info.st_dev && id.second == info.st_ino) return true;
  return false;
}

int HostIsRootDirectory(const char* path) {
  HostPath host(path);
  struct stat info, root;
  if (!host.ok || stat(host.text, &info) != 0 || stat("/", &root) != 0) return 0;
  return info.st_dev == root.st_dev && info.st_ino == root.st_ino ? 1 : 0;
}

int HoldsPathWith(const char* directory, const char* path, KeptMemo* memo) {
  HostPath outer(directory);
  HostPath inner(path);
  struct stat info;
  // The name itself: a link holds only what its own name leads to.
  if (!outer.ok || !inner.ok || lstat(outer.text, &info) != 0) return 0;
  return InKeptChain(KeptChainOf(inner.text, memo), info) ? 1 : 0;
}

namespace {

// What a host path names, as device and inode: a walk may know it, anything
// else is asked.
bool IdentityOf(const char* hostPath, dev_t* device, ino_t* inode) {
  if (walkHints.identityOf != nullptr && walkHints.identityOf(hostPath, device, inode)) return true;
  struct stat info;
  if (stat(hostPath, &info) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

}  // namespace

int HostSamePath(const char* first, const char* second) {
  HostPath a(first);
  HostPath b(second);
  dev_t deviceA, deviceB;
  ino_t inodeA, inodeB;
  if (!a.ok || !b.ok || !IdentityOf(a.text, &deviceA, &inodeA) || !IdentityOf(b.text, &deviceB, &inodeB))
    return 0;
  return deviceA == deviceB && inodeA == inodeB ? 1 : 0;
}

}  // namespace hostfs
