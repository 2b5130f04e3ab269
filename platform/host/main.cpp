#include "driver/command_file.h"
#include "driver/driver.h"
#include "platform/host/host.h"

int main(int argc, char** argv, char** envp) {
  InstallHostPlatform(envp);
  hostCommandLine = true;
  hostQuotedWords = true;
  hostDriveZ = true;
  hostShellPatterns = true;
  int code = RunProgram(argc, argv);
  FinishConsole();
  return code;
}
