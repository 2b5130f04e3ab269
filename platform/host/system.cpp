// System services of the Linux host.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/host/host.h"

namespace {

std::string environmentBlock;

uint16_t HostFreeHeapBytes() { return 0xFFFF; }
void* HostAllocate(size_t bytes) { return malloc(bytes); }
void HostRelease(void* block) { free(block); }

void HostExitProgram(int code) {
  FlushConsole();
  _exit(code);
}

const char* HostOwnEnvironment() { return environmentBlock.c_str(); }

}  // namespace

const SystemServices hostSystemServices = {
    HostFreeHeapBytes, HostAllocate, HostRelease, HostExitProgram, HostOwnEnvironment,
};

void SetHostEnvironment(char** environment) {
  environmentBlock.clear();
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    environmentBlock += *entry;
    environmentBlock += '\0';
  }
  environmentBlock += '\0';
}
