// Searches on Windows: a directory read whole, matched by DOS's rule on the
// long names, ordered by the names' bytes, and handed out one by one.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/wildcard.h"
#include "platform/windows/windows_files.h"

namespace {

using namespace winfs;

struct SearchEntry {
  uint8_t attrib;
  uint8_t isLink;
  uint16_t date;
  uint16_t time;
  int64_t seconds;
  FileSize size;
  std::string name;
};

struct SearchState {
  std::vector<SearchEntry> entries;
  size_t next = 0;
};

void FillRecord(FindRecord* record, const SearchEntry& entry) {
  record->attrib = entry.attrib;
  record->time = entry.time;
  record->date = entry.date;
  record->seconds = entry.seconds;
  record->size = entry.size;
  CopyText(record->name, sizeof record->name, entry.name.c_str());
  record->isLink = entry.isLink;
  record->unaddressable = 0;  // a Windows name never holds a "\"
}

// One found entry in the search's terms; false when it is to be left out.
bool DescribeFound(const std::string& directory, const WIN32_FIND_DATAW& found, uint16_t mask,
                   SearchEntry* entry) {
  char name[kNameCapacity];
  // A name that UTF-8 cannot hold (an unpaired surrogate) or that is too
  // long cannot be named back: left out.
  if (!Utf8FromWide(found.cFileName, name, sizeof name)) return false;
  // A running copy's temporary file takes part in no search.
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTempName(name) &&
      HeldByACopy(directory + name))
    return false;
  EntryInfo info = InfoOf(found.dwFileAttributes, found.ftLastWriteTime, found.nFileSizeHigh, found.nFileSizeLow);
  bool link = IsLinkTag(found.dwFileAttributes, found.dwReserved0);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    std::string path = directory + name;
    wchar_t wide[kWidePathCapacity];
    if (!SystemPath(path.c_str(), wide, kWidePathCapacity) || !InfoThrough(wide, &info))
      return false;
  }
  entry->attrib = (uint8_t)(info.attributes & kDosBits);
  if (!PassesMask(entry->attrib, mask)) return false;
  entry->isLink = link ? 1 : 0;
  DosWordsOf(info.lastWrite, &entry->date, &entry->time);
  entry->seconds = ComparedSeconds(info.lastWrite);
  entry->size = info.size;
  entry->name = name;
  return true;
}

}  // namespace

namespace winfs {

int WinFindFirst(const char* pattern, uint16_t mask, FindRecord* record) {
  record->state = nullptr;
  size_t nameStart = NameStart(pattern);
  std::string directory(pattern, nameStart);
  const char* namePattern = pattern + nameStart;
  if (namePattern[0] == '\0') return CodeFor(ERROR_FILE_NOT_FOUND);
  // A pattern with wildcards is matched here, by DOS's rule on the long
  // names, so that the system's short names never match; a plain name is
  // looked up as it is, and the system folds its case. In a directory that
  // tells names apart a plain name is matched here too: exactly, or in any
  // case where the search asks for every spelling.
  bool wild = HasWildcard(namePattern);
  bool exact = !wild && directoryCaseSensitivity(directory.c_str()) == 1;
  wchar_t wanted[kNameCapacity];
  if (exact && !WideFromUtf8(namePattern, wanted, kNameCapacity)) return CodeFor(ERROR_INVALID_NAME);
  std::string search = wild || exact ? directory + "*" : std::string(pattern);
  wchar_t wide[kWidePathCapacity];
  if (!SystemPath(search.c_str(), wide, kWidePathCapacity)) return CodeFor(ERROR_FILENAME_EXCED_RANGE);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(wide, &found);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return CodeFor(error == ERROR_FILE_NOT_FOUND && !wild ? ERROR_FILE_NOT_FOUND : error);
  }
  auto* state = new SearchState;
  do {
    char name[kNameCapacity];
    if (wild && (!Utf8FromWide(found.cFileName, name, sizeof name) || !MatchesPattern(namePattern, name)))
      continue;
    if (exact && CompareStringOrdinal(found.cFileName, -1, wanted, -1, SearchesAnyCase(mask)) != CSTR_EQUAL)
      continue;
    SearchEntry entry;
    if (DescribeFound(directory, found, mask, &entry)) state->entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &found));
  DWORD end = GetLastError();
  FindClose(find);
  if (end != ERROR_NO_MORE_FILES) {
    delete state;
    return CodeFor(end);
  }
  if (state->entries.empty()) {
    delete state;
    return CodeFor(wild ? ERROR_NO_MORE_FILES : ERROR_FILE_NOT_FOUND);
  }
  // The dots first, then by the names' bytes, as the other platforms list:
  // the file system's own order (NTFS's by upper case) would order a run's
  // report otherwise.
  std::stable_sort(state->entries.begin(), state->entries.end(), [](const SearchEntry& a, const SearchEntry& b) {
    bool aDots = IsDotEntry(a.name.c_str()), bDots = IsDotEntry(b.name.c_str());
    if (aDots != bDots) return aDots;
    return a.name < b.name;
  });
  FillRecord(record, state->entries[0]);
  state->next = 1;
  record->state = state;
  return Succeeded();
}

void WinFindClose(FindRecord* record) {
  delete static_cast<SearchState*>(record->state);
  record->state = nullptr;
}

int WinFindNext(FindRecord* record) {
  auto* state = static_cast<SearchState*>(record->state);
  if (state == nullptr) return CodeFor(ERROR_NO_MORE_FILES);
  if (state->next >= state->entries.size()) {
    WinFindClose(record);
    return CodeFor(ERROR_NO_MORE_FILES);
  }
  FillRecord(record, state->entries[state->next++]);
  return Succeeded();
}

}  // namespace winfs
