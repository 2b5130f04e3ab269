// NETREQ: a resident test requester for DOSBox, which has none. It loads a
// network image (made by netimage from a description in the format of
// docs/NETWARE.md), stays resident and answers as the host's emulated
// requester does: the shell's interrupt 21h functions, the interrupt 2Fh
// probe 7A20h and the VLM entry point it hands out, and the NCP requests of
// the file servers behind them. Everything else goes on to DOS.
//
//   NETREQ IMAGE
#include "platform/dos/dos.h"

extern "C" {
extern char __heap_start[], __heap_end[];
// In the code segment (below): the hooks and the words they read there.
extern char Interrupt21Entry[], Interrupt2FEntry[], VlmEntry[];
extern uint32_t previous21, previous2F;
extern uint16_t residentData;
// The hooks' own stack, apart from the one the start-up runs on: our own
// calls to DOS pass through the hooks before we are resident.
constexpr unsigned kHookStackBytes = 2048;
alignas(4) uint8_t hookStack[kHookStackBytes];
static_assert(kHookStackBytes == 2048, "EnterResident sets the stack to hookStack + 2048");
uint32_t ServeInterrupt21(uint32_t segment, uint32_t offset);
uint32_t ServeInterrupt2F(uint32_t segment, uint32_t offset);
void ServeVlm(uint32_t segment, uint32_t offset);
}

// The hooks: each saves the caller's registers on the caller's stack as a
// register frame (si ds di es ax bx cx dx bp, then what the call pushed),
// moves to a stack of our own data segment, lets the C side answer into
// the frame, and returns, or goes on to the previous handler with the
// registers as they came. A call made while one is being answered (the
// server clock asks DOS) goes straight on. 32-bit registers are kept whole:
// the caller's compiler uses them.
asm(R"(
	.code16
	.text
	.globl Interrupt21Entry, Interrupt2FEntry, VlmEntry, previous21, previous2F, residentData
residentData: .word 0
busy: .byte 0
handled: .byte 0
callerStack: .long 0
callerStackSegment: .word 0
previous21: .long 0
previous2F: .long 0

// The frame the C side reads and writes: the caller's registers, in this order.
.macro PUSH_FRAME
	pushw %bp
	pushw %dx
	pushw %cx
	pushw %bx
	pushw %ax
	pushw %es
	pushw %di
	pushw %ds
	pushw %si
.endm
.macro POP_FRAME
	popw %si
	popw %ds
	popw %di
	popw %es
	popw %ax
	popw %bx
	popw %cx
	popw %dx
	popw %bp
.endm

.macro HOOK entry, serve, previous
\entry:
	cmpb $0, %cs:busy
	jne 2f
	movb $1, %cs:busy
	PUSH_FRAME
	call EnterResident
	calll \serve
	movb %al, %cs:handled
	call LeaveResident
	POP_FRAME
	movb $0, %cs:busy
	cmpb $0, %cs:handled
	je 2f
	iretw
2:	ljmpw *%cs:\previous
.endm

	HOOK Interrupt21Entry, ServeInterrupt21, previous21
	HOOK Interrupt2FEntry, ServeInterrupt2F, previous2F

// Far call with the words caller, module and function pushed; the callee
// takes them off.
VlmEntry:
	cmpb $0, %cs:busy
	jne 3f
	movb $1, %cs:busy
	PUSH_FRAME
	call EnterResident
	calll ServeVlm
	call LeaveResident
	POP_FRAME
	movb $0, %cs:busy
	lretw $6
3:	movw $0x88FE, %ax
	lretw $6

// Near helpers: the frame lies at the caller's SS:SP once our return
// address is off. Onto our stack with the frame's address as the two
// 32-bit arguments of the C side; back with every register as it was.
EnterResident:
	popw %cs:returnTo
	movl %esp, %cs:callerStack
	movw %ss, %cs:callerStackSegment
	movw %cs:residentData, %ax
	movw %ax, %ss
	movl $hookStack+2048, %esp
	pushal
	pushw %fs
	pushw %gs
	movw %ax, %ds
	movw %ax, %es
	cld
	movzwl %cs:callerStack, %eax
	pushl %eax
	movzwl %cs:callerStackSegment, %eax
	pushl %eax
	jmpw *%cs:returnTo
LeaveResident:
	popw %cs:returnTo
	addl $8, %esp
	popw %gs
	popw %fs
	popal
	movw %cs:callerStackSegment, %ss
	movl %cs:callerStack, %esp
	jmpw *%cs:returnTo
returnTo: .word 0
)");

