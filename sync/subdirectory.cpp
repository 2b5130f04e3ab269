// Subdirectories: make a missing namesake, remove an extra directory with its
// whole tree, report a name taken by a file.
#include "platform/files.h"
#include "platform/text.h"
#include "sync/paths.h"
#include "sync/walk.h"

namespace {

// The tree that a removal must leave whole: the other side's, and every
// directory on the way to it.
const char* KeptRoot(const Walk* walk, bool reverse) {
  return reverse ? walk->sourceRoot : walk->destRoot;
}

// Removes the directory `walk->removal` (of `length` characters) with all it
// holds, `kept` the tree it must leave whole. False when it stays because it
// holds that tree.
bool RemoveLevel(Walk* walk, const char* kept, size_t length) {
  const SyncOptions* options = walk->options;
  char* path = walk->removal;
  const bool listOnly = options->listOnly;
  // By identity, at every level: a spelling or a link may hide that the
  // other tree lies inside.
  if (HoldsPath(path, kept)) {
    ReportError(options, ErrorMessage::kHoldsOtherTree, path);
    return false;
  }
  // A link is removed itself; nothing behind it is entered or changed.
  const bool isLink = (ProbePath(path) & kPathIsLink) != 0;
  Counter files = 0;
  bool whole = true;
  if (!isLink) {
    // Done before the entries go: on the host a directory without write
    // permission keeps its entries.
    if (!listOnly) SetAttributeBits(path, kAttrDirectory);
    if (!BuildSearch(walk, path, "*.*")) {
      ReportPathTooLong(options, path, "*.*");
    } else {
      ForEachFound(walk, kMaskEverything, [&, walk](const FindRecord& record) {
        if (IsDotEntry(record.name)) return;
        if (record.unaddressable) {
          // No path can name it, so it goes by its name within this directory.
          const bool directory = (record.attrib & kAttrDirectory) && !record.isLink;
          if (!listOnly && RemoveEntry(path, record.name, kept) != 0)
            ReportFailure(options, ErrorMessage::kBackslashInName, record.name, path);
          else if (directory)
            ++runCounters.dirsRemoved;
          else
            ++files;
          return;
        }
        if (!JoinPath(path, length, record.name)) {
          ReportPathTooLong(options, path, record.name);
          return;
        }
        if ((record.attrib & kAttrDirectory) && !record.isLink) {
          // What keeps the other tree was said once, for the innermost
          // directory; the ones around it stay without another word.
          if (!RemoveLevel(walk, kept, TextLength(path))) whole = false;
        } else if (listOnly) {
          ++files;
        } else if (RemoveFile(path) != 0) {
          // Nothing about the file changes first where an unlink needs no
          // permission on it: it may be linked from outside the trees.
          ReportFailure(options, ErrorMessage::kDeletingFile, path);
        } else {
          ++files;
        }
        path[length] = '\0';
      });
    }
  }
  if (whole) {
    if (listOnly)
      ++runCounters.dirsRemoved;
    else if (RemoveDirectory(path) != 0)
      ReportFailure(options, ErrorMessage::kRemovingDirectory, path);
    else
      ++runCounters.dirsRemoved;
  }
  if (files > 0 && options->verbose) ReportCount(ReportLayout::kCountTreeFiles, files, path, nullptr);
  runCounters.filesDeleted += files;
  return whole;
}

// A read-only source directory makes its existing namesake read-only, that
// bit alone, so that a run after one killed before it gave a made directory
// its bit puts that right. The bit waits for the contents, as on a made one.
// A read-only namesake of a writable directory is the user's to keep.
void SettleReadOnly(Walk* walk, const char* foundPath, const char* counterpartPath,
                    const FileStatus& counterpart) {
  const SyncOptions* options = walk->options;
  if ((counterpart.attrib & kAttrReadOnly) != 0) return;
  FileStatus found;
  if (ReadStatus(foundPath, &found) != 0 || (found.attrib & kAttrReadOnly) == 0) return;
  // A link at the name is not entered, and lends what it leads to no bit.
  if ((ProbePath(counterpartPath) & kPathIsLink) != 0) return;
  FileAttributes attributes;
  if (GetAttributes(counterpartPath, &attributes) != 0) {
    ReportFailure(options, ErrorMessage::kSettingDirectoryAttributes, counterpartPath);
    return;
  }
  attributes.bits = (uint16_t)((attributes.bits & ~kAttrDirectory) | kAttrReadOnly);
  attributes.hasHostFields = 0;
  if (options->recurse) {
    walk->pending.held = 1;
    walk->pending.attributes = attributes;
  } else if (SetAttributes(counterpartPath, &attributes) != 0) {
    ReportFailure(options, ErrorMessage::kSettingDirectoryAttributes, counterpartPath);
  }
}

}  // namespace

