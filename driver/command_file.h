// Command files: a series of commands, one a line.
#pragma once
#include "driver/options.h"

// Runs the command file `name` with lines starting from `options`. Returns 0
// when the file ran to its end and -1 when it was abandoned.
int RunCommandFile(const SyncOptions* options, const char* name);
