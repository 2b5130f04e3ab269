// The rules of DOS that every platform keeps alike, each written once: the
// "." and ".." entries, the search attribute mask, the two-second resolution
// of stamps and the program segment prefix's words. The case-blind compare of
// names is SameTextIgnoringCase (platform/text.h).
#pragma once
#include <stdint.h>

#include "platform/files.h"

// "." and "..": a directory's search returns them (INT 21h/4Eh does, for a
// subdirectory), but they name no entry of their own.
inline bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The bits of an entry that keep it out of a search unless the mask names
// them: DOS's find-first returns an entry whose hidden, system and directory
// bits are all in the mask, and a volume label only to a search that asks
// for the label.
constexpr uint16_t kSelectiveBits = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume;
inline bool PassesMask(uint8_t attrib, uint16_t mask) { return (attrib & kSelectiveBits & ~mask) == 0; }

// Seconds as compared: floored to the even second, the resolution of the DOS
// time word, so that a stamp compares as DOS would store it.
inline int64_t FlooredToTwoSeconds(int64_t seconds) { return seconds - (((seconds % 2) + 2) % 2); }

// Words of a program segment prefix: the parent's PSP segment and the
// environment's segment.
constexpr uint16_t kPspParentOffset = 0x16;
constexpr uint16_t kPspEnvironmentOffset = 0x2C;
