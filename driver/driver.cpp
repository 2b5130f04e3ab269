// The program's frame: start-up, the command processor and the end of the
// run.
#include "driver/driver.h"

#include "driver/command_file.h"
#include "expand/expand.h"
#include "netware/netware.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/text.h"
#include "sync/sync.h"

DriverState driverState;

namespace {

// The command line's own switches; the summary tests them. Program-wide, as
// the start-up's fatal report (the copy buffer) and the reset for a new run
// reach them too.
SyncOptions commandLineOptions;

// Code page 437 single-line box characters.
constexpr unsigned char kBoxTopLeft = 0xDA, kBoxTopRight = 0xBF, kBoxBottomLeft = 0xC0,
                        kBoxBottomRight = 0xD9, kBoxHorizontal = 0xC4, kBoxVertical = 0xB3;

void DrawHorizontalEdge(int row, unsigned char left, unsigned char right) {
  PutScreenChar(1, row, left);
  for (int column = 2; column < kScreenColumns; ++column)
    PutScreenChar(column, row, kBoxHorizontal);
  PutScreenChar(kScreenColumns, row, right);
}

// Drawn while the whole screen is the text window; rows outside the screen
// are dropped by the console.
void DrawWindowFrame(int lines) {
  driverState.savedColumn = CursorColumn();
  driverState.savedRow = CursorRow();
  DrawHorizontalEdge(3, kBoxTopLeft, kBoxTopRight);
  for (int i = 1; i <= lines && i + 3 <= kScreenRows; ++i) {
    PutScreenChar(1, i + 3, kBoxVertical);
    PutScreenChar(kScreenColumns, i + 3, kBoxVertical);
  }
  DrawHorizontalEdge(lines + 4, kBoxBottomLeft, kBoxBottomRight);
  MoveCursor(1, 1);
}

void AllocateCopyBuffer() {
  uint16_t size = CopyBufferSizeFor(FreeHeapBytes());
  uint8_t* buffer = size != 0 ? static_cast<uint8_t*>(AllocateMemory(size)) : nullptr;
  if (buffer == nullptr) ReportFatal(&commandLineOptions, ErrorMessage::kAllocatingBuffer);
  copyBuffer.bytes = buffer;
  copyBuffer.size = size;
}

void WriteSummary(const SyncOptions& options) {
  if (!options.quiet) {
    ConsoleFormat("\n\r\n\r# Files copied  : %d", runCounters.filesCopied);
    if (options.deleteExtra) ConsoleFormat("\n\r# Files deleted : %d", runCounters.filesDeleted);
    if (options.recurse || options.createDirs || runCounters.dirsCreated != 0)
      ConsoleFormat("\n\r# Dirs created  : %d", runCounters.dirsCreated);
    if (options.recurse || options.createDirs)
      ConsoleFormat("\n\r# Dirs removed  : %d", runCounters.dirsRemoved);
    if (runCounters.errorCount != 0)
      ConsoleFormat("\n\r# Errors        : %d", runCounters.errorCount);
  }
  if (options.listOnly && !options.quiet) ConsoleWrite("\n\rList mode! Nothing copied or deleted.");
}

void RestoreFullScreen(const SyncOptions& options) {
  SetTextWindow(1, 1, kScreenColumns, kScreenRows);
  if (options.windowLines + 4 > driverState.savedRow) driverState.savedRow = options.windowLines + 4;
  MoveCursor(driverState.savedColumn, driverState.savedRow);
}

// The error count, but a run with errors never exits 0.
int ExitCodeFor(Counter errors) {
  if (errors <= 0) return 0;
  return errors > 255 ? 255 : (int)errors;
}

}  // namespace

void ResetProgramState() {
  ResetRunState();
  FillBytes(&driverState, 0, sizeof driverState);
  driverState.firstCommand = 1;
  InitOptions(&commandLineOptions);
  ResetExpandState();
  ResetCommandFileState();
}

uint16_t CopyBufferSizeFor(uint16_t freeBytes) {
  int32_t size = (int32_t)freeBytes - 16384;
  if (size > 16384) size = 16384;
  size -= size % 4096;
  return size > 0 ? (uint16_t)size : 0;
}

CommandResult ProcessCommand(int count, char* const* arguments, SyncOptions* options) {
  CommandSlots slots = {};
  ParseOptions(count, arguments, options, &slots, options == &commandLineOptions);
  bool syncCommand = slots.source != nullptr && slots.destination != nullptr && slots.commandFile == nullptr;
  bool fileCommand = slots.commandFile != nullptr && slots.source == nullptr && slots.destination == nullptr;
  if (!syncCommand && !fileCommand) return CommandResult::kNotACommand;

  if (driverState.firstCommand && !options->quiet) {
    if (options->windowMode) DrawWindowFrame(options->windowLines);
    ConsoleWrite(kBannerText);
    if (options->windowMode) {
      SetTextWindow(2, 4, kScreenColumns - 1, options->windowLines + 3);
      ClearWindow();
    }
  }
  driverState.firstCommand = 0;

  if (fileCommand) return RunCommandFile(options, slots.commandFile);
  if (ResolvePaths(options, slots.source, slots.destination, &commandPaths))
    SyncDirectory(options, commandPaths.sourceDir, commandPaths.destDir, commandPaths.namePattern,
                  commandPaths.extPattern);
  return CommandResult::kRan;
}

int RunProgram(int count, char* const* arguments) {
  ResetProgramState();
  InitRequester();
  AllocateCopyBuffer();

  if (ProcessCommand(count, arguments, &commandLineOptions) == CommandResult::kNotACommand)
    ShowUsage();

  ReleaseMemory(copyBuffer.bytes);
  copyBuffer.bytes = nullptr;
  WriteSummary(commandLineOptions);
  if (commandLineOptions.windowMode) RestoreFullScreen(commandLineOptions);
  ConsoleWrite("\n\r");
  FlushConsole();
  return ExitCodeFor(runCounters.errorCount);
}
