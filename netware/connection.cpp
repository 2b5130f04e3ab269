// Connection, station and server information: the default connection, the
// workstation's connection number, the logged-in object, the station
// address, and the server's name, clock and version.
#include "netware/netware.h"
#include "platform/text.h"

namespace {

constexpr uint16_t kConnectionTable = 0xEF03;
constexpr uint16_t kServerNameTable = 0xEF04;
constexpr uint16_t kPrimaryConnection = 0xF005;
constexpr uint8_t kInUseMark = 0xFF;
// Where the connection table entry keeps the connection number.
constexpr uint16_t kEntryNumberByte = 23;  // servers before 3.11
constexpr uint16_t kEntryNumberWord = 27;  // 3.11 and later, low byte first

constexpr uint16_t kVlmConnectionModule = 0x10;
constexpr uint16_t kVlmConnectionInfo = 7;
constexpr uint8_t kInfoServerVersion = 8;
constexpr uint8_t kInfoConnectionNumber = 13;
constexpr uint16_t kVlmServerName = 13;
constexpr uint16_t kVlmDefaultModule = 0x43;
constexpr uint16_t kVlmDefaultConnection = 4;
constexpr uint16_t kVlmAfterDefaultModule = 0x32;
constexpr uint16_t kVlmAfterDefaultFunction = 12;

constexpr uint8_t kNcpServerClock = 20;
constexpr uint8_t kNcpBindery = 23;
constexpr uint8_t kServerInformation = 17;
constexpr uint8_t kStationAddressShort = 19;
constexpr uint8_t kConnectionInfoShort = 22;
constexpr uint8_t kStationAddressLong = 26;
constexpr uint8_t kConnectionInfoLong = 28;
constexpr uint16_t kVersionMajorByte = 48;
constexpr uint16_t kVersionMinorByte = 49;
constexpr uint16_t kStationShortReply = 12;
constexpr uint16_t kStationLongReply = 13;
constexpr uint16_t kStationRecordBytes = 16;

constexpr uint16_t kLongFormVersion = 3110;
constexpr uint16_t kOldestShortFormVersion = 2000;

bool IsShellHandle(uint16_t handle) { return handle >= 1 && handle <= kShellHandles; }

// Servers from 2.0 up to before 3.11 know only the short forms.
bool UsesLongForm(uint16_t version) {
  return version >= kLongFormVersion || version < kOldestShortFormVersion;
}

// The head of a function 23 request about a connection number: the long form
// carries it in four bytes, low byte first; the short form its low byte.
uint16_t BuildConnectionRequest(uint8_t* request, bool longForm, uint8_t longSub, uint8_t shortSub,
                                uint16_t connectionNumber) {
  request[0] = 0x00;
  if (longForm) {
    request[1] = 0x05;
    request[2] = longSub;
    request[3] = (uint8_t)(connectionNumber & 0xFF);
    request[4] = (uint8_t)(connectionNumber >> 8);
    request[5] = 0x00;
    request[6] = 0x00;
    return 7;
  }
  request[1] = 0x02;
  request[2] = shortSub;
  request[3] = (uint8_t)(connectionNumber & 0xFF);
  return 4;
}

uint16_t RequestStationAddress(uint16_t handle, uint16_t connectionNumber, bool longForm,
                               uint8_t* record) {
  uint8_t request[7];
  uint16_t length = BuildConnectionRequest(request, longForm, kStationAddressLong,
                                           kStationAddressShort, connectionNumber);
  NcpFragment requestFragment;
  NcpFragment replyFragment;
  MakeFragment(&requestFragment, request, length);
  MakeFragment(&replyFragment, record, longForm ? kStationLongReply : kStationShortReply);
  return SendNcpRequest(handle, kNcpBindery, 1, &requestFragment, 1, &replyFragment);
}

}  // namespace

uint16_t ReadDefaultConnection(uint16_t* handle) {
  RegisterBlock registers = {};
  uint16_t found;
  if (requesterState.shellKind == 1) {
    registers.ax = kPrimaryConnection;
    CallShell(&registers, 0);
    found = registers.ax & 0xFF;
  } else {
    registers.ax = 1;
    uint16_t status = CallVlm(0, kVlmDefaultModule, kVlmDefaultConnection, &registers, 0);
    if (status != kStatusSuccess) return status;
    found = registers.cx;
  }
  *handle = found;
  if (found == 0) return kStatusNoDefaultConnection;
  if (found > kShellHandles) {
    RegisterBlock after = {};
    after.bx = 5;
    after.cx = found;
    after.dx = 8;
    CallVlm(0, kVlmAfterDefaultModule, kVlmAfterDefaultFunction, &after, 0);
  }
  return kStatusSuccess;
}

