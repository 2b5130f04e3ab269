// The emulated NetWare requester: the shell interface behind interrupt 21h,
// the VLM requester behind interrupt 2Fh and its entry point, and the file
// servers that answer their NCP requests from a described bindery.
//
// Real-mode addresses: the client hands the requester segment:offset pairs
// made by `farAddress`. Here each one names a window onto the program's own
// bytes (a segment of its own, offset 0, with the window's length), and the
// requester's own tables sit in segments of theirs. Every access the
// emulator makes goes through `Resolve`, which refuses anything outside a
// window, so no description and no register image can make it reach past a
// buffer.
#include "platform/netware_emulator/requester_emulator.h"

#include <cstring>

#include "platform/netware_emulator/netware_description.h"

namespace {

constexpr uint16_t kProgramSegment = 0x1000;  // the program's DS and ES
constexpr uint16_t kFirstWindowSegment = 0x4000;
constexpr size_t kWindowCount = 0x1000;
constexpr uint16_t kVlmEntrySegment = 0xC800;
constexpr uint16_t kVlmEntryOffset = 0x0010;
constexpr uint16_t kConnectionTableSegment = 0xD000;
constexpr uint16_t kServerNameTableSegment = 0xD100;
constexpr size_t kShellSlots = 8;
constexpr size_t kConnectionEntry = 32;
constexpr size_t kServerNameEntry = 48;
constexpr size_t kLogLimit = 8192;  // bounds a long run's memory; tests stay far below

// The VLM requester's answers of its own.
constexpr uint16_t kVlmNotInUse = 0x8801;
constexpr uint16_t kVlmUnknownCall = 0x88FE;
// Completion codes of the servers and the shell.
constexpr uint8_t kNoConnection = 0xFF;  // the shell has no connection for the request
constexpr uint8_t kMalformed = 0xFF;     // a request too short for its own fields
constexpr uint8_t kUnknownRequest = 0xFB;
constexpr uint8_t kNoSuchObject = 0xFC;
constexpr uint8_t kNoSuchProperty = 0xFB;
constexpr uint8_t kNoSuchSegment = 0xEC;

struct Window {
  uint8_t* base = nullptr;
  uint16_t length = 0;
};

Window windows[kWindowCount];
size_t nextWindow = 0;

struct Emulator {
  NetWareDescription network;
  uint8_t connectionTable[kShellSlots * kConnectionEntry] = {};
  uint8_t serverNameTable[kShellSlots * kServerNameEntry] = {};
  uint8_t preferred = 0;
  std::vector<RequesterCall> calls;
};

Emulator emulator;

uint8_t* Resolve(uint16_t segment, uint16_t offset, size_t length) {
  size_t end = (size_t)offset + length;
  if (segment >= kFirstWindowSegment && segment < kFirstWindowSegment + kWindowCount) {
    const Window& window = windows[segment - kFirstWindowSegment];
    if (window.base == nullptr || end > window.length) return nullptr;
    return window.base + offset;
  }
  if (segment == kConnectionTableSegment && end <= sizeof emulator.connectionTable)
    return emulator.connectionTable + offset;
  if (segment == kServerNameTableSegment && end <= sizeof emulator.serverNameTable)
    return emulator.serverNameTable + offset;
  return nullptr;
}

bool ReadBytes(uint16_t segment, uint16_t offset, size_t length, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (length == 0) return true;
  const uint8_t* source = Resolve(segment, offset, length);
  if (source == nullptr) return false;
  bytes->assign(source, source + length);
  return true;
}

uint16_t Word(const uint8_t* bytes) { return (uint16_t)(bytes[0] | (bytes[1] << 8)); }

// Connections.

const ConnectionDescription* Connection(uint16_t handle) {
  for (const ConnectionDescription& connection : emulator.network.connections)
    if (connection.handle == handle) return &connection;
  return nullptr;
}

const ConnectionDescription* ShellConnection(uint16_t handle) {
  if (!emulator.network.shell || handle < 1 || handle > kShellSlots) return nullptr;
  return Connection(handle);
}

const ConnectionDescription* VlmConnection(uint16_t handle) {
  if (!emulator.network.vlm || handle <= kShellSlots) return nullptr;
  return Connection(handle);
}

uint16_t DefaultHandle(bool shell) {
  for (const ConnectionDescription& connection : emulator.network.connections)
    if (connection.isDefault && (connection.handle <= kShellSlots) == shell)
      return connection.handle;
  return 0;
}

const ObjectDescription* FindObject(const ServerDescription& server, const std::string& name,
                                    int type) {
  for (const ObjectDescription& object : server.objects)
    if (object.name == name && (type < 0 || object.type == type)) return &object;
  return nullptr;
}

// The workstation connection with that number on the server, if any.
const ConnectionDescription* ServerConnection(size_t server, uint32_t number) {
  for (const ConnectionDescription& connection : emulator.network.connections)
    if (connection.server == server && connection.number == number) return &connection;
  return nullptr;
}

// The servers.

void ServerClock(const ServerDescription& server, uint8_t* clock) {
  if (!server.hostClock) {
    std::memcpy(clock, server.clock, 7);
    return;
  }
  ReadEmulatorClock(clock);
}

void PutName(std::vector<uint8_t>* reply, const std::string& name) {
  size_t start = reply->size();
  reply->resize(start + 48, 0);
  std::memcpy(reply->data() + start, name.data(), name.size() < 47 ? name.size() : 47);
}

void ObjectReply(size_t server, uint32_t number, std::vector<uint8_t>* reply) {
  const ConnectionDescription* connection = ServerConnection(server, number);
  const ObjectDescription* object = nullptr;
  if (connection != nullptr && !connection->login.empty())
    object = FindObject(emulator.network.servers[server], connection->login, -1);
  // A connection that nobody is logged in on answers with object 0.
  uint32_t id = object != nullptr ? object->id : 0;
  uint16_t type = object != nullptr ? object->type : 0;
  *reply = {(uint8_t)(id >> 24), (uint8_t)(id >> 16),  (uint8_t)(id >> 8),
            (uint8_t)id,         (uint8_t)(type >> 8), (uint8_t)type};
  PutName(reply, object != nullptr ? object->name : std::string());
  reply->resize(reply->size() + 7 + 1, 0);  // login time, one byte more
}

void AddressReply(size_t server, uint32_t number, size_t length, std::vector<uint8_t>* reply) {
  reply->assign(length, 0);
  const ConnectionDescription* connection = ServerConnection(server, number);
  if (connection == nullptr) return;
  std::memcpy(reply->data(), connection->network, 4);
  std::memcpy(reply->data() + 4, connection->node, 6);
  (*reply)[10] = 0x40;  // the shell's socket
  (*reply)[11] = 0x03;
}

uint8_t ReadPropertyValue(const ServerDescription& server, const uint8_t* data, size_t size,
                          std::vector<uint8_t>* reply) {
  if (size < 3) return kMalformed;
  int type = (data[0] << 8) | data[1];
  size_t objectLength = data[2];
  if (size < 3 + objectLength + 2) return kMalformed;
  std::string objectName((const char*)data + 3, objectLength);
  uint8_t segment = data[3 + objectLength];
  size_t propertyLength = data[4 + objectLength];
  if (size < 5 + objectLength + propertyLength) return kMalformed;
  std::string propertyName((const char*)data + 5 + objectLength, propertyLength);

  const ObjectDescription* object = FindObject(server, objectName, type);
  if (object == nullptr) return kNoSuchObject;
  const PropertyDescription* property = nullptr;
  for (const PropertyDescription& candidate : object->properties)
    if (candidate.name == propertyName) property = &candidate;
  if (property == nullptr) return kNoSuchProperty;
  auto fault = property->faults.find(segment);
  if (fault != property->faults.end() && fault->second != 0) return fault->second;

  std::vector<uint8_t> value = property->Value();
  size_t segments = (value.size() + 127) / 128;
  if (segment == 0 || segment > segments) return kNoSuchSegment;
  reply->assign(128 + 2, 0);
  size_t start = (size_t)(segment - 1) * 128;
  size_t count = value.size() - start < 128 ? value.size() - start : 128;
  std::memcpy(reply->data(), value.data() + start, count);
  (*reply)[128] = segment < segments ? 0xFF : 0x00;
  (*reply)[129] = 0x00;  // a static item property
  return 0;
}

// One NCP request to the server: its completion code, and the reply on 0.
uint8_t ServeNcp(size_t serverIndex, uint8_t function, const std::vector<uint8_t>& request,
                 std::vector<uint8_t>* reply) {
  const ServerDescription& server = emulator.network.servers[serverIndex];
  reply->clear();
  int subfunction = function == 23 && request.size() >= 3 ? request[2] : -1;
  for (const AnswerDescription& answer : server.answers)
    if (answer.function == function &&
        (answer.subfunction < 0 || answer.subfunction == subfunction) && answer.code != 0)
      return answer.code;

  if (function == 20) {
    reply->resize(7);
    ServerClock(server, reply->data());
    return 0;
  }
  if (function != 23) return kUnknownRequest;
  if (request.size() < 3) return kMalformed;
  const uint8_t* data = request.data() + 3;
  size_t size = request.size() - 3;
  switch (subfunction) {
    case 17:
      // Made at its full length at once: growing it after PutName trips a
      // false bounds warning of GCC 12 in the vector's move.
      reply->assign(128, 0);
      std::memcpy(reply->data(), server.name.data(), server.name.size() < 47 ? server.name.size() : 47);
      (*reply)[48] = server.major;
      (*reply)[49] = server.minor;
      return 0;
    case 19:
    case 22:
      if (size < 1) return kMalformed;
      if (subfunction == 22)
        ObjectReply(serverIndex, data[0], reply);
      else
        AddressReply(serverIndex, data[0], 12, reply);
      return 0;
    case 26:
    case 28: {
      if (size < 4) return kMalformed;
      uint32_t number = (uint32_t)data[0] | ((uint32_t)data[1] << 8) | ((uint32_t)data[2] << 16) |
                        ((uint32_t)data[3] << 24);
      if (subfunction == 28)
        ObjectReply(serverIndex, number, reply);
      else
        AddressReply(serverIndex, number, 13, reply);
      return 0;
    }
    case 61:
      return ReadPropertyValue(server, data, size, reply);
    default:
      return kUnknownRequest;
  }
}

// The shell interface (interrupt 21h).

void CountryInformation(RegisterBlock* registers) {
  // The United States' record; only the success of the query matters here.
  static const uint8_t record[34] = {
      0,   0,                 // date format: month, day, year
      '$', 0,   0, 0, 0,      // currency symbol
      ',', 0,                 // thousands separator
      '.', 0,                 // decimal separator
      '-', 0,                 // date separator
      ':', 0,                 // time separator
      0,                      // currency format
      2,                      // digits after the decimal separator
      0,                      // 12-hour clock
      0,   0,   0, 0,         // case map routine
      ',', 0,                 // list separator
  };
  uint8_t* buffer = Resolve(registers->ds, registers->dx, sizeof record);
  if (buffer != nullptr) std::memcpy(buffer, record, sizeof record);
  registers->ax = 1;
  registers->bx = 1;
}

void ShellNcp(RegisterBlock* registers, RequesterCall* call, uint8_t function) {
  call->ncp = true;
  call->ncpFunction = function;
  std::vector<uint8_t> request;
  bool readable = ReadBytes(registers->ds, registers->si, registers->cx, &request);
  call->requestFragments.push_back(request);
  call->replyLengths.push_back(registers->dx);
  uint8_t* replyBuffer = Resolve(registers->es, registers->di, registers->dx);

  uint16_t handle = emulator.preferred != 0 ? emulator.preferred : DefaultHandle(true);
  const ConnectionDescription* connection = ShellConnection(handle);
  uint8_t code;
  if (connection == nullptr || connection->mark == 0) {
    code = kNoConnection;
  } else if (!readable || (registers->dx != 0 && replyBuffer == nullptr)) {
    code = kMalformed;
  } else {
    std::vector<uint8_t> reply;
    code = ServeNcp(connection->server, function, request, &reply);
    if (code == 0 && !reply.empty() && replyBuffer != nullptr)
      std::memcpy(replyBuffer, reply.data(),
                  reply.size() < registers->dx ? reply.size() : registers->dx);
  }
  registers->ax = (uint16_t)((registers->ax & 0xFF00) | code);
}

void Shell(RegisterBlock* registers, RequesterCall* call) {
  registers->flags &= (uint16_t)~kCarryFlag;
  if (registers->ax == 0x3800) {
    CountryInformation(registers);
    return;
  }
  uint8_t ah = (uint8_t)(registers->ax >> 8);
  uint8_t al = (uint8_t)registers->ax;
  if (emulator.network.shell) {
    if (ah == 0xDC) {
      // The station number in AL, and as two ASCII digits in CL and CH.
      const ConnectionDescription* primary = ShellConnection(DefaultHandle(true));
      unsigned number = primary != nullptr ? primary->number % 100u : 0u;
      registers->ax = (uint16_t)((registers->ax & 0xFF00) | number);
      registers->cx = (uint16_t)(('0' + number / 10) | (('0' + number % 10) << 8));
      return;
    }
    if (registers->ax == 0xEF03 || registers->ax == 0xEF04) {
      const CallFailure& failure =
          al == 0x03 ? emulator.network.connectionTable : emulator.network.serverNameTable;
      if (failure.fails) {
        // No table: ES:SI stay as they were.
        registers->ax = failure.code;
        registers->flags |= kCarryFlag;
        return;
      }
      registers->es = al == 0x03 ? kConnectionTableSegment : kServerNameTableSegment;
      registers->si = 0;
      return;
    }
    if (registers->ax == 0xF000) {
      uint8_t handle = (uint8_t)registers->dx;
      emulator.preferred = handle <= kShellSlots ? handle : 0;
      return;
    }
    if (registers->ax == 0xF005) {
      registers->ax = (uint16_t)(0xF000 | DefaultHandle(true));
      return;
    }
    if (ah == 0xF2) {
      ShellNcp(registers, call, al);
      return;
    }
  }
  // A function that nobody answers comes back with AL = 0, as DOS does.
  registers->ax &= 0xFF00;
}

void Interrupt21(RegisterBlock* registers) {
  RequesterCall call;
  call.kind = RequesterCall::kInterrupt21;
  call.received = *registers;
  Shell(registers, &call);
  call.returned = *registers;
  if (emulator.calls.size() < kLogLimit) emulator.calls.push_back(call);
}

void Interrupt2F(RegisterBlock* registers) {
  RequesterCall call;
  call.kind = RequesterCall::kInterrupt2F;
  call.received = *registers;
  if (emulator.network.vlm && registers->ax == 0x7A20 && registers->bx == 0) {
    registers->ax = 0;
    registers->es = kVlmEntrySegment;
    registers->bx = kVlmEntryOffset;
  }
  call.returned = *registers;
  if (emulator.calls.size() < kLogLimit) emulator.calls.push_back(call);
}

// The VLM requester.

// Reads a fragment list of `count` records; false when it does not resolve.
bool ReadFragmentList(uint16_t segment, uint16_t offset, size_t count, std::vector<uint8_t>* list,
                      std::vector<uint8_t*>* data, std::vector<uint16_t>* lengths) {
  if (count * 6 > 0xFFFF || !ReadBytes(segment, offset, count * 6, list)) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* record = list->data() + i * 6;
    uint16_t length = Word(record + 4);
    uint8_t* bytes = Resolve(Word(record + 2), Word(record), length);
    if (bytes == nullptr && length != 0) return false;
    data->push_back(bytes);
    lengths->push_back(length);
  }
  return true;
}