namespace {

constexpr uint8_t kNoConnection = 0xFF;
constexpr uint8_t kMalformed = 0xFF;
constexpr uint8_t kUnknownRequest = 0xFB;
constexpr uint8_t kNoSuchObject = 0xFC;
constexpr uint8_t kNoSuchProperty = 0xFB;
constexpr uint8_t kNoSuchSegment = 0xEC;
constexpr uint16_t kVlmNotInUse = 0x8801;
constexpr uint16_t kVlmUnknownCall = 0x88FE;

constexpr uint16_t kShellSlots = 8;
constexpr uint16_t kConnectionEntry = 32;
constexpr uint16_t kServerNameEntry = 48;
constexpr uint16_t kNameBytes = 48;
constexpr uint16_t kPropertyNameBytes = 16;
constexpr uint16_t kConnectionRecord = 2 + 1 + 2 + kNameBytes + 4 + 6 + 1 + 1;
constexpr uint16_t kMaxServers = 16;
// NCP requests and replies: the client's staging areas hold 546 bytes.
constexpr uint16_t kMessageBytes = 546;

// The frame the hooks build, as word offsets.
enum { kSi, kDs, kDi, kEs, kAx, kBx, kCx, kDx, kBp, kIp, kCs, kFlags };
// The VLM entry's frame: the pushed words after the return address.
enum { kFunction = kFlags, kModule, kCaller };

struct Frame {
  uint16_t segment, offset;
  uint16_t Get(int word) const { return FarReadWord(segment, (uint16_t)(offset + 2 * word)); }
  void Set(int word, uint16_t value) const {
    FarWriteByte(segment, (uint16_t)(offset + 2 * word), (uint8_t)value);
    FarWriteByte(segment, (uint16_t)(offset + 2 * word + 1), (uint8_t)(value >> 8));
  }
};

uint8_t* image;
uint16_t imageBytes;
bool shellLoaded, vlmLoaded;
struct Server {
  const uint8_t* record;  // name, major, minor, host clock, clock
  const uint8_t* answers;
  uint8_t answerCount;
  const uint8_t* objects;
  uint16_t objectCount;
};
Server servers[kMaxServers];
uint8_t serverCount;
const uint8_t* connections;
uint8_t connectionCount;
uint8_t connectionTable[kShellSlots * kConnectionEntry];
uint8_t serverNameTable[kShellSlots * kServerNameEntry];
uint8_t preferred;
uint8_t request[kMessageBytes];
uint8_t reply[kMessageBytes];

uint16_t Word(const uint8_t* bytes) { return (uint16_t)(bytes[0] | (bytes[1] << 8)); }

// A high byte first. The empty asm keeps clang from joining the two bytes
// into a bswap, which -march=i386 does not stop and a 386 does not know.
uint16_t BigWord(const uint8_t* bytes) {
  uint16_t high = bytes[0];
  asm("" : "+r"(high));
  return (uint16_t)((high << 8) | bytes[1]);
}

bool SameName(const uint8_t* stored, const uint8_t* name, uint16_t length, uint16_t width) {
  if (length >= width) return false;
  for (uint16_t i = 0; i < length; ++i)
    if (stored[i] != name[i]) return false;
  return stored[length] == 0;
}

uint16_t NameLength(const uint8_t* name) {
  uint16_t length = 0;
  while (length < kNameBytes && name[length] != 0) ++length;
  return length;
}

// Connections: handle (2), server, number (2), login, network, node, mark, default.
const uint8_t* ConnectionRecord(uint8_t index) { return connections + index * kConnectionRecord; }
uint16_t Handle(const uint8_t* c) { return Word(c); }
uint8_t ServerOf(const uint8_t* c) { return c[2]; }
uint16_t NumberOf(const uint8_t* c) { return Word(c + 3); }
const uint8_t* LoginOf(const uint8_t* c) { return c + 5; }
const uint8_t* NetworkOf(const uint8_t* c) { return c + 5 + kNameBytes; }
uint8_t MarkOf(const uint8_t* c) { return c[5 + kNameBytes + 10]; }
bool IsDefault(const uint8_t* c) { return c[5 + kNameBytes + 11] != 0; }

const uint8_t* Connection(uint16_t handle) {
  for (uint8_t i = 0; i < connectionCount; ++i)
    if (Handle(ConnectionRecord(i)) == handle) return ConnectionRecord(i);
  return nullptr;
}

const uint8_t* ShellConnection(uint16_t handle) {
  if (!shellLoaded || handle < 1 || handle > kShellSlots) return nullptr;
  return Connection(handle);
}

const uint8_t* VlmConnection(uint16_t handle) {
  if (!vlmLoaded || handle <= kShellSlots) return nullptr;
  return Connection(handle);
}

uint16_t DefaultHandle(bool shell) {
  for (uint8_t i = 0; i < connectionCount; ++i) {
    const uint8_t* c = ConnectionRecord(i);
    if (IsDefault(c) && (Handle(c) <= kShellSlots) == shell) return Handle(c);
  }
  return 0;
}

const uint8_t* ServerConnection(uint8_t server, uint32_t number) {
  for (uint8_t i = 0; i < connectionCount; ++i) {
    const uint8_t* c = ConnectionRecord(i);
    if (ServerOf(c) == server && NumberOf(c) == number) return c;
  }
  return nullptr;
}

// Objects: name, type (2), id (4), property count, properties.
const uint8_t* SkipObject(const uint8_t* object) {
  const uint8_t* p = object + kNameBytes + 6;
  uint8_t properties = *p++;
  for (uint8_t i = 0; i < properties; ++i) {
    p += kPropertyNameBytes;
    p += 2 + Word(p);
    p += 1 + 2 * *p;
  }
  return p;
}

// `type` < 0: any type.
const uint8_t* FindObject(const Server& server, const uint8_t* name, uint16_t length, int32_t type) {
  const uint8_t* object = server.objects;
  for (uint16_t i = 0; i < server.objectCount; ++i, object = SkipObject(object))
    if (SameName(object, name, length, kNameBytes) && (type < 0 || Word(object + kNameBytes) == type))
      return object;
  return nullptr;
}

void PutName(uint8_t* target, const uint8_t* name) {
  for (uint16_t i = 0; i < kNameBytes; ++i) target[i] = 0;
  uint16_t length = NameLength(name);
  for (uint16_t i = 0; i < length && i < kNameBytes - 1; ++i) target[i] = name[i];
}

void Clear(uint8_t* bytes, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) bytes[i] = 0;
}

