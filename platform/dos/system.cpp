// System services of DOS: the heap in the data segment, the program's end
// and its environment.
#include "platform/console.h"
#include "platform/dos/dos.h"
#include "platform/dos_rules.h"
#include "platform/text.h"

namespace {

// The environment block lives in its own segment; the core reads a near
// copy. A block larger than this is cut at an entry's end.
constexpr uint16_t kEnvironmentCapacity = 4096;

const char kNoEnvironment[2] = {0, 0};
const char* ownEnvironment = kNoEnvironment;

void DosExitProgram(int code) {
  // A message that ends the run leaves its line ended, as the other
  // programs' plain output does: the prompt starts a line of its own.
  EndConsoleLine();
  FlushConsole();
  DosRegisters registers = DosRegistersFor((uint16_t)(0x4C00 | (code & 0xFF)));
  CallDos(&registers);
}

const char* DosOwnEnvironment() { return ownEnvironment; }

uint16_t DosOwnPspSegment() { return dosPspSegment; }

// The one far block read last (the master environment), kept for the run.
struct FarTextCopy {
  uint16_t segment, offset;
  const char* text;
};
FarTextCopy farTextCopy;

const char* DosSegmentText(uint16_t segment, uint16_t offset) {
  if (farTextCopy.text == nullptr || farTextCopy.segment != segment || farTextCopy.offset != offset) {
    HeapRelease(const_cast<char*>(farTextCopy.text));
    farTextCopy = {segment, offset, NearEnvironmentCopy(segment, offset)};
  }
  return farTextCopy.text;
}

// The DOS clock (2Ah, 2Ch); the date is read again after the time, so that a
// midnight in between cannot pair one day's date with the next day's time.
void DosReadLocalClock(uint8_t clock[7]) {
  DosRegisters date, time;
  uint16_t day;
  do {
    date = DosRegistersFor(0x2A00);
    CallDos(&date);
    time = DosRegistersFor(0x2C00);
    CallDos(&time);
    DosRegisters again = DosRegistersFor(0x2A00);
    CallDos(&again);
    day = again.dx;
  } while (day != date.dx);
  clock[0] = (uint8_t)(date.cx % 100);
  clock[1] = (uint8_t)(date.dx >> 8);
  clock[2] = (uint8_t)date.dx;
  clock[3] = (uint8_t)(time.cx >> 8);
  clock[4] = (uint8_t)time.cx;
  clock[5] = (uint8_t)(time.dx >> 8);
  clock[6] = (uint8_t)date.ax;
}

}  // namespace

const char* NearEnvironmentCopy(uint16_t segment, uint16_t offset) {
  // The length of the whole entries that fit, up to the empty one.
  uint16_t length = 0;
  for (uint16_t i = 0; i < kEnvironmentCapacity - 1; ++i) {
    if (FarReadByte(segment, (uint16_t)(offset + i)) != 0) continue;
    if (i == 0 || FarReadByte(segment, (uint16_t)(offset + i - 1)) == 0) break;
    length = (uint16_t)(i + 1);
  }
  char* copy = static_cast<char*>(HeapAllocate(length + 1u));
  if (copy == nullptr) return nullptr;
  for (uint16_t i = 0; i < length; ++i) copy[i] = (char)FarReadByte(segment, (uint16_t)(offset + i));
  copy[length] = '\0';
  return copy;
}

void InitEnvironment() {
  uint16_t segment = FarReadWord(dosPspSegment, kPspEnvironmentOffset);
  if (segment == 0) return;
  const char* copy = NearEnvironmentCopy(segment, 0);
  if (copy != nullptr) ownEnvironment = copy;
}

const SystemServices dosSystemServices = {
    .freeHeapBytes = HeapFreeBytes,
    .allocate = HeapAllocate,
    .release = HeapRelease,
    .exitProgram = DosExitProgram,
    .ownEnvironment = DosOwnEnvironment,
    .ownPspSegment = DosOwnPspSegment,
    .readSegmentWord = FarReadWord,
    .segmentText = DosSegmentText,
    .readLocalClock = DosReadLocalClock,
    // DOS knows no local user (readLocalUserName), and a stop is Ctrl-Break,
    // which the break handler ends itself (stopRequested, exitStopped).
};
