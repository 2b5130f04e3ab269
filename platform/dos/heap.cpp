// The heap: the room between the end of the data and the bottom of the
// stack, in the one data segment. Blocks lie end to end, each led by a word
// with its size (header included, even) and the low bit set while in use;
// adjacent free blocks are joined as an allocation walks past them.
#include "platform/dos/dos.h"

extern "C" char __heap_start[], __heap_end[];

namespace {

constexpr uint16_t kInUse = 1;
constexpr uint16_t kHeader = 2;

uint16_t& Header(uint8_t* block) { return *reinterpret_cast<uint16_t*>(block); }
uint8_t* HeapStart() { return reinterpret_cast<uint8_t*>(__heap_start); }
uint8_t* HeapEnd() { return reinterpret_cast<uint8_t*>(__heap_end); }

}  // namespace

void InitHeap() { Header(HeapStart()) = (uint16_t)(HeapEnd() - HeapStart()); }

void* HeapAllocate(size_t bytes) {
  if (bytes == 0 || bytes > 0xFFF0u) return nullptr;
  uint16_t wanted = (uint16_t)((bytes + kHeader + 1) & ~(size_t)1);
  for (uint8_t* block = HeapStart(); block < HeapEnd(); block += Header(block) & ~kInUse) {
    if (Header(block) & kInUse) continue;
    uint8_t* next = block + Header(block);
    while (next < HeapEnd() && !(Header(next) & kInUse)) {
      Header(block) = (uint16_t)(Header(block) + Header(next));
      next = block + Header(block);
    }
    uint16_t size = Header(block);
    if (size < wanted) continue;
    // Split unless the rest could not hold a block of its own.
    if (size - wanted >= 2 * kHeader) {
      Header(block + wanted) = (uint16_t)(size - wanted);
      size = wanted;
    }
    Header(block) = (uint16_t)(size | kInUse);
    return block + kHeader;
  }
  return nullptr;
}

void HeapRelease(void* pointer) {
  if (pointer == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(pointer) - kHeader;
  Header(block) = (uint16_t)(Header(block) & ~kInUse);
}

uint16_t HeapFreeBytes() {
  uint32_t free = 0;
  for (uint8_t* block = HeapStart(); block < HeapEnd(); block += Header(block) & ~kInUse)
    if (!(Header(block) & kInUse)) free += Header(block) - kHeader;
  return free > 0xFFFF ? 0xFFFF : (uint16_t)free;
}
