// The DOS program's entry, called by start.S: the command tail into
// arguments, the platform installed, then the run.
#include "driver/command_file.h"
#include "driver/driver.h"
#include "platform/dos/dos.h"

namespace {

constexpr int kMaxArguments = 64;

// Handles for the process: the five standard ones, every command file open
// at once, a copy's source and temporary file, and a spare. DOS's own table
// holds 20.
constexpr uint16_t kProcessHandles = 5 + kOpenCommandFileLimit + 2 + 2;


// The command tail (at most 127 characters) and the words split out of it.
char commandTail[128];
char* arguments[kMaxArguments + 1];
char programName[] = "SYNMIR";

int SplitCommandTail() {
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  if (length > 127) length = 127;
  for (uint8_t i = 0; i < length; ++i) commandTail[i] = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
  commandTail[length] = '\0';
  int count = 0;
  arguments[count++] = programName;
  char* text = commandTail;
  while (count < kMaxArguments) {
    while (*text == ' ' || *text == '\t') *text++ = '\0';
    if (*text == '\0' || *text == '\r') break;
    arguments[count++] = text;
    while (*text != '\0' && *text != ' ' && *text != '\t' && *text != '\r') ++text;
    if (*text == '\r') *text = '\0';
  }
  arguments[count] = nullptr;
  return count;
}

// DOS 3.3 and later move the table to memory of its own (67h); where DOS
// refuses, the run keeps the 20, and an open beyond them fails as reported.
void RaiseHandleLimit() {
  DosRegisters registers = DosRegistersFor(0x3000);
  CallDos(&registers);
  uint8_t major = (uint8_t)registers.ax, minor = (uint8_t)(registers.ax >> 8);
  if (major < 3 || (major == 3 && minor < 30)) return;
  registers = DosRegistersFor(0x6700);
  registers.bx = kProcessHandles;
  CallDos(&registers);
}

}  // namespace

extern "C" int DosMain() {
  InitHeap();
  int count = SplitCommandTail();
  InitEnvironment();
  RaiseHandleLimit();
  fileServices = &dosFileServices;
  systemServices = &dosSystemServices;
  // The model takes the screen as it is before anything renders it.
  InitScreen();
  consoleDevice = &dosConsoleDevice;
  requesterPort = &dosRequesterPort;
  // Once the services are there: an interrupted run undoes its copy through them.
  InstallBreakHandlers();
  return RunProgram(count, arguments);
}