uint16_t ObjectReply(uint8_t server, uint32_t number) {
  const uint8_t* connection = ServerConnection(server, number);
  const uint8_t* object = nullptr;
  if (connection != nullptr && LoginOf(connection)[0] != 0)
    object = FindObject(servers[server], LoginOf(connection), NameLength(LoginOf(connection)), -1);
  Clear(reply, 6 + kNameBytes + 8);
  if (object != nullptr) {
    const uint8_t* type = object + kNameBytes;
    const uint8_t* id = object + kNameBytes + 2;
    reply[0] = id[3];
    reply[1] = id[2];
    reply[2] = id[1];
    reply[3] = id[0];
    reply[4] = type[1];
    reply[5] = type[0];
    PutName(reply + 6, object);
  }
  return 6 + kNameBytes + 8;
}

uint16_t AddressReply(uint8_t server, uint32_t number, uint16_t length) {
  Clear(reply, length);
  const uint8_t* connection = ServerConnection(server, number);
  if (connection == nullptr) return length;
  for (int i = 0; i < 10; ++i) reply[i] = NetworkOf(connection)[i];
  reply[10] = 0x40;  // the shell's socket
  reply[11] = 0x03;
  return length;
}

void ServerClock(const Server& server, uint8_t* clock) {
  if (!server.record[kNameBytes + 2]) {
    for (int i = 0; i < 7; ++i) clock[i] = server.record[kNameBytes + 3 + i];
    return;
  }
  DosRegisters registers = DosRegistersFor(0x2A00);
  CallDos(&registers);
  clock[0] = (uint8_t)(registers.cx % 100);
  clock[1] = (uint8_t)(registers.dx >> 8);
  clock[2] = (uint8_t)registers.dx;
  clock[6] = (uint8_t)registers.ax;
  registers = DosRegistersFor(0x2C00);
  CallDos(&registers);
  clock[3] = (uint8_t)(registers.cx >> 8);
  clock[4] = (uint8_t)registers.cx;
  clock[5] = (uint8_t)(registers.dx >> 8);
}

