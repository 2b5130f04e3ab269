#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/requester_host.h"

void SetHostEnvironment(char** environment);

void InstallHostPlatform(char** environment) {
  SetHostEnvironment(environment);
  fileServices = &hostFileServices;
  systemServices = &hostSystemServices;
  InstallHostConsole();
  ResetScreen();
  InstallHostRequester();
}
