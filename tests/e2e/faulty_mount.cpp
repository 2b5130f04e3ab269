#include "e2e/faulty_mount.h"

#include <time.h>

#include <sstream>

namespace e2e {
namespace {

constexpr char kCallLog[] = "calls.log";

std::vector<std::string> Options(const std::vector<std::string>& faults) {
  std::vector<std::string> options = {"--log", kCallLog};
  for (const std::string& fault : faults) options.insert(options.end(), {"--fault", fault});
  return options;
}

}  // namespace

FaultyMount::FaultyMount(const std::vector<std::string>& faults) : ScriptMount("faulty_fs.py", Options(faults)) {}

void FaultyMount::SetFaults(const std::vector<std::string>& faults) {
  std::string words;
  for (const std::string& fault : faults) words += fault + "\n";
  // The model reads the control file again whenever its time changes.
  static time_t stamp = time(nullptr);
  WriteFile(Backing(".faults"), words, ++stamp);
}

void FaultyMount::MakeMeanwhile(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string lines;
  for (const auto& [path, like] : files) lines += path + " " + like + "\n";
  WriteFile(Backing(".meanwhile"), lines, time(nullptr));
}

std::vector<std::string> FaultyMount::Calls() const {
  std::vector<std::string> lines;
  std::istringstream log(ReadFile(Beside(kCallLog)));
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace e2e
