#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/host.h"
#include "platform/netware_emulator/requester_emulator.h"

void InstallHostPlatform(char** environment) {
  SetHostEnvironment(environment);
  ReadCopyJobs(environment);
  fileServices = &hostReportingFileServices;
  failureReason = HostFailureReason;
  systemServices = &hostSystemServices;
  InstallHostConsole();
  ResetScreen();
  InstallHostRequester();
}
