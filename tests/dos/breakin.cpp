// BREAKIN [N]: stays resident and types Ctrl-C when a program writes into an
// open file for the Nth time (default 1), so that a test can break a copy
// in progress at a known point. With BREAK=ON, DOS notices it at its next
// call and calls the program's INT 23h handler.
#include "platform/dos/dos.h"

extern "C" {
void BreakinHook();
extern char __code_bytes[];
}

extern "C" int DosMain() {
  uint16_t count = 0;
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  for (uint8_t i = 0; i < length; ++i) {
    char c = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
    if (c >= '0' && c <= '9') count = (uint16_t)(count * 10 + (c - '0'));
  }
  if (count == 0) count = 1;
  DosRegisters registers = DosRegistersFor(0x3521);
  CallDos(&registers);
  uint32_t old = ((uint32_t)registers.es << 16) | registers.bx;
  uint16_t code;
  asm volatile("movw %%cs, %w0" : "=r"(code));
  asm volatile("movl %0, %%cs:breakinOldVector\n\tmovw %w1, %%cs:breakinCountdown"
               :
               : "r"(old), "r"(count)
               : "memory");
  registers = DosRegistersFor(0x2521);
  registers.ds = code;
  registers.dx = (uint16_t)(uintptr_t)BreakinHook;
  CallDos(&registers);
  // Only the PSP and the code stay: the hook keeps its words in the code.
  registers = DosRegistersFor(0x3100);
  registers.dx = (uint16_t)(0x10 + ((uintptr_t)__code_bytes + 15) / 16);
  CallDos(&registers);
  return 1;
}
