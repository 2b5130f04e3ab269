// What the fuzz targets share: a fresh fake platform for every input, a run
// of the whole program on it, and the checks that hold after any run.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

// A fresh fake platform holding a small tree: C:\SRC with files of every
// attribute and a subdirectory, D:\DST with some of them changed.
void InstallTree();

struct Outcome {
  int exitCode;
  bool fatal;  // ended through ExitProgram
};

// Runs the program on `words` (entry 0 is added) and checks what must hold
// after every run: a normal end leaves no handle, search or heap block open;
// blocks a fatal end left behind are released, as DOS does at exit.
Outcome RunProgramOn(const std::vector<std::string>& words);

// Starts the NetWare client on the requester installed and asks it for
// everything a command file can: every connection and server value, and
// bindery references, through the line expander.
void RunNetWareClient();

// The input cut into pieces at `separator`, at most `limit` of them.
std::vector<std::string> Split(const uint8_t* data, size_t size, char separator, size_t limit);

// Stops the fuzzer with a message when `condition` is false.
void Check(bool condition, const char* what);

}  // namespace fuzz
