// FUSE file systems mounted over temporary directories for tests: Python
// models of real storage (tests/e2e/*_fs.py), among them one that resolves
// names without case as FAT and SMB do (folding_fs.py), and a real FAT
// image through fusefat.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace e2e {

// The tool that unmounts FUSE file systems as their user (fusermount3 or
// fusermount); empty where there is none.
std::string FuseUnmountTool();
// Unmounts the FUSE file system at `point`: with the tool, else (as root)
// detached.
void UnmountFuse(const std::string& point);

// The Python file system tests/e2e/`script`, run with `options` before its
// backing directory and mount point, mounted for as long as this lives;
// `reason` tells why it could not be (no /dev/fuse for this user,
// python3-fusepy missing, the mount refused). It runs in the directory that
// holds both, out of the mount's reach: relative paths in `options` name
// files there (Beside).
class ScriptMount {
 public:
  ScriptMount(const char* script, const std::vector<std::string>& options);
  ~ScriptMount();
  ScriptMount(const ScriptMount&) = delete;
  ScriptMount& operator=(const ScriptMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return point_; }
  std::string operator/(const std::string& relative) const { return point_ + "/" + relative; }
  // The same entry as the backing directory holds it, under its stored name.
  std::string Backing(const std::string& relative) const { return backing_ + "/" + relative; }

 protected:
  // A file of the script's beside the backing directory.
  std::string Beside(const std::string& name) const { return root_ / name; }

 private:
  TempDir root_;
  std::string backing_, point_;
  pid_t child_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

// Names resolved without case (folding_fs.py).
class FoldingMount : public ScriptMount {
 public:
  FoldingMount() : ScriptMount("folding_fs.py", {}) {}
};

// A fresh FAT image of 8 MiB mounted by fusefat over the directory `point`
// (made here) for as long as this lives; `reason` as above.
class FatImageMount {
 public:
  explicit FatImageMount(const std::string& point);
  ~FatImageMount();
  FatImageMount(const FatImageMount&) = delete;
  FatImageMount& operator=(const FatImageMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return point_; }

 private:
  TempDir image_;
  std::string point_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace e2e