void VlmNcp(RegisterBlock* registers, RequesterCall* call) {
  call->ncp = true;
  call->ncpFunction = (uint8_t)registers->ax;
  std::vector<uint8_t*> requestData;
  std::vector<uint16_t> requestLengths;
  std::vector<uint8_t*> replyData;
  bool readable = ReadFragmentList(registers->ds, registers->si, registers->bx, &call->requestList,
                                   &requestData, &requestLengths) &&
                  ReadFragmentList(registers->es, registers->di, registers->dx, &call->replyList,
                                   &replyData, &call->replyLengths);
  std::vector<uint8_t> request;
  for (size_t i = 0; i < requestData.size(); ++i) {
    std::vector<uint8_t> piece;
    if (requestLengths[i] != 0) piece.assign(requestData[i], requestData[i] + requestLengths[i]);
    request.insert(request.end(), piece.begin(), piece.end());
    call->requestFragments.push_back(piece);
  }
  if (!readable) {
    registers->ax = kVlmUnknownCall;
    return;
  }
  const ConnectionDescription* connection = VlmConnection(registers->cx);
  if (connection == nullptr) {
    registers->ax = kVlmNotInUse;
    return;
  }
  std::vector<uint8_t> reply;
  uint8_t code = ServeNcp(connection->server, call->ncpFunction, request, &reply);
  registers->ax = code == 0 ? 0 : (uint16_t)(0x8900 | code);
  if (code != 0) return;
  size_t position = 0;
  for (size_t i = 0; i < replyData.size() && position < reply.size(); ++i) {
    size_t count = reply.size() - position < call->replyLengths[i] ? reply.size() - position
                                                                   : call->replyLengths[i];
    if (count != 0) std::memcpy(replyData[i], reply.data() + position, count);
    position += count;
  }
}

