// The seam to the DOS NetWare requester: interrupts 21h and 2Fh, the VLM
// requester's far entry point, and the real-mode addresses handed to them.
// The NetWare client reaches the requester only through these wrappers; they
// call through `requesterPort`, which the DOS build fills with the real
// interrupts and the host with its emulated requester. With no port
// installed, every call is answered as DOS answers when nothing is loaded:
// the registers come back as they went in.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The register image of one requester call, in this order.
struct RegisterBlock {
  uint16_t si;
  uint16_t ds;
  uint16_t di;
  uint16_t es;
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t bp;
  uint16_t flags;  // out only; bit 0 is the carry flag
};

constexpr uint16_t kCarryFlag = 0x0001;

struct RequesterPort {
  // Loads all registers from the block, issues the interrupt and stores all
  // of them back, flags included; the callers keep what they need.
  void (*interrupt21)(RegisterBlock* registers);
  void (*interrupt2F)(RegisterBlock* registers);
  // Far call to entrySegment:entryOffset with the registers loaded and the
  // words caller, module and function pushed in this order.
  void (*farCall)(uint16_t entryOffset, uint16_t entrySegment, RegisterBlock* registers,
                  uint16_t caller, uint16_t module, uint16_t function);
  // The program's data segment and the ES value current at a call.
  uint16_t (*dataSegment)();
  uint16_t (*extraSegment)();
  // The real-mode address of `length` bytes of the program at `data`.
  void (*farAddress)(const void* data, uint16_t length, uint16_t* segment, uint16_t* offset);
  // The bytes at segment:offset as the program sees them, or null when that
  // address does not hold `length` bytes (never on DOS).
  void* (*nearPointer)(uint16_t segment, uint16_t offset, uint16_t length);
};

extern const RequesterPort* requesterPort;

inline void Interrupt21(RegisterBlock* registers) {
  if (requesterPort != nullptr) requesterPort->interrupt21(registers);
}
inline void Interrupt2F(RegisterBlock* registers) {
  if (requesterPort != nullptr) requesterPort->interrupt2F(registers);
}
inline void FarCallEntry(uint16_t entryOffset, uint16_t entrySegment, RegisterBlock* registers,
                         uint16_t caller, uint16_t module, uint16_t function) {
  if (requesterPort != nullptr)
    requesterPort->farCall(entryOffset, entrySegment, registers, caller, module, function);
}
inline uint16_t ProgramDataSegment() {
  return requesterPort != nullptr ? requesterPort->dataSegment() : 0;
}
inline uint16_t CurrentExtraSegment() {
  return requesterPort != nullptr ? requesterPort->extraSegment() : 0;
}
inline void FarAddressOf(const void* data, uint16_t length, uint16_t* segment, uint16_t* offset) {
  *segment = 0;
  *offset = 0;
  if (requesterPort != nullptr) requesterPort->farAddress(data, length, segment, offset);
}
inline void* NearPointer(uint16_t segment, uint16_t offset, uint16_t length) {
  return requesterPort != nullptr ? requesterPort->nearPointer(segment, offset, length) : nullptr;
}
