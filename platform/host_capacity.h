// Capacities and widths of the Linux host, as platform/capacity.h gives them
// to the Linux build. The Windows and DOS builds have their own
// (windows_capacity.h, dos_capacity.h: 63-character paths, 8.3 names).
#pragma once
#include <stdint.h>
#include <stddef.h>

// A path with its terminating zero. Linux allows 4096 bytes.
constexpr size_t kPathCapacity = 4096;
// A copy's temporary path: its target's directory and a temporary name, which
// may not fit where a short target name did. The host reaches it through the
// directory, so it need not fit in one host call.
constexpr size_t kTempPathCapacity = kPathCapacity + 64;
// Copies that run apart from the walk, and the room for their paths.
constexpr size_t kStartedCopyCapacity = 512;
constexpr size_t kStartedCopyTextCapacity = 256u << 10;
// One directory entry's name with its terminating zero.
constexpr size_t kNameCapacity = 256;
// The name and extension parts of a file pattern, each with its zero.
constexpr size_t kNamePatternCapacity = 256;
constexpr size_t kExtPatternCapacity = 256;

// A command-file line holds a full path on each side with switches; its
// expansion has room for values as long again.
constexpr size_t kCommandLineCapacity = 2 * kPathCapacity + 256;
constexpr size_t kExpandAreaCapacity = 2 * kCommandLineCapacity;

// File sizes are 64-bit on the host.
typedef uint64_t FileSize;
// Run counters never wrap: wide enough for any tree the host can hold.
typedef int64_t Counter;
