#include <unistd.h>

#include "platform/host/host.h"

void SetHostEnvironment(char** environment);

void InstallHostPlatform(char** environment) {
  SetHostEnvironment(environment);
  fileServices = &hostFileServices;
  systemServices = &hostSystemServices;
  consoleDevice = isatty(STDERR_FILENO) ? &terminalConsoleDevice : &plainConsoleDevice;
  ResetScreen();
}