void RemoveTree(Walk* walk, bool reverse, const char* path) {
  if (!CopyText(walk->removal, kPathCapacity, path)) {
    ReportPathTooLong(walk->options, path, nullptr);
    return;
  }
  RemoveLevel(walk, KeptRoot(walk, reverse), TextLength(walk->removal));
}

SubdirectoryResult SyncSubdirectory(Walk* walk, bool reverse, const char* foundPath,
                                    const char* counterpartPath) {
  const SyncOptions* options = walk->options;
  const bool announce = options->listOnly || options->verbose;
  FileStatus status;
  const int statusResult = ReadStatus(counterpartPath, &status);
  if (statusResult == 0) {
    if (!(status.attrib & kAttrDirectory)) {
      // One error for the name: every file below would fail on it again.
      ReportError(options, ErrorMessage::kDirectoryNameInUse, counterpartPath);
      return SubdirectoryResult::kLeave;
    }
    if (!reverse && !options->listOnly) SettleReadOnly(walk, foundPath, counterpartPath, status);
    return SubdirectoryResult::kMayDescend;
  }
  if (!IsAbsence(statusResult)) {
    // Not known to be missing: neither made nor the found tree removed.
    ReportFailure(options, ErrorMessage::kReading, counterpartPath);
    return SubdirectoryResult::kLeave;
  }
  if (!options->recurse && !options->createDirs) return SubdirectoryResult::kMayDescend;
  if (options->deleteExtra && (reverse || options->bidirectional)) {
    if (announce) {
      if (reverse)
        ReportAction(ReportLayout::kDeleteInDest, "Dir", foundPath);
      else
        ReportAction(ReportLayout::kDeleteInSource, foundPath, "Dir");
    }
    RemoveTree(walk, reverse, foundPath);
    return SubdirectoryResult::kLeave;
  }
  if (options->updateOnly && !options->createDirs) return SubdirectoryResult::kLeave;

  if (announce) {
    if (reverse)
      ReportAction(ReportLayout::kMakeInSource, counterpartPath, "Dir");
    else
      ReportAction(ReportLayout::kMakeInDest, "Dir", counterpartPath);
  }
  if (options->listOnly) {
    ++runCounters.dirsCreated;
    return SubdirectoryResult::kMayDescend;
  }
  const bool created = MakeDirectory(counterpartPath) == 0;
  if (!created) {
    // Whatever holds the name now (a link put there meanwhile) is not the
    // directory to give the found one's attributes.
    // Nothing inside it can be made either: one error says so.
    ReportFailure(options, ErrorMessage::kCreatingDirectory, counterpartPath);
    return SubdirectoryResult::kLeave;
  }
  ++runCounters.dirsCreated;
  FileAttributes found, made;
  // What the host keeps beside the bits goes first, so that the new
  // directory's bits are read with it.
  if (CarryMetadata(foundPath, counterpartPath) != 0 || GetAttributes(foundPath, &found) != 0 ||
      GetAttributes(counterpartPath, &made) != 0) {
    // Attributes that cannot be read cannot be carried over.
    ReportFailure(options, ErrorMessage::kSettingDirectoryAttributes, counterpartPath);
  } else if (!SameAttributes(found, made)) {
    // Only the forward pass under /S descends into what it made.
    const bool hold = !reverse && options->recurse && (found.bits & kAttrReadOnly) != 0;
    FileAttributes now = found;
    if (hold) now.bits &= (uint16_t)~kAttrReadOnly;
    const bool setNow = !SameAttributes(now, made);
    found.bits &= (uint16_t)~kAttrDirectory;
    now.bits &= (uint16_t)~kAttrDirectory;
    if (setNow && SetAttributes(counterpartPath, &now) != 0) {
      ReportFailure(options, ErrorMessage::kSettingDirectoryAttributes, counterpartPath);
    } else if (hold) {
      walk->pending.held = 1;
      walk->pending.attributes = found;
    }
  }
  return SubdirectoryResult::kMayDescend;
}

void FinishSubdirectory(Walk* walk, const char* path, const PendingAttributes& pending) {
  // Read-only now, the directory would refuse copies still going into it.
  if (pending.held) EndStartedCopies(walk);
  if (pending.held && SetAttributes(path, &pending.attributes) != 0)
    ReportFailure(walk->options, ErrorMessage::kSettingDirectoryAttributes, path);
}
