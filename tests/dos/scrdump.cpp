// SCRDUMP file: writes the text screen (80 x 25 characters of video memory)
// to `file`, one line a row with CR LF, so that a test can read back what a
// program showed on the console. The cursor position follows as a last line
// "cursor COLUMN ROW" (1-based).
#include "platform/dos/dos.h"

namespace {

char line[96];

char* PutNumber(char* at, int value) {
  if (value >= 10) at = PutNumber(at, value / 10);
  *at++ = (char)('0' + value % 10);
  return at;
}

void Write(uint16_t handle, const char* text, uint16_t length) {
  DosRegisters registers = DosRegistersFor(0x4000);
  registers.bx = handle;
  registers.cx = length;
  registers.dx = NearOffset(text);
  CallDos(&registers);
}

}  // namespace

extern "C" int DosMain() {
  char name[128];
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  int n = 0;
  for (uint8_t i = 0; i < length && n < 127; ++i) {
    char c = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
    if (c != ' ' && c != '\r') name[n++] = c;
  }
  name[n] = '\0';
  if (n == 0) return 2;
  DosRegisters registers;
  if (CallDosWithPath(0x3C00, name, 0, &registers) != 0) return 3;
  uint16_t handle = registers.ax;
  uint16_t segment = FarReadByte(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
  uint16_t offset = FarReadWord(0x40, 0x4E);
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column, offset = (uint16_t)(offset + 2))
      line[column] = (char)FarReadByte(segment, offset);
    line[kScreenColumns] = '\r';
    line[kScreenColumns + 1] = '\n';
    Write(handle, line, kScreenColumns + 2);
  }
  registers = DosRegistersFor(0x0300);
  registers.bx = (uint16_t)(FarReadByte(0x40, 0x62) << 8);
  DosInterrupt(0x10, &registers);
  char* at = line;
  for (const char* t = "cursor "; *t != '\0'; ++t) *at++ = *t;
  at = PutNumber(at, (registers.dx & 0xFF) + 1);
  *at++ = ' ';
  at = PutNumber(at, (registers.dx >> 8) + 1);
  *at++ = '\r';
  *at++ = '\n';
  Write(handle, line, (uint16_t)(at - line));
  registers = DosRegistersFor(0x3E00);
  registers.bx = handle;
  CallDos(&registers);
  return 0;
}
