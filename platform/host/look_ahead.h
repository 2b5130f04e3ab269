// Listings read ahead of the walk, on worker threads: the names and plain
// statuses of the directories that the walk will enter next, both sides, in
// the order it enters them, within a bounded window. The walk stays one
// thread and takes them as it gets there; a directory it reads itself has its
// statuses read by the workers and the walk together. With one job
// (SYNMIR_JOBS=1) nothing is read ahead or apart.
#pragma once
#include "platform/host/listing.h"

namespace hostfs {

// A walk begins; `descends`: it enters the subdirectories it finds.
void BeginLookAhead(bool descends);
// The walk ends: no worker is in a directory of it afterwards.
void EndLookAhead();
// What was read ahead is dropped: the disk may no longer be what it tells.
void DropLookAhead();
// A change in the directory of this identity: what was read of it ahead goes.
void ForgetLookAheadOf(dev_t device, ino_t inode);
// The walk's listing of `path`, its descriptor opened now as OpenListing opens
// it: the one read ahead where the directory is still that one, unchanged
// since, else read now. 0, or the DOS error, as OpenListing.
int ListAhead(const char* path, Listing* listing);

// Test seam: waits until the workers have read all they may; the directories
// that the walk has taken as read ahead. Never called in a run.
void SettleLookAhead();
size_t DirectoriesTakenAhead();

}  // namespace hostfs
