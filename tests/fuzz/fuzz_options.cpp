// The switch parser and the command processor: the input is a command line,
// one word a line, run as a whole program on the fake platform's small tree.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallTree();
  fuzz::RunProgramOn(fuzz::Split(data, size, '\n', 40));
  return 0;
}
