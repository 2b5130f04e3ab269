// Turns a command's source and destination texts into the directories and the
// file pattern of the directory pass, making a missing destination.
#include "platform/files.h"
#include "platform/text.h"
#include "platform/wildcard.h"
#include "sync/paths.h"
#include "sync/sync.h"

CommandPaths commandPaths;

namespace {

// Copies `length` characters of `text` into `target`; false when they do not
// fit its capacity.
bool CopyPart(char* target, size_t capacity, const char* text, size_t length) {
  if (length >= capacity) return false;
  CopyBytes(target, text, length);
  target[length] = '\0';
  return true;
}

// The DOS split of a file specification into drive and directory (kept
// together, with the trailing separator), name and extension.
bool SplitSpecification(const char* text, CommandPaths* paths) {
  while (*text == ' ') ++text;
  size_t length = TextLength(text);
  size_t nameStart = (length >= 2 && text[1] == ':') ? 2 : 0;
  for (size_t i = length; i > nameStart; --i) {
    if (IsPathSeparator(text[i - 1])) {
      nameStart = i;
      break;
    }
  }
  const char* name = text + nameStart;
  size_t nameLength = length - nameStart;
  // A last component "." or ".." names a directory.
  if (IsDotEntry(name)) {
    nameStart = length;
    name = text + length;
    nameLength = 0;
  }
  size_t extensionStart = nameLength;
  for (size_t i = nameLength; i > 0; --i) {
    if (name[i - 1] == '.') {
      extensionStart = i - 1;
      break;
    }
  }
  return CopyPart(paths->sourceDir, kPathCapacity, text, nameStart) &&
         CopyPart(paths->namePattern, kNamePatternCapacity, name, extensionStart) &&
         CopyPart(paths->extPattern, kExtPatternCapacity, name + extensionStart,
                  nameLength - extensionStart);
}

void SetWholePattern(CommandPaths* paths) {
  CopyText(paths->namePattern, kNamePatternCapacity, "*");
  CopyText(paths->extPattern, kExtPatternCapacity, ".*");
}

// What answers to `path`: 1 a directory, 0 another entry, -1 nothing.
int EntryKind(const char* path) {
  FindRecord record;
  if (FindFirst(path, kMaskPresence, &record) != 0) return -1;
  FindClose(&record);
  return (record.attrib & kAttrDirectory) ? 1 : 0;
}

// `path` (of kPathCapacity) becomes the first `length` characters of
// `directory`, "\\" and the command's pattern; false when that does not fit.
bool PatternIn(char* path, const char* directory, size_t length, const CommandPaths* paths) {
  return CopyPart(path, kPathCapacity, directory, length) && AppendText(path, kPathCapacity, "\\") &&
         AppendText(path, kPathCapacity, paths->namePattern) &&
         AppendText(path, kPathCapacity, paths->extPattern);
}

// Whether the destination holds the name that a source named (a
// two-way run brings it back).
bool DestinationHolds(const char* destinationText, const CommandPaths* paths) {
  char path[kPathCapacity];
  size_t length = TextLength(destinationText);
  if (length > 0 && IsPathSeparator(destinationText[length - 1])) --length;
  return PatternIn(path, destinationText, length, paths) && EntryExists(path, kMaskPresence);
}

void ResolveSource(const SyncOptions* options, const char* sourceText, const char* destinationText,
                   CommandPaths* paths) {
  size_t length = TextLength(sourceText);
  if (length >= kPathCapacity) ReportFatalPathTooLong(options, sourceText, nullptr);
  const bool wildcard = HasWildcard(sourceText);
  const int kind = wildcard ? -1 : EntryKind(sourceText);
  if (length > 0 && IsPathSeparator(sourceText[length - 1])) {
    CopyPart(paths->sourceDir, kPathCapacity, sourceText, length - 1);
    SetWholePattern(paths);
  } else if (wildcard || kind != 1) {
    // A file named alone is the pattern of itself: its pair is that one file.
    if (!SplitSpecification(sourceText, paths))
      ReportFatalPathTooLong(options, sourceText, nullptr);
    // A name without wildcards that names nothing is a typo, not an empty
    // source: going on would make the destination and report success.
    // Under /E the destination may hold it, to come back.
    const bool named = paths->namePattern[0] != '\0' || paths->extPattern[0] != '\0';
    if (!wildcard && kind == -1 && named &&
        !(options->bidirectional && DestinationHolds(destinationText, paths)))
      ReportFatal(options, ErrorMessage::kSourceNotFound, sourceText);
  } else {
    CopyText(paths->sourceDir, kPathCapacity, sourceText);
    SetWholePattern(paths);
  }
  size_t dirLength = TextLength(paths->sourceDir);
  if (dirLength > 0 && IsPathSeparator(paths->sourceDir[dirLength - 1]))
    paths->sourceDir[dirLength - 1] = '\0';

  if (IsDriveRootForm(paths->sourceDir)) {
    // DOS quirk kept: a root is tested for a matching file, not for itself.
    char search[kPathCapacity];
    if (!PatternIn(search, paths->sourceDir, TextLength(paths->sourceDir), paths))
      ReportFatalPathTooLong(options, paths->sourceDir, paths->namePattern);
    if (!EntryExists(search, kMaskHiddenSystem))
      ReportFatalFailure(options, ErrorMessage::kSourceNotFound, paths->sourceDir);
  } else if (!EntryExists(paths->sourceDir, kMaskPresence)) {
    ReportFatalFailure(options, ErrorMessage::kSourceDirectoryNotFound, paths->sourceDir);
  }
}

// A side that is written with deletions may not be the host's root: a
// mistyped or unset path must not empty the machine.
void RefuseRoot(const SyncOptions* options, const char* directory, const char* text) {
  // An empty directory is the root of the current drive, as the walk's
  // searches take it.
  if (IsRootDirectory(directory[0] == '\0' ? "\\" : directory))
    ReportFatal(options, ErrorMessage::kRootDirectory, text);
}

bool ResolveDestination(const SyncOptions* options, const char* destinationText,
                        CommandPaths* paths) {
  size_t length = TextLength(destinationText);
  if (length >= kPathCapacity) ReportFatalPathTooLong(options, destinationText, nullptr);
  if (length > 0 && IsPathSeparator(destinationText[length - 1])) {
    CopyPart(paths->destDir, kPathCapacity, destinationText, length - 1);
  } else if (HasWildcard(destinationText)) {
    ReportFatal(options, ErrorMessage::kInvalidDestination, destinationText);
  } else {
    CopyText(paths->destDir, kPathCapacity, destinationText);
  }

  if (options->deleteExtra || options->bidirectional)
    RefuseRoot(options, paths->destDir, destinationText);
  if (IsDriveRootForm(paths->destDir)) return true;
  const int kind = EntryKind(paths->destDir);
  // Every file of the pass would fail on a file that holds the name.
  if (kind == 0) ReportFatal(options, ErrorMessage::kDestinationNotDirectory, destinationText);
  if (kind == 1 || (options->updateOnly && !options->createDirs)) return true;
  if (options->listOnly || options->verbose)
    ReportAction(ReportLayout::kMakeInDest, "Dir", paths->destDir);
  if (!options->listOnly && MakeDirectory(paths->destDir) != 0) {
    // One error: nothing inside a directory that is not there can be made.
    ReportFailure(options, ErrorMessage::kCreatingDirectory, paths->destDir);
    return false;
  }
  ++runCounters.dirsCreated;
  return true;
}

}  // namespace

bool ResolvePaths(const SyncOptions* options, const char* sourceText, const char* destinationText,
                  CommandPaths* paths) {
  // An empty word is an unset variable, not the current drive's root.
  if (sourceText[0] == '\0' || destinationText[0] == '\0')
    ReportFatal(options, ErrorMessage::kEmptyPath);
  // The source is settled before the destination is looked at, so a bad
  // source ends the run before anything is made.
  ResolveSource(options, sourceText, destinationText, paths);
  if (options->bidirectional) RefuseRoot(options, paths->sourceDir, sourceText);
  return ResolveDestination(options, destinationText, paths);
}