void Vlm(RegisterBlock* registers, RequesterCall* call, uint16_t module, uint16_t function) {
  const ConnectionDescription* connection = VlmConnection(registers->cx);
  switch ((module << 8) | function) {
    case 0x4001:  // the probe request
      registers->ax = emulator.network.probe.fails ? emulator.network.probe.code : 0;
      return;
    case 0x1005:  // is the handle in use
      registers->ax = connection != nullptr ? 0 : kVlmNotInUse;
      return;
    case 0x1007: {  // connection information, BH = the item
      if (connection == nullptr) {
        registers->ax = kVlmNotInUse;
        return;
      }
      const ServerDescription& server = emulator.network.servers[connection->server];
      uint8_t item = (uint8_t)(registers->bx >> 8);
      const CallFailure* failure = item == 8    ? &connection->versionFailure
                                   : item == 13 ? &connection->numberFailure
                                                : nullptr;
      if (failure != nullptr && failure->fails) {
        registers->ax = failure->code;
        return;
      }
      if (item == 8) {
        registers->dx = (uint16_t)(server.major | (server.minor << 8));
      } else if (item == 13) {
        registers->dx = connection->number;
      } else {
        registers->ax = kVlmUnknownCall;
        return;
      }
      registers->ax = 0;
      return;
    }
    case 0x100D: {  // the server name into ES:DI
      if (connection == nullptr) {
        registers->ax = kVlmNotInUse;
        return;
      }
      if (connection->nameFailure.fails) {
        registers->ax = connection->nameFailure.code;
        return;
      }
      const std::string& name = emulator.network.servers[connection->server].name;
      uint8_t* target = Resolve(registers->es, registers->di, name.size() + 1);
      if (target == nullptr) {
        registers->ax = kVlmUnknownCall;
        return;
      }
      std::memcpy(target, name.c_str(), name.size() + 1);
      registers->ax = 0;
      return;
    }
    case 0x2006:
      VlmNcp(registers, call);
      return;
    case 0x4304:  // the default connection
      if (registers->ax != 1) break;
      if (emulator.network.defaultConnection.fails) {
        registers->ax = emulator.network.defaultConnection.code;
        return;
      }
      registers->cx = DefaultHandle(false);
      registers->ax = 0;
      return;
    case 0x320C:  // sent after the default connection is read; nothing to do here
      registers->ax = 0;
      return;
    default:
      break;
  }
  registers->ax = kVlmUnknownCall;
}

