// Run under Wine by cmake/wine_platform_check.sh in a directory that holds
// sens\ab.txt, sens\AB.txt, sens\Cd.txt and fold\Cd.txt, each made on the
// Linux side. Wine has no case-sensitive directories, so "sens" is made one
// here by standing in for the probe; "fold" keeps the system's answer. It
// prints each fault and exits with 1 when there was one.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "platform/windows/windows_platform.h"

namespace {

int (*systemProbe)(const char*) = nullptr;

// "sens" and everything in or below it tells names apart.
int SensitiveHere(const char* path) {
  if (std::strncmp(path, "sens", 4) == 0 && (path[4] == '\0' || IsPathSeparator(path[4]))) {
    int found = systemProbe(path);
    return found < 0 ? found : 1;
  }
  return systemProbe(path);
}

std::string Found(const char* pattern, uint16_t mask) {
  FindRecord record = {};
  std::set<std::string> names;
  int result = FindFirst(pattern, mask, &record);
  if (result != 0) return "error " + std::to_string(result);
  for (; result == 0; result = FindNext(&record)) names.insert(record.name);
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

}  // namespace

int main() {
  fileServices = &windowsFileServices;
  int faults = 0;
  auto expect = [&faults](const std::string& what, const std::string& got, const std::string& wanted) {
    if (got == wanted) return;
    std::printf("%s: %s, expected %s\n", what.c_str(), got.c_str(), wanted.c_str());
    ++faults;
  };

  // The system's own answer first: a directory that cannot say folds.
  expect("the system's answer for fold", std::to_string(FoldsCase("fold")), "1");
  expect("the system's answer for a missing one", std::to_string(FoldsCase("missing\\x")), "1");
  systemProbe = directoryCaseSensitivity;
  directoryCaseSensitivity = SensitiveHere;

  struct Folding {
    const char* directory;
    const char* folds;
  } foldings[] = {
      {"sens", "0"}, {"sens\\", "0"}, {"sens\\new\\deeper", "0"},  // a new one takes its parent's
      {"fold", "1"}, {"fold\\new", "1"}, {"", "1"},
  };
  for (const Folding& f : foldings)
    expect(std::string("FoldsCase(") + f.directory + ")", std::to_string(FoldsCase(f.directory)), f.folds);

  const std::string notFound = "error " + std::to_string(kErrorFileNotFound);
  struct Search {
    const char* pattern;
    uint16_t mask;
    std::string names;
  } searches[] = {
      // Where names are told apart: the exact name only, or every spelling when asked.
      {"sens\\ab.txt", kMaskAllFiles, "ab.txt"},
      {"sens\\AB.txt", kMaskAllFiles, "AB.txt"},
      {"sens\\aB.txt", kMaskAllFiles, notFound},
      {"sens\\cd.txt", kMaskAllFiles, notFound},
      {"sens\\aB.txt", kMaskAllFiles | kSearchAnyCase, "AB.txt ab.txt"},
      {"sens\\CD.TXT", kMaskAllFiles | kSearchAnyCase, "Cd.txt"},
      {"sens\\xy.txt", kMaskAllFiles | kSearchAnyCase, notFound},
      {"sens\\*.TXT", kMaskAllFiles, "AB.txt Cd.txt ab.txt"},
      // Where the system folds, as before: it finds the name in any case.
      {"fold\\CD.TXT", kMaskAllFiles, "Cd.txt"},
      {"fold\\cd.txt", kMaskAllFiles | kSearchAnyCase, "Cd.txt"},
  };
  for (const Search& s : searches)
    expect(std::string("FindFirst(") + s.pattern + ", " + std::to_string(s.mask) + ")",
           Found(s.pattern, s.mask), s.names);
  if (faults == 0) std::printf("case-sensitive directories are honoured\n");
  return faults == 0 ? 0 : 1;
}
