// BREAKIN FUNCTION N [CRITICAL]: stays resident and types Ctrl-C at the Nth
// call of the DOS function FUNCTION (hexadecimal; 40 counts writes into open
// files only), so that a test can break a copy at a known point. With
// BREAK=ON, DOS notices it at that call and calls the program's INT 23h
// handler. With CRITICAL, the call meets a critical error instead whose
// handler may not answer "Fail", as DOS would raise it.
#include "platform/dos/dos.h"

extern "C" {
void BreakinHook();
extern char __code_bytes[];
}

extern "C" int DosMain() {
  // The words: the function in hexadecimal, the count in decimal, the mode.
  char tail[128];
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  if (length > 127) length = 127;
  for (uint8_t i = 0; i < length; ++i) tail[i] = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
  tail[length] = ' ';
  uint16_t numbers[2] = {0, 0};
  int word = 0;
  bool inWord = false, critical = false;
  for (uint8_t i = 0; i <= length; ++i) {
    char c = tail[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) ++word;
      inWord = false;
      continue;
    }
    inWord = true;
    if (word >= 2) {
      critical = true;
      continue;
    }
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0 || (word == 1 && digit > 9)) return 2;
    numbers[word] = (uint16_t)(numbers[word] * (word == 0 ? 16 : 10) + digit);
  }
  if (word < 2 || numbers[1] == 0) return 2;
  uint8_t function = (uint8_t)numbers[0];
  uint16_t count = numbers[1];
  uint8_t mode = critical ? 1 : 0;
  DosRegisters registers = DosRegistersFor(0x3521);
  CallDos(&registers);
  uint32_t old = ((uint32_t)registers.es << 16) | registers.bx;
  uint16_t code;
  asm volatile("movw %%cs, %w0" : "=r"(code));
  asm volatile(
      "movl %0, %%cs:breakinOldVector\n\tmovw %w1, %%cs:breakinCountdown\n\t"
      "movb %b2, %%cs:breakinFunction\n\tmovb %b3, %%cs:breakinCritical"
      :
      : "r"(old), "r"(count), "q"(function), "q"(mode)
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
