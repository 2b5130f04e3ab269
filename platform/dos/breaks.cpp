// Ctrl-Break and critical errors (handlers in breaks.S). A critical error
// comes back as a failed call; a break ends the run with exit code 1 once
// the copy in progress is undone and the cursor is below the window, so the
// prompt never lands inside the frame.
#include "platform/dos/dos.h"

extern "C" {
void DosCriticalErrorHandler();
void DosBreakHandler();
extern uint16_t dosBreakDataSegment;
[[noreturn]] void DosEndInterruptedRun();
}

namespace {

uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %w0" : "=r"(segment));
  return segment;
}

void SetVector(uint8_t vector, void (*handler)()) {
  DosRegisters registers = DosRegistersFor((uint16_t)(0x2500 | vector));
  registers.ds = CodeSegment();
  registers.dx = (uint16_t)(uintptr_t)handler;
  CallDos(&registers);
}

}  // namespace

// DOS puts both vectors back from the PSP when the program ends.
void InstallBreakHandlers() {
  uint16_t data = DataSegment();
  asm volatile("movw %w0, %%cs:dosBreakDataSegment" : : "r"(data) : "memory");
  SetVector(0x23, DosBreakHandler);
  SetVector(0x24, DosCriticalErrorHandler);
}

extern "C" void DosEndInterruptedRun() {
  UndoCopyInProgress();
  // The frame's bottom edge lies just below a window that does not start at
  // the top; the cursor goes to the row after it, or after its own line.
  ScreenModel& m = screenModel;
  int row = m.windowTop > 1 ? m.windowBottom + 1 : m.cursorRow;
  if (row > kScreenRows) row = kScreenRows;
  SetTextWindow(1, 1, kScreenColumns, kScreenRows);
  MoveCursor(1, row);
  ConsoleWrite("\n\r");
  dosSystemServices.exitProgram(1);
  for (;;) {
  }
}