uint16_t ReadConnectionNumber(uint16_t handle, uint16_t* number) {
  RegisterBlock registers = {};
  if (!IsShellHandle(handle)) {
    registers.bx = (uint16_t)(kInfoConnectionNumber << 8);
    registers.cx = handle;
    uint16_t status = CallVlm(0, kVlmConnectionModule, kVlmConnectionInfo, &registers, 0);
    if (status != kStatusSuccess) return status;
    *number = registers.dx;
    return kStatusSuccess;
  }
  registers.ax = kConnectionTable;
  uint16_t tableStatus = CallShell(&registers, 0);
  uint8_t code = (uint8_t)(tableStatus & 0xFF);
  if (code != 0) return (uint16_t)(kStatusServerBase + code);
  // A failed call whose code has a zero low byte delivered no table either.
  if (tableStatus != kStatusSuccess) return tableStatus;
  const uint8_t* entry = ShellTableEntry(&registers, handle, kConnectionEntryBytes);
  if (entry == nullptr || entry[0] != kInUseMark) return kStatusNotInUse;
  uint8_t oldNumber = entry[kEntryNumberByte];
  uint16_t newNumber = (uint16_t)(entry[kEntryNumberWord] | (entry[kEntryNumberWord + 1] << 8));
  uint16_t version;
  uint16_t status = ReadServerVersion(handle, &version);
  if (status != kStatusSuccess) return status;
  *number = version >= kLongFormVersion ? newNumber : oldNumber;
  return kStatusSuccess;
}

uint16_t ReadServerVersion(uint16_t handle, uint16_t* version) {
  uint8_t major;
  uint8_t minor;
  if (IsShellHandle(handle)) {
    uint8_t request[3] = {0x00, 0x01, kServerInformation};
    uint8_t info[kServerInfoBytes];
    NcpFragment requestFragment;
    NcpFragment replyFragment;
    MakeFragment(&requestFragment, request, sizeof request);
    MakeFragment(&replyFragment, info, sizeof info);
    uint16_t status = SendNcpRequest(handle, kNcpBindery, 1, &requestFragment, 1, &replyFragment);
    if (status != kStatusSuccess) return status;
    major = info[kVersionMajorByte];
    minor = info[kVersionMinorByte];
  } else {
    RegisterBlock registers = {};
    registers.bx = (uint16_t)(kInfoServerVersion << 8);
    registers.cx = handle;
    uint16_t status = CallVlm(0, kVlmConnectionModule, kVlmConnectionInfo, &registers, 0);
    if (status != kStatusSuccess) return status;
    major = (uint8_t)(registers.dx & 0xFF);
    minor = (uint8_t)(registers.dx >> 8);
  }
  // A 16-bit value, as DOS computes it.
  *version = (uint16_t)(major * 1000u + minor * 10u);
  return kStatusSuccess;
}

uint16_t ReadConnectionInfo(uint16_t handle, uint16_t connectionNumber, char* name,
                            uint8_t* objectType, uint8_t* objectId, uint8_t* loginTime) {
  uint16_t version;
  uint16_t status = ReadServerVersion(handle, &version);
  if (status != kStatusSuccess) return status;
  uint8_t request[7];
  uint16_t length = BuildConnectionRequest(request, UsesLongForm(version), kConnectionInfoLong,
                                           kConnectionInfoShort, connectionNumber);
  uint8_t scratch[kObjectNameBytes];
  NcpFragment requestFragment;
  NcpFragment reply[5];
  MakeFragment(&requestFragment, request, length);
  MakeFragment(&reply[0], objectId != nullptr ? objectId : scratch, kObjectIdBytes);
  MakeFragment(&reply[1], objectType != nullptr ? objectType : scratch, kObjectTypeBytes);
  MakeFragment(&reply[2], name != nullptr ? (void*)name : scratch, kObjectNameBytes);
  MakeFragment(&reply[3], loginTime != nullptr ? loginTime : scratch, kLoginTimeBytes);
  MakeFragment(&reply[4], scratch, 1);
  return SendNcpRequest(handle, kNcpBindery, 1, &requestFragment, 5, reply);
}

uint16_t ReadStationAddress(uint16_t handle, uint16_t connectionNumber, uint8_t* address) {
  uint16_t version;
  uint16_t status = ReadServerVersion(handle, &version);
  if (status != kStatusSuccess) return status;
  uint8_t record[kStationRecordBytes];
  bool longForm = UsesLongForm(version);
  status = RequestStationAddress(handle, connectionNumber, longForm, record);
  if (longForm && status == kStatusNoSuchProperty)
    status = RequestStationAddress(handle, connectionNumber, false, record);
  if (status == kStatusSuccess) CopyBytes(address, record, kStationAddressBytes);
  return status;
}

uint16_t ReadServerDateTime(uint16_t handle, uint8_t* dateTime) {
  NcpFragment reply;
  MakeFragment(&reply, dateTime, kServerDateTimeBytes);
  return SendNcpRequest(handle, kNcpServerClock, 0, nullptr, 1, &reply);
}

uint16_t ReadServerName(uint16_t handle, char* name) {
  name[0] = '\0';
  RegisterBlock registers = {};
  if (IsShellHandle(handle)) {
    registers.ax = kServerNameTable;
    uint16_t status = CallShell(&registers, 0);
    if (status != kStatusSuccess) return status;
    const uint8_t* entry = ShellTableEntry(&registers, handle, kServerNameEntryBytes);
    if (entry == nullptr || entry[0] == 0) return kStatusNotInUse;
    uint16_t length = 0;
    while (length < kServerNameBytes - 1 && entry[length] != 0) ++length;
    CopyBytes(name, entry, length);
    name[length] = '\0';
    return kStatusSuccess;
  }
  registers.cx = handle;
  FarAddressOf(name, kServerNameBytes, &registers.es, &registers.di);
  uint16_t status = CallVlm(0, kVlmConnectionModule, kVlmServerName, &registers, kOptionUseEs);
  // The name field's last byte always ends the string.
  name[kServerNameBytes - 1] = '\0';
  return status;
}