void FarCall(uint16_t entryOffset, uint16_t entrySegment, RegisterBlock* registers, uint16_t caller,
             uint16_t module, uint16_t function) {
  RequesterCall call;
  call.kind = RequesterCall::kFarCall;
  call.received = *registers;
  call.entryOffset = entryOffset;
  call.entrySegment = entrySegment;
  call.caller = caller;
  call.module = module;
  call.function = function;
  // A call to anything but the entry point returns untouched.
  if (emulator.network.vlm && entryOffset == kVlmEntryOffset && entrySegment == kVlmEntrySegment)
    Vlm(registers, &call, module, function);
  call.returned = *registers;
  if (emulator.calls.size() < kLogLimit) emulator.calls.push_back(call);
}

uint16_t ProgramSegment() { return kProgramSegment; }

void FarAddress(const void* data, uint16_t length, uint16_t* segment, uint16_t* offset) {
  *segment = 0;
  *offset = 0;
  if (data == nullptr) return;
  size_t index = nextWindow++ % kWindowCount;
  windows[index].base = static_cast<uint8_t*>(const_cast<void*>(data));
  windows[index].length = length;
  *segment = (uint16_t)(kFirstWindowSegment + index);
}

void* NearPointer(uint16_t segment, uint16_t offset, uint16_t length) {
  return Resolve(segment, offset, length);
}

