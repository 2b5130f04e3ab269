#include "driver/command_file.h"
#include "driver/driver.h"
#include "platform/host/host.h"
#include "platform/system.h"

int main(int argc, char** argv, char** envp) {
  InstallStopHandlers();
  InstallHostPlatform(envp);
  linuxWindowsCommandLine = true;
  quotedCommandFileWords = true;
  absolutePathsOnDriveZ = true;
  shellExpandsPatterns = true;
  int code = RunProgram(argc, argv);
  // A stop that came after the run's last safe point still ends the program
  // as a stop does; everything is written.
  if (StopRequested()) ExitStopped();
  FinishConsole();
  return code;
}
