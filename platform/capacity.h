// The capacities and widths the core is built with: one platform's, picked by
// the definition its build sets (SYNMIR_PLATFORM_HOST for Linux,
// SYNMIR_PLATFORM_WINDOWS, SYNMIR_PLATFORM_DOS). The core is compiled once
// per platform, so they are constants, not fields of a service table.
#pragma once

#if defined(SYNMIR_PLATFORM_DOS)
#include "platform/dos_capacity.h"
#elif defined(SYNMIR_PLATFORM_WINDOWS)
#include "platform/windows_capacity.h"
#elif defined(SYNMIR_PLATFORM_HOST)
#include "platform/host_capacity.h"
#else
#error "the build names no platform: define SYNMIR_PLATFORM_HOST, SYNMIR_PLATFORM_WINDOWS or SYNMIR_PLATFORM_DOS"
#endif