const RequesterPort emulatedPort = {
    .interrupt21 = Interrupt21,
    .interrupt2F = Interrupt2F,
    .farCall = FarCall,
    .dataSegment = ProgramSegment,
    .extraSegment = ProgramSegment,
    .farAddress = FarAddress,
    .nearPointer = NearPointer,
};

void Install(const NetWareDescription& network) {
  emulator.network = network;
  emulator.preferred = 0;
  emulator.calls.clear();
  std::memset(emulator.connectionTable, 0, sizeof emulator.connectionTable);
  std::memset(emulator.serverNameTable, 0, sizeof emulator.serverNameTable);
  for (const ConnectionDescription& connection : network.connections) {
    if (connection.handle < 1 || connection.handle > kShellSlots) continue;
    uint8_t* entry = emulator.connectionTable + (connection.handle - 1) * kConnectionEntry;
    entry[0] = connection.mark;
    entry[23] = (uint8_t)connection.number;
    entry[27] = (uint8_t)connection.number;
    entry[28] = (uint8_t)(connection.number >> 8);
    const std::string& name =
        connection.hasTableName ? connection.tableName : network.servers[connection.server].name;
    std::memcpy(emulator.serverNameTable + (connection.handle - 1) * kServerNameEntry, name.data(),
                name.size() < kServerNameEntry - 1 ? name.size() : kServerNameEntry - 1);
  }
  requesterPort = &emulatedPort;
}

}  // namespace