uint8_t ReadPropertyValue(const Server& server, const uint8_t* data, uint16_t size,
                          uint16_t* replyLength) {
  if (size < 3) return kMalformed;
  int32_t type = BigWord(data);
  uint16_t objectLength = data[2];
  if (size < 3 + objectLength + 2) return kMalformed;
  uint8_t segment = data[3 + objectLength];
  uint16_t propertyLength = data[4 + objectLength];
  if (size < 5 + objectLength + propertyLength) return kMalformed;
  const uint8_t* propertyName = data + 5 + objectLength;

  const uint8_t* object = FindObject(server, data + 3, objectLength, type);
  if (object == nullptr) return kNoSuchObject;
  const uint8_t* p = object + kNameBytes + 6;
  uint8_t properties = *p++;
  const uint8_t* property = nullptr;
  for (uint8_t i = 0; i < properties; ++i) {
    // The last one of that name, as the host's reader keeps them.
    if (SameName(p, propertyName, propertyLength, kPropertyNameBytes)) property = p;
    p += kPropertyNameBytes;
    p += 2 + Word(p);
    p += 1 + 2 * *p;
  }
  if (property == nullptr) return kNoSuchProperty;
  uint16_t valueLength = Word(property + kPropertyNameBytes);
  const uint8_t* value = property + kPropertyNameBytes + 2;
  const uint8_t* faults = value + valueLength;
  for (uint8_t i = 0; i < faults[0]; ++i)
    if (faults[1 + 2 * i] == segment && faults[2 + 2 * i] != 0) return faults[2 + 2 * i];

  uint16_t segments = (uint16_t)((valueLength + 127) / 128);
  if (segment == 0 || segment > segments) return kNoSuchSegment;
  Clear(reply, 130);
  uint16_t start = (uint16_t)((segment - 1) * 128);
  uint16_t count = valueLength - start < 128 ? (uint16_t)(valueLength - start) : 128;
  for (uint16_t i = 0; i < count; ++i) reply[i] = value[start + i];
  reply[128] = segment < segments ? 0xFF : 0x00;
  reply[129] = 0x00;  // a static item property
  *replyLength = 130;
  return 0;
}

// One NCP request to the server: its completion code, and on 0 the reply
// in `reply`, `*replyLength` bytes.
uint8_t ServeNcp(uint8_t serverIndex, uint8_t function, uint16_t size, uint16_t* replyLength) {
  const Server& server = servers[serverIndex];
  *replyLength = 0;
  int subfunction = function == 23 && size >= 3 ? request[2] : -1;
  for (uint8_t i = 0; i < server.answerCount; ++i) {
    const uint8_t* answer = server.answers + 4 * i;
    if (answer[0] == function && (!answer[2] || answer[1] == subfunction) && answer[3] != 0)
      return answer[3];
  }
  if (function == 20) {
    ServerClock(server, reply);
    *replyLength = 7;
    return 0;
  }
  if (function != 23) return kUnknownRequest;
  if (size < 3) return kMalformed;
  const uint8_t* data = request + 3;
  size = (uint16_t)(size - 3);
  switch (subfunction) {
    case 17:
      Clear(reply, 128);
      PutName(reply, server.record);
      reply[48] = server.record[kNameBytes];
      reply[49] = server.record[kNameBytes + 1];
      *replyLength = 128;
      return 0;
    case 19:
    case 22:
      if (size < 1) return kMalformed;
      *replyLength = subfunction == 22 ? ObjectReply(serverIndex, data[0])
                                       : AddressReply(serverIndex, data[0], 12);
      return 0;
    case 26:
    case 28: {
      if (size < 4) return kMalformed;
      uint32_t number = (uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) |
                        ((uint32_t)data[3] << 24);
      *replyLength = subfunction == 28 ? ObjectReply(serverIndex, number)
                                       : AddressReply(serverIndex, number, 13);
      return 0;
    }
    case 61:
      return ReadPropertyValue(server, data, size, replyLength);
    default:
      return kUnknownRequest;
  }
}

void CopyIn(uint16_t segment, uint16_t offset, uint8_t* target, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) target[i] = FarReadByte(segment, (uint16_t)(offset + i));
}

