#include "sync/case_names.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/wildcard.h"
#include "sync/paths.h"
#include "sync/walk.h"

namespace {

// The first spelling that the last count found, as a path, and the other one
// of a pair being reported.
char firstSpelling[kPathCapacity];
char otherSpelling[kPathCapacity];

enum : int { kSearchFailed = -1 };

// A spelling of the name that ends `path`, of the kind the pass handles. The
// name is searched for as a pattern, so its own "?" and "*" match more than
// themselves: only an entry equal to it but for case is a spelling.
bool IsWanted(const FindRecord& record, const char* path, size_t length, bool directories) {
  return ((record.attrib & kAttrDirectory) != 0) == directories && !IsDotEntry(record.name) &&
         SameTextIgnoringCase(record.name, path + length + 1);
}

// Starts a search of the directory that `path` holds in its first `length`
// characters for every spelling of the name that follows it.
int FindSpellings(char* path, size_t length, bool directories, FindRecord* record) {
  path[length] = '\0';
  const bool built = BuildSearch(path, path + length + 1);
  path[length] = '\\';
  if (!built) return kSearchFailed;
  const uint16_t kinds = directories ? kMaskFilesAndDirs : kMaskAllFiles;
  return FindFirst(walkPaths.search, kinds | kSearchAnyCase, record);
}

// How many entries of the kind spell the name that ends `path` in some case,
// the first in name order kept in `firstSpelling`; kSearchFailed when the
// directory could not be read, which is then reported.
int CountSpellings(const SyncOptions* options, char* path, size_t length, bool directories) {
  FindRecord record;
  int count = 0;
  int found;
  for (found = FindSpellings(path, length, directories, &record); found == 0;
       found = FindNext(&record)) {
    if (!IsWanted(record, path, length, directories)) continue;
    if (++count == 1) {
      CopyText(firstSpelling, kPathCapacity, path);
      CopyBytes(firstSpelling + length + 1, record.name, TextLength(record.name));
    }
  }
  if (found == kSearchFailed || !IsAbsence(found)) {
    path[length] = '\0';
    ReportFailure(options, ErrorMessage::kReadingDirectory, path);
    path[length] = '\\';
    return kSearchFailed;
  }
  return count;
}

// Names the first spelling with each other one.
void ReportSpellings(const SyncOptions* options, char* path, size_t length, bool directories) {
  FindRecord record;
  int seen = 0;
  for (int found = FindSpellings(path, length, directories, &record); found == 0;
       found = FindNext(&record)) {
    if (!IsWanted(record, path, length, directories) || ++seen == 1) continue;
    CopyText(otherSpelling, kPathCapacity, path);
    CopyBytes(otherSpelling + length + 1, record.name, TextLength(record.name));
    ReportError(options, ErrorMessage::kNamesDifferInCase, firstSpelling, otherSpelling);
  }
}

bool IsFirstSpelling(const char* path, size_t length) {
  return CompareText(firstSpelling + length + 1, path + length + 1) == 0;
}

// Whether the side that folds holds an entry of the kind under the name.
bool FoldingSideHolds(const char* path, bool directories) {
  FileStatus status;
  return ReadStatus(path, &status) == 0 && ((status.attrib & kAttrDirectory) != 0) == directories;
}

}  // namespace

CaseFolding ProbeCaseFolding() {
  CaseFolding folding;
  folding.source = FoldsCase(walkPaths.source) != 0 ? 1 : 0;
  folding.dest = FoldsCase(walkPaths.dest) != 0 ? 1 : 0;
  return folding;
}

bool SettleCaseNames(const SyncOptions* options, CaseFolding folding, bool reverse,
                     bool directories, size_t sourceLength, size_t destLength) {
  if (folding.source == folding.dest) return true;  // both answer alike
  char* foundPath = reverse ? walkPaths.dest : walkPaths.source;
  char* otherPath = reverse ? walkPaths.source : walkPaths.dest;
  const size_t foundLength = reverse ? destLength : sourceLength;
  const size_t otherLength = reverse ? sourceLength : destLength;
  const bool foundFolds = (reverse ? folding.dest : folding.source) != 0;
  // With a pattern without wildcards a pass meets only the spelling it names.
  const bool everySpellingMet = HasWildcard(walkPaths.pattern);

  if (!foundFolds) {
    // The found side tells cases apart: the other side would take its
    // spellings of this name for one.
    const int count = CountSpellings(options, foundPath, foundLength, directories);
    if (count == kSearchFailed) return false;
    if (count < 2) return true;
    // Reported by the pass that meets the names first: the forward pass
    // meets them here, or on the folding source when it holds the name.
    bool report = !everySpellingMet || IsFirstSpelling(foundPath, foundLength);
    if (report && reverse) report = !FoldingSideHolds(otherPath, directories);
    if (report) ReportSpellings(options, foundPath, foundLength, directories);
    return false;
  }

  // The found side folds: the other side's exact lookup could miss the name
  // in another case, and may hold it in more than one.
  const int count = CountSpellings(options, otherPath, otherLength, directories);
  if (count == kSearchFailed) return false;
  if (count == 1) {
    CopyText(otherPath, kPathCapacity, firstSpelling);
    return true;
  }
  if (count == 0) return true;
  // The reverse pass found it on the folding destination; the forward pass
  // met these names on the source and reported them there.
  if (!reverse) ReportSpellings(options, otherPath, otherLength, directories);
  return false;
}
