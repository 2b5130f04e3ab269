#include <unistd.h>

#include "platform/failure.h"
#include "platform/host/host.h"
#include "platform/host/requester_host.h"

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
