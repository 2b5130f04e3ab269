// A FUSE file system that resolves names without case, as FAT and SMB do,
// mounted over a temporary directory for tests (tests/e2e/folding_fs.py).
#pragma once
#include <sys/types.h>

#include <string>

#include "e2e/e2e_util.h"

namespace e2e {

// The tool that unmounts FUSE file systems as their user (fusermount3 or
// fusermount); empty where there is none.
std::string FuseUnmountTool();
// Unmounts the FUSE file system at `point`: with the tool, else (as root)
// detached.
void UnmountFuse(const std::string& point);

// Mounted for as long as it lives; `reason` tells why it could not be (no
// /dev/fuse for this user, python3-fusepy missing, the mount refused).
class FoldingMount {
 public:
  FoldingMount();
  ~FoldingMount();
  FoldingMount(const FoldingMount&) = delete;
  FoldingMount& operator=(const FoldingMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return point_; }
  std::string operator/(const std::string& relative) const { return point_ + "/" + relative; }
  // The same entry as the backing directory holds it, under its stored name.
  std::string Backing(const std::string& relative) const { return backing_ + "/" + relative; }

 private:
  TempDir root_;
  std::string backing_, point_;
  pid_t child_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace e2e
