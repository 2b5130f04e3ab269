#include "driver/driver.h"
#include "platform/host/host.h"

int main(int argc, char** argv, char** envp) {
  InstallHostPlatform(envp);
  hostCommandLine = true;
  hostDriveZ = true;
  int code = RunProgram(argc, argv);
  FinishConsole();
  return code;
}
