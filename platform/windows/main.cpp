// The Windows program's entry: the command line in UTF-16 turned into UTF-8
// arguments, the platform installed, then the run.
#include <string>
#include <vector>

#include "driver/command_file.h"
#include "driver/driver.h"
#include "platform/failure.h"
#include "platform/windows/windows_platform.h"

#include <shellapi.h>

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> texts;
  for (int i = 0; wide != nullptr && i < count; ++i) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? (size_t)length : 1, '\0');
    if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), length, nullptr, nullptr);
    texts.push_back(text);
  }
  if (wide != nullptr) LocalFree(wide);
  std::vector<char*> arguments;
  for (std::string& text : texts) {
    DropLongPathLead(text.data());
    arguments.push_back(text.data());
  }
  arguments.push_back(nullptr);

  InstallWindowsStopHandler();
  fileServices = &windowsFileServices;
  failureReason = WindowsFailureReason;
  systemServices = &windowsSystemServices;
  InstallWindowsConsole();
  ResetScreen();
  InstallWindowsRequester();
  // --help, --version and words that begin with "-" as on Linux; drive
  // letters are real, so an unknown switch gets no word on the drive Z:.
  linuxWindowsCommandLine = true;
  quotedCommandFileWords = true;
  int code = RunProgram((int)texts.size(), arguments.data());
  // A stop that came after the run's last safe point ends it as a stop does.
  if (StopRequested()) ExitStopped();
  FlushWindowsConsole();
  return code;
}
