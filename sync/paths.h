// Path text helpers shared by the engine's parts.
#pragma once
#include "platform/capacity.h"
#include "platform/dos_rules.h"
#include "platform/files.h"
#include "sync/run.h"

// Drive-root form: holds ":" and is shorter than 4 characters (C:, C:X).
bool IsDriveRootForm(const char* path);

// Makes `path` (of `kPathCapacity`) hold its first `length` characters, then
// "\" and `name`. False when that would not fit; `path` is then as it was.
bool JoinPath(char* path, size_t length, const char* name);

// Reports a path that does not fit the platform's capacity. `name`, when not
// null, is the component that was to be appended to `path`.
void ReportPathTooLong(const SyncOptions* options, const char* path, const char* name);
// As ReportPathTooLong, then the program ends with 1.
[[noreturn]] void ReportFatalPathTooLong(const SyncOptions* options, const char* path,
                                         const char* name);

// "." and ".." (IsDotEntry) take part in no pass.

// True when an entry of the kinds in `mask` answers to `path`.
bool EntryExists(const char* path, uint16_t mask);
