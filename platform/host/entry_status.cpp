// Times in DOS words and the status of one entry in DOS terms.
#include <string.h>
#include <time.h>

#include "platform/dostime.h"
#include "platform/host/plain_files.h"

namespace hostfs {

// The words of the seconds converted last, by the seconds' low bits: the two
// files of a pair in step have the same stamp, and the local time costs more
// than the status call's other work.
struct WordsOfSecond {
  time_t seconds;
  uint16_t date;
  uint16_t time;
  bool known;
};
// One a thread: the look-ahead's workers read statuses too.
thread_local WordsOfSecond wordsCache[256];

void DosWordsOf(time_t seconds, uint16_t* date, uint16_t* time) {
  WordsOfSecond& cached = wordsCache[(size_t)seconds & 255];
  if (cached.known && cached.seconds == seconds) {
    *date = cached.date;
    *time = cached.time;
    return;
  }
  struct tm local;
  CivilTime civil;
  if (localtime_r(&seconds, &local) == nullptr) {
    // Beyond what the host calendar can hold: the clamp decides.
    civil = seconds < 0 ? CivilTime{1970, 1, 1, 0, 0, 0} : CivilTime{9999, 12, 31, 23, 59, 59};
  } else {
    int year = local.tm_year > 8000 ? 9900 : local.tm_year + 1900;
    civil = {year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  }
  PackDosStamp(civil, date, time);
  cached = {seconds, *date, *time, true};
}

int64_t ComparedSeconds(time_t seconds) { return FlooredToTwoSeconds((int64_t)seconds); }



void DescribeEntry(const struct stat& info, const char* name, bool isLink, EntryStatus* status) {
  const bool directory = S_ISDIR(info.st_mode);
  status->size = directory ? 0 : (FileSize)info.st_size;
  status->seconds = ComparedSeconds(info.st_mtime);
  DosWordsOf(info.st_mtime, &status->date, &status->time);
  uint8_t attrib = directory ? kAttrDirectory : 0;
  if ((info.st_mode & S_IWUSR) == 0) attrib |= kAttrReadOnly;
  if (IsDotHidden(name)) attrib |= kAttrHidden;
  status->attrib = attrib;
  status->permissions = (uint16_t)(info.st_mode & 07777);
  status->isLink = isLink;
  status->searchable = directory || S_ISREG(info.st_mode);
  status->plain = S_ISREG(info.st_mode) && !isLink && info.st_nlink == 1;
}

int StatEntryAt(int directoryFd, const char* name, EntryStatus* status, struct stat* info) {
  if (fstatat(directoryFd, name, info, AT_SYMLINK_NOFOLLOW) != 0) return DosErrorOf(errno);
  const bool isLink = S_ISLNK(info->st_mode);
  if (isLink && fstatat(directoryFd, name, info, 0) != 0) return DosErrorOf(errno);
  DescribeEntry(*info, HostBaseName(name), isLink, status);
  return 0;
}

void FillStatus(const EntryStatus& entry, FileStatus* status) {
  status->size = entry.size;
  status->seconds = entry.seconds;
  // The bits the status itself tells (the stored ones come with GetAttributes).
  status->attrib = entry.attrib;
}

bool NamesNoEntry(const char* path) {
  // As the search with mask 22 it stands for: a blank last name (a trailing
  // separator, a bare drive) finds nothing.
  return path[LastComponentStart(path)] == '\0';
}

int PlainReadStatus(const char* path, FileStatus* status) {
  if (NamesNoEntry(path)) return kErrorFileNotFound;
  HostPath host(path);
  if (!host.ok) return kErrorFileNotFound;
  EntryStatus entry;
  struct stat info;
  int result = StatEntryAt(AT_FDCWD, host.text, &entry, &info);
  if (result != 0) return result;
  FillStatus(entry, status);
  return 0;
}

}  // namespace hostfs
