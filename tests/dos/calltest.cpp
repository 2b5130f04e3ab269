// CALLTEST: checks the one gateway to interrupts and far calls (start.S)
// against procedures of its own, since DOSBox has no requester to call: the
// registers go in and come back, DS and ES included; the pushed words reach
// a far procedure, and the stack is whole again whether the callee takes
// them off (retf 6) or leaves them (retf); an interrupt handler's flags come
// back. Writes "ok" or the first mismatch to standard output.
#include "platform/dos/dos.h"

extern "C" char FarTakesWords[], FarLeavesWords[], InterruptSetsCarry[];

asm(R"(
	.code16
	.text
// Answers the pushed words in AX (function), BX (module), CX (caller) and
// the segments it found in DX (DS) and SI (ES); DI comes back plus one.
FarTakesWords:
	pushw %bp
	movw %sp, %bp
	movw 6(%bp), %ax
	movw 8(%bp), %bx
	movw 10(%bp), %cx
	movw %ds, %dx
	movw %es, %si
	incw %di
	popw %bp
	lretw $6
FarLeavesWords:
	pushw %bp
	movw %sp, %bp
	movw 6(%bp), %ax
	movw 8(%bp), %bx
	movw 10(%bp), %cx
	movw %ds, %dx
	movw %es, %si
	incw %di
	popw %bp
	lretw
// Sets the carry flag in the flags it returns to, and AX to BX + 1.
InterruptSetsCarry:
	pushw %bp
	movw %sp, %bp
	orw $1, 6(%bp)
	movw %bx, %ax
	incw %ax
	popw %bp
	iretw
)");

namespace {

const char* failure = nullptr;

void Check(bool good, const char* what) {
  if (!good && failure == nullptr) failure = what;
}

uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %w0" : "=r"(segment));
  return segment;
}

void CheckFarCall(const char* procedure, const char* what) {
  DosRegisters registers = DosRegistersFor(0);
  registers.ds = 0x0040;
  registers.es = 0xB800;
  registers.di = 41;
  registers.pushed[0] = 0x1111;  // caller
  registers.pushed[1] = 0x2222;  // module
  registers.pushed[2] = 0x3333;  // function
  registers.pushCount = 3;
  uint32_t before, after;
  asm volatile("movl %%esp, %0" : "=r"(before));
  DosCall(((uint32_t)CodeSegment() << 16) | NearOffset(procedure), 0, &registers);
  asm volatile("movl %%esp, %0" : "=r"(after));
  Check(before == after, "far call: stack not restored");
  Check(registers.ax == 0x3333 && registers.bx == 0x2222 && registers.cx == 0x1111, what);
  Check(registers.dx == 0x0040 && registers.si == 0xB800 && registers.di == 42, what);
  Check(registers.ds == 0x0040 && registers.es == 0xB800, what);
  Check(DataSegment() != 0x0040, "DS not restored");
}

void CheckInterrupt() {
  constexpr uint8_t kVector = 0x60;
  DosRegisters registers = DosRegistersFor(0x3500 | kVector);
  CallDos(&registers);
  uint16_t oldSegment = registers.es, oldOffset = registers.bx;
  registers = DosRegistersFor(0x2500 | kVector);
  registers.ds = CodeSegment();
  registers.dx = NearOffset(InterruptSetsCarry);
  CallDos(&registers);

  registers = DosRegistersFor(0);
  registers.bx = 0x1233;
  uint16_t flags = DosInterrupt(kVector, &registers);
  Check((flags & kCarryFlag) != 0 && (registers.flags & kCarryFlag) != 0, "interrupt: carry");
  Check(registers.ax == 0x1234, "interrupt: registers");

  registers = DosRegistersFor(0x2500 | kVector);
  registers.ds = oldSegment;
  registers.dx = oldOffset;
  CallDos(&registers);
}

void WriteLine(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  DosRegisters registers = DosRegistersFor(0x4000);
  registers.bx = 1;
  registers.cx = length;
  registers.dx = NearOffset(text);
  CallDos(&registers);
  registers = DosRegistersFor(0x4000);
  registers.bx = 1;
  registers.cx = 2;
  registers.dx = NearOffset("\r\n");
  CallDos(&registers);
}

}  // namespace

extern "C" int DosMain() {
  CheckFarCall(FarTakesWords, "far call, words taken");
  CheckFarCall(FarLeavesWords, "far call, words left");
  CheckInterrupt();
  WriteLine(failure == nullptr ? "ok" : failure);
  return failure == nullptr ? 0 : 1;
}
