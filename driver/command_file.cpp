// Placeholder until command files arrive.
#include "driver/command_file.h"

int RunCommandFile(const SyncOptions*, const char*) { return 0; }
