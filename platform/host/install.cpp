#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/host.h"
#include "platform/host/requester_host.h"

void SetHostEnvironment(char** environment);

void InstallHostPlatform(char** environment) {
  SetHostEnvironment(environment);
  fileServices = &hostReportingFileServices;
  failureReason = HostFailureReason;
  systemServices = &hostSystemServices;
  consoleDevice = isatty(STDERR_FILENO) ? &terminalConsoleDevice : &plainConsoleDevice;
  // The terminal rendering keeps the model's byte columns itself.
  consolePadsByDisplayWidth = consoleDevice == &plainConsoleDevice;
  consoleMessageStart = plainMessageStart;
  ResetScreen();
  InstallHostRequester();
}
