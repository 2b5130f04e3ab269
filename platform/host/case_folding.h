// Whether a host directory resolves names without case (FAT, exFAT, SMB, a
// casefolded ext4 directory, many FUSE file systems), found by probing it.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

// The file service: 1 when the DOS path's directory folds case, 0 when it
// tells names apart or cannot tell. A missing directory answers for its
// nearest existing ancestor, where it would be made.
int HostFoldsCase(const char* dosPath);

// What a probe found for the directory with this identity: 1 folds, 0 does
// not, -1 never probed.
int KnownFolding(dev_t device, ino_t inode);
// A directory just made inside the one with this identity folds as that one
// does, where that is known: a casefolded ext4 directory passes its flag on,
// a share or a FAT disk folds as a whole.
void InheritFolding(dev_t parentDevice, ino_t parentInode, const struct stat& made);
