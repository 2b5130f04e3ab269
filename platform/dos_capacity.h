// Capacities and widths of the DOS build, as platform/capacity.h gives them
// to it: DOS paths of 63 characters, 8.3 names. The Linux and Windows builds
// have their own (host_capacity.h, windows_capacity.h).
#pragma once
#include <stdint.h>
#include <stddef.h>

// A path with its terminating zero: DOS allows 63 characters.
constexpr size_t kPathCapacity = 64;
// A copy's temporary path: DOS makes it within the path's own room.
constexpr size_t kTempPathCapacity = kPathCapacity;
// No copy runs apart from the walk on DOS: no room is held for one.
constexpr size_t kStartedCopyCapacity = 0;
constexpr size_t kStartedCopyTextCapacity = 0;
// One 8.3 directory entry's name with its terminating zero.
constexpr size_t kNameCapacity = 13;
// The name and extension parts of a file pattern, each with its zero.
constexpr size_t kNamePatternCapacity = 20;
constexpr size_t kExtPatternCapacity = 10;

// A command-file line: at most 99 characters, its "\n" included, and the
// terminator; the expansion of a line: at most 255 characters and the
// terminator.
constexpr size_t kCommandLineCapacity = 100;
constexpr size_t kExpandAreaCapacity = 256;

// DOS file sizes are 32-bit.
typedef uint32_t FileSize;
// Run counters: 32 bits hold any count a DOS disk can produce.
typedef int32_t Counter;
