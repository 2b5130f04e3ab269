// The case check of a found name against the other side, before the pair is
// judged.
#include "sync/case_names.h"

#include "platform/files.h"
#include "platform/text.h"
#include "platform/wildcard.h"
#include "sync/paths.h"
#include "sync/walk.h"

namespace {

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
int FindSpellings(Walk* walk, char* path, size_t length, bool directories, FindRecord* record) {
  path[length] = '\0';
  const bool built = BuildSearch(walk, path, path + length + 1);
  path[length] = '\\';
  if (!built) return kSearchFailed;
  const uint16_t kinds = directories ? kMaskFilesAndDirs : kMaskAllFiles;
  return FindFirst(walk->search, kinds | kSearchAnyCase, record);
}

// How many entries of the kind spell the name that ends `path` in some case,
// the first in name order kept in `walk->firstSpelling`; kSearchFailed when
// the directory could not be read, which is then reported.
int CountSpellings(Walk* walk, char* path, size_t length, bool directories) {
  FindRecord record;
  int count = 0;
  int found;
  for (found = FindSpellings(walk, path, length, directories, &record); found == 0;
       found = FindNext(&record)) {
    if (!IsWanted(record, path, length, directories)) continue;
    if (++count == 1) {
      CopyText(walk->firstSpelling, kPathCapacity, path);
      CopyBytes(walk->firstSpelling + length + 1, record.name, TextLength(record.name));
    }
  }
  if (found == kSearchFailed || !IsAbsence(found)) {
    path[length] = '\0';
    ReportFailure(walk->options, ErrorMessage::kReadingDirectory, path);
    path[length] = '\\';
    return kSearchFailed;
  }
  return count;
}

// Names the first spelling with each other one.
void ReportSpellings(Walk* walk, char* path, size_t length, bool directories) {
  FindRecord record;
  int seen = 0;
  for (int found = FindSpellings(walk, path, length, directories, &record); found == 0;
       found = FindNext(&record)) {
    if (!IsWanted(record, path, length, directories) || ++seen == 1) continue;
    CopyText(walk->otherSpelling, kPathCapacity, path);
    CopyBytes(walk->otherSpelling + length + 1, record.name, TextLength(record.name));
    ReportError(walk->options, ErrorMessage::kNamesDifferInCase, walk->firstSpelling,
                walk->otherSpelling);
  }
}

bool IsFirstSpelling(const Walk* walk, const char* path, size_t length) {
  return CompareText(walk->firstSpelling + length + 1, path + length + 1) == 0;
}

// Whether the side that folds holds an entry of the kind under the name.
bool FoldingSideHolds(const char* path, bool directories) {
  FileStatus status;
  return ReadStatus(path, &status) == 0 && ((status.attrib & kAttrDirectory) != 0) == directories;
}

}  // namespace

CaseFolding ProbeCaseFolding(const Walk* walk) {
  CaseFolding folding;
  folding.source = FoldsCase(walk->source) != 0 ? 1 : 0;
  folding.dest = FoldsCase(walk->dest) != 0 ? 1 : 0;
  return folding;
}

bool SettleCaseNames(Walk* walk, CaseFolding folding, bool reverse, bool directories,
                     size_t sourceLength, size_t destLength) {
  if (folding.source == folding.dest) return true;  // both answer alike
  char* foundPath = reverse ? walk->dest : walk->source;
  char* otherPath = reverse ? walk->source : walk->dest;
  const size_t foundLength = reverse ? destLength : sourceLength;
  const size_t otherLength = reverse ? sourceLength : destLength;
  const bool foundFolds = (reverse ? folding.dest : folding.source) != 0;
  // With a pattern without wildcards a pass meets only the spelling it names.
  const bool everySpellingMet = HasWildcard(walk->pattern);

  if (!foundFolds) {
    // The found side tells cases apart: the other side would take its
    // spellings of this name for one.
    const int count = CountSpellings(walk, foundPath, foundLength, directories);
    if (count == kSearchFailed) return false;
    if (count < 2) return true;
    // Reported by the pass that meets the names first: the forward pass
    // meets them here, or on the folding source when it holds the name.
    bool report = !everySpellingMet || IsFirstSpelling(walk, foundPath, foundLength);
    if (report && reverse) report = !FoldingSideHolds(otherPath, directories);
    if (report) ReportSpellings(walk, foundPath, foundLength, directories);
    return false;
  }

  // The found side folds: the other side's exact lookup could miss the name
  // in another case, and may hold it in more than one.
  const int count = CountSpellings(walk, otherPath, otherLength, directories);
  if (count == kSearchFailed) return false;
  if (count == 1) {
    CopyText(otherPath, kPathCapacity, walk->firstSpelling);
    return true;
  }
  if (count == 0) return true;
  // The reverse pass found it on the folding destination; the forward pass
  // met these names on the source and reported them there.
  if (!reverse) ReportSpellings(walk, otherPath, otherLength, directories);
  return false;
}
