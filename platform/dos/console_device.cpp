// The console on the screen: the console model rendered into video memory,
// the cursor through the BIOS. Standard output goes through DOS, so that it
// follows a redirection while the screen shows the console.
#include "platform/dos/dos.h"

namespace {

constexpr uint16_t kBiosData = 0x40;

uint16_t VideoSegment() { return FarReadByte(kBiosData, 0x49) == 7 ? 0xB000 : 0xB800; }
uint8_t ActivePage() { return FarReadByte(kBiosData, 0x62); }
uint16_t PageOffset() { return FarReadWord(kBiosData, 0x4E); }

// Standard output that DOS writes onto the screen itself (not redirected).
bool standardOutputOnScreen = false;

// The model takes the screen's characters and, inside the window, the BIOS
// cursor: what DOS wrote there stays when the model is next drawn.
void ReadScreen() {
  uint16_t segment = VideoSegment();
  uint16_t offset = PageOffset();
  unsigned char* cell = &screenModel.cells[0][0];
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i, offset = (uint16_t)(offset + 2))
    cell[i] = FarReadByte(segment, offset);
  DosRegisters registers = DosRegistersFor(0x0300);
  registers.bx = (uint16_t)(ActivePage() << 8);
  DosInterrupt(0x10, &registers);
  int row = (registers.dx >> 8) + 1, column = (registers.dx & 0xFF) + 1;
  ScreenModel& m = screenModel;
  m.cursorRow = row < m.windowTop ? m.windowTop : row > m.windowBottom ? m.windowBottom : row;
  m.cursorColumn = column < m.windowLeft    ? m.windowLeft
                   : column > m.windowRight ? m.windowRight
                                            : column;
}

// Only the characters: the attributes stay as the screen had them.
void RenderScreen() {
  uint16_t segment = VideoSegment();
  uint16_t offset = PageOffset();
  const unsigned char* cell = &screenModel.cells[0][0];
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i, offset = (uint16_t)(offset + 2))
    FarWriteByte(segment, offset, cell[i]);
  DosRegisters registers = DosRegistersFor(0x0200);
  registers.bx = (uint16_t)(ActivePage() << 8);
  registers.dx = (uint16_t)(((screenModel.cursorRow - 1) << 8) | (screenModel.cursorColumn - 1));
  DosInterrupt(0x10, &registers);
}

// Bytes to handle 1 as they are.
void WriteBytes(const char* text, size_t length) {
  while (length > 0) {
    DosRegisters registers = DosRegistersFor(0x4000);
    registers.bx = 1;
    registers.cx = (uint16_t)length;
    registers.dx = NearOffset(text);
    if ((CallDos(&registers) & kCarryFlag) || registers.ax == 0) return;
    text += registers.ax;
    length -= registers.ax;
  }
}

// Standard output is text: each "\n" goes out as CR LF, as DOS programs
// write it (a real console does not add the carriage return).
void WriteStandardOutput(const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '\n') continue;
    WriteBytes(text + start, i - start);
    WriteBytes("\r\n", 2);
    start = i + 1;
  }
  WriteBytes(text + start, length - start);
  if (standardOutputOnScreen) ReadScreen();
}

}  // namespace

void InitScreen() {
  ResetScreen();
  ReadScreen();
  // Bit 7: a device; bit 1: the console's output.
  DosRegisters registers = DosRegistersFor(0x4400);
  registers.bx = 1;
  standardOutputOnScreen = !(CallDos(&registers) & kCarryFlag) && (registers.dx & 0x82) == 0x82;
}

const ConsoleDevice dosConsoleDevice = {
    .screenChanged = RenderScreen,
    .standardOutput = WriteStandardOutput,
};
