// Interrupt calls through the one gateway in start.S.
#include "platform/dos/dos.h"

DosRegisters DosRegistersFor(uint16_t ax) {
  DosRegisters registers = {};
  registers.ax = ax;
  registers.ds = DataSegment();
  registers.es = registers.ds;
  return registers;
}

uint16_t DosInterrupt(uint8_t vector, DosRegisters* registers) {
  uint16_t offset = (uint16_t)(vector * 4);
  uint32_t target = ((uint32_t)FarReadWord(0, (uint16_t)(offset + 2)) << 16) | FarReadWord(0, offset);
  return DosCall(target, 1, registers);
}

uint16_t CallDos(DosRegisters* registers) { return DosInterrupt(0x21, registers); }

int CallDosWithPath(uint16_t function, const char* text, uint16_t cx, DosRegisters* registers) {
  *registers = DosRegistersFor(function);
  registers->cx = cx;
  registers->dx = NearOffset(text);
  if (CallDos(registers) & kCarryFlag) return registers->ax != 0 ? registers->ax : 1;
  return 0;
}