std::vector<uint8_t> RequesterCall::Request() const {
  std::vector<uint8_t> bytes;
  for (const std::vector<uint8_t>& piece : requestFragments)
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

bool InstallRequesterFromText(const std::string& text, std::string* error) {
  NetWareDescription network;
  DescriptionError fault;
  bool parsed = ParseNetWareDescription(text, &network, &fault);
  Install(network);
  if (!parsed && error != nullptr)
    *error = (fault.line > 0 ? "line " + std::to_string(fault.line) + ": " : std::string()) +
             fault.message;
  return parsed;
}

std::string InstallRequesterFromFile(const char* path) {
  const std::string consequence = "; running without a NetWare requester";
  Install(NetWareDescription{});
  std::string text;
  std::string reason;
  if (!ReadDescriptionFile(path, kDescriptionFileBytes, &text, &reason))
    return std::string("synmir: ") + path + ": cannot read the NetWare description (" + reason +
           ")" + consequence;
  NetWareDescription network;
  DescriptionError fault;
  if (!ParseNetWareDescription(text, &network, &fault)) {
    std::string where;
    if (fault.line > 0) where.append(":").append(std::to_string(fault.line));
    return std::string("synmir: ") + path + where + ": " + fault.message + consequence;
  }
  Install(network);
  return std::string();
}

std::string InstallRequesterNamed(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    Install(NetWareDescription{});
    return std::string();
  }
  return InstallRequesterFromFile(path);
}

const std::vector<RequesterCall>& RequesterCalls() { return emulator.calls; }

void ClearRequesterCalls() { emulator.calls.clear(); }