void CopyOut(const uint8_t* source, uint16_t segment, uint16_t offset, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) FarWriteByte(segment, (uint16_t)(offset + i), source[i]);
}

void ShellNcp(const Frame& frame, uint8_t function) {
  uint16_t size = frame.Get(kCx);
  uint16_t room = frame.Get(kDx);
  uint16_t handle = preferred != 0 ? preferred : DefaultHandle(true);
  const uint8_t* connection = ShellConnection(handle);
  uint8_t code;
  if (connection == nullptr || MarkOf(connection) == 0) {
    code = kNoConnection;
  } else if (size > kMessageBytes) {
    code = kMalformed;
  } else {
    CopyIn(frame.Get(kDs), frame.Get(kSi), request, size);
    uint16_t length;
    code = ServeNcp(ServerOf(connection), function, size, &length);
    if (code == 0) CopyOut(reply, frame.Get(kEs), frame.Get(kDi), length < room ? length : room);
  }
  frame.Set(kAx, (uint16_t)((frame.Get(kAx) & 0xFF00) | code));
}

bool Shell(const Frame& frame) {
  if (!shellLoaded) return false;
  uint16_t ax = frame.Get(kAx);
  uint8_t ah = (uint8_t)(ax >> 8);
  if (ah == 0xDC) {
    // The station number in AL, and as two ASCII digits in CL and CH.
    const uint8_t* primary = ShellConnection(DefaultHandle(true));
    unsigned number = primary != nullptr ? NumberOf(primary) % 100u : 0u;
    frame.Set(kAx, (uint16_t)((ax & 0xFF00) | number));
    frame.Set(kCx, (uint16_t)(('0' + number / 10) | (('0' + number % 10) << 8)));
  } else if (ax == 0xEF03 || ax == 0xEF04) {
    frame.Set(kEs, DataSegment());
    frame.Set(kSi, NearOffset(ax == 0xEF03 ? connectionTable : serverNameTable));
  } else if (ax == 0xF000) {
    uint8_t handle = (uint8_t)frame.Get(kDx);
    preferred = handle <= kShellSlots ? handle : 0;
  } else if (ax == 0xF005) {
    frame.Set(kAx, (uint16_t)(0xF000 | DefaultHandle(true)));
  } else if (ah == 0xF2) {
    ShellNcp(frame, (uint8_t)ax);
  } else {
    return false;
  }
  frame.Set(kFlags, (uint16_t)(frame.Get(kFlags) & ~kCarryFlag));
  return true;
}

void VlmNcp(const Frame& frame) {
  uint8_t function = (uint8_t)frame.Get(kAx);
  const uint8_t* connection = VlmConnection(frame.Get(kCx));
  // Request fragments joined; then the reply spread over its fragments.
  uint16_t size = 0;
  uint16_t list = frame.Get(kSi), listSegment = frame.Get(kDs);
  for (uint16_t i = 0; i < frame.Get(kBx); ++i) {
    uint16_t at = (uint16_t)(list + 6 * i);
    uint16_t offset = FarReadWord(listSegment, at), segment = FarReadWord(listSegment, (uint16_t)(at + 2));
    uint16_t length = FarReadWord(listSegment, (uint16_t)(at + 4));
    if (length > kMessageBytes - size) {
      frame.Set(kAx, kVlmUnknownCall);
      return;
    }
    CopyIn(segment, offset, request + size, length);
    size = (uint16_t)(size + length);
  }
  if (connection == nullptr) {
    frame.Set(kAx, kVlmNotInUse);
    return;
  }
  uint16_t length;
  uint8_t code = ServeNcp(ServerOf(connection), function, size, &length);
  frame.Set(kAx, code == 0 ? 0 : (uint16_t)(0x8900 | code));
  if (code != 0) return;
  uint16_t position = 0;
  list = frame.Get(kDi);
  listSegment = frame.Get(kEs);
  for (uint16_t i = 0; i < frame.Get(kDx) && position < length; ++i) {
    uint16_t at = (uint16_t)(list + 6 * i);
    uint16_t offset = FarReadWord(listSegment, at), segment = FarReadWord(listSegment, (uint16_t)(at + 2));
    uint16_t room = FarReadWord(listSegment, (uint16_t)(at + 4));
    uint16_t count = length - position < room ? (uint16_t)(length - position) : room;
    CopyOut(reply + position, segment, offset, count);
    position = (uint16_t)(position + count);
  }
}

