// System services: memory, program end, environment. Reached through
// `systemServices`, filled by the host, the DOS build or the tests.
#pragma once
#include "capacity.h"

struct SystemServices {
  // Heap bytes not yet allocated, as DOS would count them (16-bit).
  uint16_t (*freeHeapBytes)();
  void* (*allocate)(size_t bytes);
  void (*release)(void* block);
  // Ends the program at once with this exit code; output is flushed first.
  void (*exitProgram)(int code);
  // The program's own environment as a DOS block: "NAME=value" entries, each
  // zero-terminated, an empty entry at the end.
  const char* (*ownEnvironment)();
};

extern const SystemServices* systemServices;

inline uint16_t FreeHeapBytes() { return systemServices->freeHeapBytes(); }
inline void* AllocateMemory(size_t bytes) { return systemServices->allocate(bytes); }
inline void ReleaseMemory(void* block) { systemServices->release(block); }
[[noreturn]] inline void ExitProgram(int code) {
  systemServices->exitProgram(code);
  __builtin_unreachable();
}
inline const char* OwnEnvironment() { return systemServices->ownEnvironment(); }
