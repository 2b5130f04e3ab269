// What a file system's kind (statfs's f_type) tells of its ways, where no
// probe can: one table for every question the host asks of a kind.
#pragma once

namespace hostfs {

struct KindWays {
  // A rename over an existing name is one step of the file system itself
  // (the kernel's own file systems and their network clients); a FUSE
  // server's need not be: libsmbclient deletes the old target, then renames.
  bool renameReplacesWhole;
  // Owners and permission bits are kept per file.
  bool keepsModes;
  // Names are told apart by case (a casefolded directory carries its flag).
  bool keepsCase;
  // A change stamps what it changes from this machine's clock, so a change
  // made after a moment leaves a change time later than it.
  bool stampsByLocalClock;
};

// For an unknown kind, FUSE's among them, every answer is the careful one.
KindWays WaysOfKind(unsigned long type);

}  // namespace hostfs
