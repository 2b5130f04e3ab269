// BREAKIN FUNCTION N: stays resident and types Ctrl-C at the Nth call of
// the DOS function FUNCTION (hexadecimal; 40 counts writes into open files
// only), so that a test can break a copy at a known point. With BREAK=ON,
// DOS notices it at that call and calls the program's INT 23h handler.
#include "platform/dos/dos.h"

extern "C" {
void BreakinHook();
extern char __code_bytes[];
}

extern "C" int DosMain() {
  // The two numbers: the function in hexadecimal, the count in decimal.
  uint16_t numbers[2] = {0, 0};
  int which = -1;
  bool inNumber = false;
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  for (uint8_t i = 0; i < length; ++i) {
    char c = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) {
      inNumber = false;
      continue;
    }
    if (!inNumber && ++which > 1) break;
    inNumber = true;
    numbers[which] = (uint16_t)(numbers[which] * (which == 0 ? 16 : 10) + digit);
  }
  if (which != 1 || numbers[1] == 0) return 2;
  uint8_t function = (uint8_t)numbers[0];
  uint16_t count = numbers[1];
  DosRegisters registers = DosRegistersFor(0x3521);
  CallDos(&registers);
  uint32_t old = ((uint32_t)registers.es << 16) | registers.bx;
  uint16_t code;
  asm volatile("movw %%cs, %w0" : "=r"(code));
  asm volatile(
      "movl %0, %%cs:breakinOldVector\n\tmovw %w1, %%cs:breakinCountdown\n\t"
      "movb %b2, %%cs:breakinFunction"
      :
      : "r"(old), "r"(count), "q"(function)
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
