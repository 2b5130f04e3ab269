// A FUSE passthrough that misbehaves as some real storage does
// (tests/e2e/faulty_fs.py), mounted over a temporary directory for tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "e2e/folding_mount.h"

namespace e2e {

// The faults of faulty_fs.py: "close" (a written handle's flush, and so
// close(2), fails with ENOSPC and half its data is lost), "fsync" (fsync
// fails with EIO), "smbrename" (open entries can be neither renamed nor
// unlinked, a rename over a target unlinks the target first; no hard links).
class FaultyMount : public ScriptMount {
 public:
  explicit FaultyMount(const std::vector<std::string>& faults);

  // Puts other faults in force from now on (none: an empty list).
  void SetFaults(const std::vector<std::string>& faults);
  // Files that another program makes just before the next copy's temporary
  // file: a path below the mount, and the file whose data and times it takes.
  void MakeMeanwhile(const std::vector<std::pair<std::string, std::string>>& files);
  // What reached the file system so far, a line each: "flush /dst/a 0",
  // "rename /dst/x /dst/a EBUSY"; flush, fsync, release, rename, unlink, link.
  std::vector<std::string> Calls() const;
};

}  // namespace e2e