void Vlm(const Frame& frame) {
  uint16_t module = frame.Get(kModule), function = frame.Get(kFunction);
  const uint8_t* connection = VlmConnection(frame.Get(kCx));
  uint16_t result = kVlmUnknownCall;
  switch ((module << 8) | function) {
    case 0x4001:  // the probe request
      result = 0;
      break;
    case 0x1005:  // is the handle in use
      result = connection != nullptr ? 0 : kVlmNotInUse;
      break;
    case 0x1007: {  // connection information, BH = the item
      if (connection == nullptr) {
        result = kVlmNotInUse;
        break;
      }
      const Server& server = servers[ServerOf(connection)];
      uint8_t item = (uint8_t)(frame.Get(kBx) >> 8);
      if (item == 8) {
        frame.Set(kDx, (uint16_t)(server.record[kNameBytes] | (server.record[kNameBytes + 1] << 8)));
        result = 0;
      } else if (item == 13) {
        frame.Set(kDx, NumberOf(connection));
        result = 0;
      }
      break;
    }
    case 0x100D: {  // the server name into ES:DI
      if (connection == nullptr) {
        result = kVlmNotInUse;
        break;
      }
      const uint8_t* name = servers[ServerOf(connection)].record;
      CopyOut(name, frame.Get(kEs), frame.Get(kDi), (uint16_t)(NameLength(name) + 1));
      result = 0;
      break;
    }
    case 0x2006:
      VlmNcp(frame);
      return;
    case 0x4304:  // the default connection
      if (frame.Get(kAx) != 1) break;
      frame.Set(kCx, DefaultHandle(false));
      result = 0;
      break;
    case 0x320C:  // sent after the default connection is read; nothing to do here
      result = 0;
      break;
    default:
      break;
  }
  frame.Set(kAx, result);
}

// Start-up.

void Write(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  DosRegisters registers = DosRegistersFor(0x4000);
  registers.bx = 2;
  registers.cx = length;
  registers.dx = NearOffset(text);
  CallDos(&registers);
}

int Refuse(const char* why) {
  Write("NETREQ: ");
  Write(why);
  Write("\r\n");
  return 1;
}

bool LoadImage(const char* name) {
  DosRegisters registers = DosRegistersFor(0x3D00);
  registers.dx = NearOffset(name);
  if (CallDos(&registers) & kCarryFlag) return false;
  uint16_t handle = registers.ax;
  image = reinterpret_cast<uint8_t*>(__heap_start);
  uint16_t capacity = (uint16_t)(__heap_end - __heap_start);
  registers = DosRegistersFor(0x3F00);
  registers.bx = handle;
  registers.cx = capacity;
  registers.dx = NearOffset(image);
  bool read = !(CallDos(&registers) & kCarryFlag) && registers.ax < capacity;
  imageBytes = registers.ax;
  registers = DosRegistersFor(0x3E00);
  registers.bx = handle;
  CallDos(&registers);
  return read;
}

// Walks the image once; false when it does not hold together.
bool IndexImage() {
  const uint8_t* end = image + imageBytes;
  if (imageBytes < 7 || image[0] != 'N' || image[1] != 'W' || image[2] != 'I' || image[3] != '1')
    return false;
  shellLoaded = image[4] != 0;
  vlmLoaded = image[5] != 0;
  serverCount = image[6];
  if (serverCount > kMaxServers) return false;
  const uint8_t* p = image + 7;
  for (uint8_t s = 0; s < serverCount; ++s) {
    Server& server = servers[s];
    server.record = p;
    p += kNameBytes + 2 + 1 + 7;
    if (p + 1 > end) return false;
    server.answerCount = *p++;
    server.answers = p;
    p += 4 * server.answerCount;
    if (p + 2 > end) return false;
    server.objectCount = Word(p);
    p += 2;
    server.objects = p;
    for (uint16_t o = 0; o < server.objectCount; ++o) {
      if (p + kNameBytes + 7 > end) return false;
      const uint8_t* q = p + kNameBytes + 6;
      uint8_t properties = *q++;
      for (uint8_t i = 0; i < properties; ++i) {
        if (q + kPropertyNameBytes + 2 > end) return false;
        q += kPropertyNameBytes;
        q += 2 + Word(q);
        if (q + 1 > end) return false;
        q += 1 + 2 * *q;
      }
      if (q > end) return false;
      p = q;
    }
  }
  if (p + 1 > end) return false;
  connectionCount = *p++;
  connections = p;
  if (p + connectionCount * kConnectionRecord > end) return false;
  for (uint8_t i = 0; i < connectionCount; ++i) {
    const uint8_t* c = ConnectionRecord(i);
    if (ServerOf(c) >= serverCount) return false;
    uint16_t handle = Handle(c);
    if (handle < 1 || handle > kShellSlots) continue;
    uint8_t* entry = connectionTable + (handle - 1) * kConnectionEntry;
    entry[0] = MarkOf(c);
    entry[23] = (uint8_t)NumberOf(c);
    entry[27] = (uint8_t)NumberOf(c);
    entry[28] = (uint8_t)(NumberOf(c) >> 8);
    PutName(serverNameTable + (handle - 1) * kServerNameEntry, servers[ServerOf(c)].record);
  }
  return true;
}

uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %w0" : "=r"(segment));
  return segment;
}

uint32_t Hook(uint8_t vector, const char* entry) {
  DosRegisters registers = DosRegistersFor((uint16_t)(0x3500 | vector));
  CallDos(&registers);
  uint32_t previous = ((uint32_t)registers.es << 16) | registers.bx;
  registers = DosRegistersFor((uint16_t)(0x2500 | vector));
  registers.ds = CodeSegment();
  registers.dx = NearOffset(entry);
  CallDos(&registers);
  return previous;
}

// The code segment is writable in real mode; the hooks find our data
// segment there.
void SetCodeWord(uint16_t* word, uint16_t value) {
  FarWriteByte(CodeSegment(), NearOffset(word), (uint8_t)value);
  FarWriteByte(CodeSegment(), (uint16_t)(NearOffset(word) + 1), (uint8_t)(value >> 8));
}
void SetCodeLong(uint32_t* word, uint32_t value) {
  SetCodeWord(reinterpret_cast<uint16_t*>(word), (uint16_t)value);
  SetCodeWord(reinterpret_cast<uint16_t*>(word) + 1, (uint16_t)(value >> 16));
}

}  // namespace

extern "C" uint32_t ServeInterrupt21(uint32_t segment, uint32_t offset) {
  return Shell(Frame{(uint16_t)segment, (uint16_t)offset}) ? 1 : 0;
}

extern "C" uint32_t ServeInterrupt2F(uint32_t segment, uint32_t offset) {
  Frame frame{(uint16_t)segment, (uint16_t)offset};
  if (!vlmLoaded || frame.Get(kAx) != 0x7A20 || frame.Get(kBx) != 0) return 0;
  frame.Set(kAx, 0);
  frame.Set(kEs, CodeSegment());
  frame.Set(kBx, NearOffset(VlmEntry));
  return 1;
}

extern "C" void ServeVlm(uint32_t segment, uint32_t offset) {
  Frame frame{(uint16_t)segment, (uint16_t)offset};
  if (vlmLoaded) Vlm(frame);
}

extern "C" int DosMain() {
  char name[128];
  uint8_t length = FarReadByte(dosPspSegment, 0x80);
  uint16_t n = 0;
  for (uint8_t i = 0; i < length && i < 127; ++i) {
    char c = (char)FarReadByte(dosPspSegment, (uint16_t)(0x81 + i));
    if (c == ' ' || c == '\t') {
      if (n == 0) continue;
      break;
    }
    if (c == '\r') break;
    name[n++] = c;
  }
  name[n] = '\0';
  if (n == 0) return Refuse("usage: NETREQ IMAGE");
  if (!LoadImage(name)) return Refuse("cannot read the image");
  if (!IndexImage()) return Refuse("the image does not hold together");

  SetCodeWord(&residentData, DataSegment());
  SetCodeLong(&previous21, Hook(0x21, Interrupt21Entry));
  SetCodeLong(&previous2F, Hook(0x2F, Interrupt2FEntry));
  // The environment is not needed any more; the code and the whole data
  // segment stay.
  DosRegisters registers = DosRegistersFor(0x4900);
  registers.es = FarReadWord(dosPspSegment, 0x2C);
  CallDos(&registers);
  registers = DosRegistersFor(0x3100);
  registers.dx = (uint16_t)(DataSegment() + 0x1000 - dosPspSegment);
  CallDos(&registers);
  return 0;
}
