// System services: memory, program end, environment. Reached through
// `systemServices`, filled by the host, the DOS build or the tests.
#pragma once
#include "platform/capacity.h"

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
  // Real-mode memory as far as the master-environment search needs it: the
  // program's own PSP segment, a word at segment:offset, and the text that
  // starts at segment:offset (null when none is there). A table without them
  // shows a PSP chain that holds no master environment.
  uint16_t (*ownPspSegment)() = nullptr;
  uint16_t (*readSegmentWord)(uint16_t segment, uint16_t offset) = nullptr;
  const char* (*segmentText)(uint16_t segment, uint16_t offset) = nullptr;
  // The workstation's own clock in the server clock's layout: year within its
  // century, month, day, hour, minute, second, day of the week (0 = Sunday).
  void (*readLocalClock)(uint8_t clock[7]) = nullptr;
  // The local user's login name into `name` (empty when there is none).
  void (*readLocalUserName)(char* name, size_t capacity) = nullptr;
  // Nonzero once the user asked the run to stop (Ctrl-C, a request to
  // terminate); safe to call from any thread. Null where a stop never comes
  // this way (DOS ends a run at Ctrl-Break itself, the tests' platforms).
  int (*stopRequested)() = nullptr;
  // Ends the program after a stop request: output written, then the end that
  // the system shows for such a stop (the host: killed by the signal).
  void (*exitStopped)() = nullptr;
  // Whether `name` is the environment name of `length` bytes at `entry`, as
  // the system finds names (Windows: in any case). Null where names match
  // byte for byte, as on Linux and DOS.
  bool (*sameEnvironmentName)(const char* name, const char* entry, size_t length) = nullptr;
};

extern const SystemServices* systemServices;

inline uint16_t FreeHeapBytes() { return systemServices->freeHeapBytes(); }
inline void* AllocateMemory(size_t bytes) { return systemServices->allocate(bytes); }
inline void ReleaseMemory(void* block) { systemServices->release(block); }
// The call does not come back. The loop after it, never reached, tells every
// compiler so without a builtin of any one of them, and costs no code.
[[noreturn]] inline void ExitProgram(int code) {
  systemServices->exitProgram(code);
  for (;;) {
  }
}
// Also where no table is installed: platform code shared with tests that
// install only the file services asks it too.
inline bool StopRequested() {
  return systemServices != nullptr && systemServices->stopRequested != nullptr &&
         systemServices->stopRequested() != 0;
}
// As ExitProgram, for a run that a stop request ended.
[[noreturn]] inline void ExitStopped() {
  systemServices->exitStopped();
  for (;;) {
  }
}
inline const char* OwnEnvironment() { return systemServices->ownEnvironment(); }
// Null where environment names match byte for byte.
inline auto EnvironmentNameMatcher() { return systemServices->sameEnvironmentName; }
inline uint16_t OwnPspSegment() {
  return systemServices->ownPspSegment ? systemServices->ownPspSegment() : 0;
}
inline uint16_t ReadSegmentWord(uint16_t segment, uint16_t offset) {
  return systemServices->readSegmentWord ? systemServices->readSegmentWord(segment, offset) : 0;
}
inline const char* SegmentText(uint16_t segment, uint16_t offset) {
  return systemServices->segmentText ? systemServices->segmentText(segment, offset) : nullptr;
}
// False when the platform has no clock of its own to offer.
inline bool ReadLocalClock(uint8_t clock[7]) {
  if (!systemServices->readLocalClock) return false;
  systemServices->readLocalClock(clock);
  return true;
}
inline void ReadLocalUserName(char* name, size_t capacity) {
  if (capacity > 0) name[0] = '\0';
  if (systemServices->readLocalUserName) systemServices->readLocalUserName(name, capacity);
}
