// The DOS platform's gateway to the machine: interrupts, far calls and
// memory outside the data segment.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/requester.h"
#include "platform/system.h"

// The registers of an interrupt or far call, in the order of the
// requester's RegisterBlock, and the words pushed for a far call. All are
// loaded, DS and ES included (DosRegistersFor sets both to the data
// segment); `flags` is an output only.
struct DosRegisters {
  uint16_t si, ds, di, es, ax, bx, cx, dx, bp, flags;
  uint16_t pushed[3];
  uint16_t pushCount;
};
static_assert(sizeof(RegisterBlock) == 20 && __builtin_offsetof(DosRegisters, pushed) == 20);

extern "C" {
// In start.S: calls segment:offset `target` (segment in the high word) as an
// interrupt handler or as a far procedure; returns the flags it left.
uint16_t DosCall(uint32_t target, int asInterrupt, DosRegisters* registers);
// The PSP segment DOS started the program with.
extern uint16_t dosPspSegment;
}

// The FS register is ours alone: the compiler never uses it, so a far access
// leaves DS and ES, which it relies on, untouched.
inline uint16_t FarReadWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %w0"
               : "=r"(value)
               : "r"(segment), "r"((uint32_t)offset)
               : "memory");
  return value;
}

inline uint8_t FarReadByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %b0"
               : "=q"(value)
               : "r"(segment), "r"((uint32_t)offset)
               : "memory");
  return value;
}

inline void FarWriteByte(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("movw %w0, %%fs\n\tmovb %b2, %%fs:(%k1)"
               :
               : "r"(segment), "r"((uint32_t)offset), "q"(value)
               : "memory");
}

inline uint16_t DataSegment() {
  uint16_t segment;
  asm("movw %%ds, %w0" : "=r"(segment));
  return segment;
}

// A near pointer as the 16-bit offset DOS wants.
inline uint16_t NearOffset(const void* pointer) { return (uint16_t)(uintptr_t)pointer; }

// Registers cleared, DS and ES the data segment.
DosRegisters DosRegistersFor(uint16_t ax);
// Calls interrupt `vector` through its vector; returns the flags it left.
uint16_t DosInterrupt(uint8_t vector, DosRegisters* registers);
// INT 21h: the flags it left.
uint16_t CallDos(DosRegisters* registers);
// INT 21h with AX = `function`, DX = `text` (DS:DX): 0, or the error code
// in AX when the carry flag is set.
int CallDosWithPath(uint16_t function, const char* text, uint16_t cx, DosRegisters* registers);

// The platform's tables and their start-up.
extern const FileServices dosFileServices;
extern const SystemServices dosSystemServices;
extern const ConsoleDevice dosConsoleDevice;
extern const RequesterPort dosRequesterPort;

// Heap: the room between the end of the data and the stack.
void InitHeap();
void* HeapAllocate(size_t bytes);
void HeapRelease(void* block);
uint16_t HeapFreeBytes();

// Copies the program's environment block into the data segment.
void InitEnvironment();
// Copies the environment block at segment:offset into the data segment, up
// to the capacity of an environment copy; null when there is no room.
const char* NearEnvironmentCopy(uint16_t segment, uint16_t offset);
// Closes and removes the temporary file of the copy in progress and puts
// back an old target moved aside for it: the end of an interrupted run.
void UndoCopyInProgress();
// The Ctrl-Break and critical-error handlers of the run.
void InstallBreakHandlers();
// Reads the screen and the cursor into the console model.
void InitScreen();
