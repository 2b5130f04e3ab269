// The command-file reader with line expansion. The input is a command file:
// the program runs it from the fake platform's disk, so every line is read
// in text mode, expanded, split and run. The first 99 bytes also go to the
// expander directly with their length, which scans on past zero bytes.
#include <string.h>

#include <algorithm>
#include <string>

#include "driver/command_file.h"
#include "expand/expand.h"
#include "fake/fake_platform.h"
#include "fuzz/fuzz_support.h"
#include "platform/system.h"

namespace {

// The fake disk answers this many file-service calls in a run and fails every
// later one, so the run ends at its next command's source test. A command file
// may copy a drive into a subdirectory of itself line after line, each line
// also copying the copies made by the lines before, and name itself to run it
// all 15 levels deep: legitimate work that grows exponentially with the lines.
// The seeds need a few hundred calls.
constexpr int kFileCallsPerRun = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallTree();
  fake::FailCall(fake::Op::Any, kFileCallsPerRun + 1, true);
  fake::AddFile("C:\\RUN.CMD", std::string(reinterpret_cast<const char*>(data), size));
  fuzz::RunProgramOn({"@C:\\RUN.CMD"});

  fuzz::InstallTree();
  char line[kCommandLineCapacity] = {};
  size_t length = std::min(size, kCommandLineCapacity - 1);
  memcpy(line, data, length);
  char* expanded = ExpandLine(line, (int16_t)length);
  if (expanded != nullptr) {
    fuzz::Check(strlen(expanded) < kExpandAreaCapacity, "an expanded line past the work area");
    ReleaseMemory(expanded);
  }
  return 0;
}
