// The requester port of DOS: the real interrupts 21h and 2Fh and the far call
// to the VLM entry point. The program's data lie in its one data segment, so
// a near pointer is an offset in DS; other memory is reached through a near
// copy.
#include "platform/dos/dos.h"
#include "platform/text.h"

namespace {

// Room for one foreign table entry at a time (the shell's tables are read
// entry by entry).
constexpr uint16_t kForeignCopyBytes = 64;
uint8_t foreignCopy[kForeignCopyBytes];

void CallWithBlock(uint8_t vector, RegisterBlock* block) {
  DosRegisters registers = {};
  CopyBytes(&registers, block, sizeof *block);
  DosInterrupt(vector, &registers);
  CopyBytes(block, &registers, sizeof *block);
}

void PortInterrupt21(RegisterBlock* block) { CallWithBlock(0x21, block); }
void PortInterrupt2F(RegisterBlock* block) { CallWithBlock(0x2F, block); }

void PortFarCall(uint16_t entryOffset, uint16_t entrySegment, RegisterBlock* block, uint16_t caller,
                 uint16_t module, uint16_t function) {
  DosRegisters registers = {};
  CopyBytes(&registers, block, sizeof *block);
  registers.pushed[0] = caller;
  registers.pushed[1] = module;
  registers.pushed[2] = function;
  registers.pushCount = 3;
  DosCall(((uint32_t)entrySegment << 16) | entryOffset, 0, &registers);
  CopyBytes(block, &registers, sizeof *block);
}

uint16_t PortExtraSegment() {
  uint16_t segment;
  asm volatile("movw %%es, %w0" : "=r"(segment));
  return segment;
}

void PortFarAddress(const void* data, uint16_t, uint16_t* segment, uint16_t* offset) {
  *segment = DataSegment();
  *offset = NearOffset(data);
}

void* PortNearPointer(uint16_t segment, uint16_t offset, uint16_t length) {
  if (segment == DataSegment()) {
    if ((uint32_t)offset + length > 0x10000) return nullptr;
    return reinterpret_cast<void*>((uintptr_t)offset);
  }
  if (length > kForeignCopyBytes) return nullptr;
  for (uint16_t i = 0; i < length; ++i) foreignCopy[i] = FarReadByte(segment, (uint16_t)(offset + i));
  return foreignCopy;
}

}  // namespace

const RequesterPort dosRequesterPort = {
    .interrupt21 = PortInterrupt21,
    .interrupt2F = PortInterrupt2F,
    .farCall = PortFarCall,
    .dataSegment = DataSegment,
    .extraSegment = PortExtraSegment,
    .farAddress = PortFarAddress,
    .nearPointer = PortNearPointer,
};
