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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallTree();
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
