// Capacities and widths of the Windows platform, as platform/capacity.h gives
// them to the Windows build. The Linux and DOS builds have their own
// (host_capacity.h, dos_capacity.h).
#pragma once
#include <stdint.h>
#include <stddef.h>

// A path with its terminating zero, in UTF-8. Longer paths are refused
// whole, never cut.
constexpr size_t kPathCapacity = 4096;
// A copy's temporary path: its target's directory and a temporary name.
constexpr size_t kTempPathCapacity = kPathCapacity + 64;
// Copies that run apart from the walk, and the room for their paths.
constexpr size_t kStartedCopyCapacity = 512;
constexpr size_t kStartedCopyTextCapacity = 256u << 10;
// One directory entry's name with its terminating zero: 255 UTF-16 units
// take at most three UTF-8 bytes each.
constexpr size_t kNameCapacity = 768;
// The name and extension parts of a file pattern, each with its zero.
constexpr size_t kNamePatternCapacity = 768;
constexpr size_t kExtPatternCapacity = 768;

// A command-file line holds a full path on each side with switches; its
// expansion has room for values as long again.
constexpr size_t kCommandLineCapacity = 2 * kPathCapacity + 256;
constexpr size_t kExpandAreaCapacity = 2 * kCommandLineCapacity;

// File sizes are 64-bit.
typedef uint64_t FileSize;
// Run counters never wrap: wide enough for any tree the system can hold.
typedef int64_t Counter;
