// LOADIN KB PROGRAM.EXE [WORDS]: runs PROGRAM.EXE (with WORDS as its command
// line) where the largest free block of conventional memory holds exactly
// KB kilobytes, so that a test can hold a program to the memory its
// documentation states. Exits with the program's exit code; 250 when DOS
// refuses it for want of memory, 251 when the memory could not be laid out,
// 252 when DOS refuses it otherwise, 2 on a bad command line.
//
// The largest free block, whose end is the end of conventional memory, is
// laid out as [taken][hole][one paragraph][KB free]. DOS puts the program's
// copy of the environment into the hole (or a free block before it) and its
// PSP and image into the KB block; the paragraph between keeps the two free
// blocks from merging into one.
#include "platform/dos/dos.h"

namespace {

constexpr uint16_t kCarry = 1;
constexpr int kNoRoom = 250, kNotLaidOut = 251, kRefused = 252, kUsage = 2;
// Paragraphs for the program's copy of the environment: DOSBox and FreeDOS
// boot with far less than 4 KB of it.
constexpr uint16_t kHoleParagraphs = 256;

char tail[130];
char program[80];
// EXEC's command tail: its length, the words, CR.
char words[130];
// The two FCBs DOS copies into the program's PSP: left blank.
char fcbs[2][16];
struct ExecBlock {
  uint16_t environment;  // 0: a copy of ours
  uint16_t tailOffset, tailSegment;
  uint16_t fcb1Offset, fcb1Segment;
  uint16_t fcb2Offset, fcb2Segment;
} execBlock;

void Say(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  DosRegisters registers = DosRegistersFor(0x4000);
  registers.bx = 1;
  registers.cx = length;
  registers.dx = NearOffset(text);
  CallDos(&registers);
}

// AH=48h: the segment of a new block of `paragraphs`, or 0; `largest` gets
// the largest free block when the allocation fails.
uint16_t Allocate(uint16_t paragraphs, uint16_t* largest) {
  DosRegisters registers = DosRegistersFor(0x4800);
  registers.bx = paragraphs;
  if (CallDos(&registers) & kCarry) {
    if (largest != nullptr) *largest = registers.bx;
    return 0;
  }
  return registers.ax;
}

bool Release(uint16_t segment) {
  DosRegisters registers = DosRegistersFor(0x4900);
  registers.es = segment;
  return (CallDos(&registers) & kCarry) == 0;
}

uint16_t LargestFree() {
  uint16_t largest = 0;
  return Allocate(0xFFFF, &largest) == 0 ? largest : 0;
}

// AX=5800h/5801h: DOS's allocation strategy (0 first fit, 2 last fit).
uint16_t Strategy() {
  DosRegisters registers = DosRegistersFor(0x5800);
  CallDos(&registers);
  return registers.ax;
}

void SetStrategy(uint16_t strategy) {
  DosRegisters registers = DosRegistersFor(0x5801);
  registers.bx = strategy;
  CallDos(&registers);
}

// The free block of `paragraphs`, at the end of the largest free block.
// Last fit takes each block from the top of the highest free block that
// holds it, so the layout is built from the top down; small free blocks
// lower in memory stay as they are.
bool LayOut(uint16_t paragraphs) {
  uint16_t largest = LargestFree();
  // Each block split off costs one paragraph of memory control block.
  uint32_t others = (uint32_t)paragraphs + 1 + 1 + 1 + kHoleParagraphs + 1;
  if (largest <= others) return false;
  uint16_t before = Strategy();
  SetStrategy(2);
  uint16_t room = Allocate(paragraphs, nullptr);
  bool gap = room != 0 && Allocate(1, nullptr) != 0;
  uint16_t hole = gap ? Allocate(kHoleParagraphs, nullptr) : 0;
  bool taken = hole != 0 && Allocate((uint16_t)(largest - others), nullptr) != 0;
  SetStrategy(before);
  if (!taken || !Release(room) || !Release(hole)) return false;
  return LargestFree() == paragraphs;
}

}  // namespace

extern "C" int DosMain() {
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  if (length > 127) length = 127;
  for (uint8_t i = 0; i < length; ++i) tail[i] = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
  tail[length] = '\0';
  const char* at = tail;
  while (*at == ' ') ++at;
  uint16_t kilobytes = 0;
  for (; *at >= '0' && *at <= '9'; ++at) kilobytes = (uint16_t)(kilobytes * 10 + (*at - '0'));
  while (*at == ' ') ++at;
  int n = 0;
  for (; *at != '\0' && *at != ' ' && *at != '\r' && n < (int)sizeof program - 1; ++at) program[n++] = *at;
  program[n] = '\0';
  if (kilobytes == 0 || kilobytes > 600 || n == 0) return kUsage;
  // The rest, from its blank on, is the program's command line.
  int count = 0;
  for (; *at != '\0' && *at != '\r' && count < 126; ++at) words[1 + count++] = *at;
  words[0] = (char)count;
  words[1 + count] = '\r';

  if (!LayOut((uint16_t)(kilobytes * 64))) {
    Say("LOADIN: the memory could not be laid out\r\n");
    return kNotLaidOut;
  }
  uint16_t data = DataSegment();
  execBlock = {0, NearOffset(words), data, NearOffset(fcbs[0]), data, NearOffset(fcbs[1]), data};
  DosRegisters registers = DosRegistersFor(0x4B00);
  registers.dx = NearOffset(program);
  registers.bx = NearOffset(&execBlock);
  if (CallDos(&registers) & kCarry) {
    // 8: not enough memory.
    bool noRoom = registers.ax == 8;
    Say(noRoom ? "LOADIN: not enough memory\r\n" : "LOADIN: DOS refused the program\r\n");
    return noRoom ? kNoRoom : kRefused;
  }
  registers = DosRegistersFor(0x4D00);
  CallDos(&registers);
  return registers.ax & 0xFF;
}
