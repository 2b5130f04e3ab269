// Whether a host directory resolves names without case (FAT, exFAT, SMB, a
// casefolded ext4 directory, many FUSE file systems), found by probing it.
#pragma once
#include <sys/types.h>

// The file service: 1 when the DOS path's directory folds case, 0 when it
// tells names apart or cannot tell. A missing directory answers for its
// nearest existing ancestor, where it would be made.
int HostFoldsCase(const char* dosPath);

// What a probe found for the directory with this identity: 1 folds, 0 does
// not, -1 never probed.
int KnownFolding(dev_t device, ino_t inode);
