// Requester detection and the channels to it: the shell interface
// (interrupt 21h), the VLM entry point, and NCP requests through either.
#include "netware/netware.h"
#include "platform/text.h"

RequesterState requesterState;
uint16_t initDone;
uint16_t initResult;

namespace {

constexpr uint16_t kCountryQuery = 0x3800;
constexpr uint16_t kCountryBufferBytes = 40;
constexpr uint16_t kShellProbe = 0xDC00;
constexpr uint16_t kVlmProbe = 0x7A20;
constexpr uint16_t kConnectionTable = 0xEF03;
constexpr uint16_t kSetPreferredConnection = 0xF000;
constexpr uint16_t kShellNcpRequest = 0xF200;

constexpr uint16_t kVlmConnectionModule = 0x10;
constexpr uint16_t kVlmConnectionInUse = 5;
constexpr uint16_t kVlmTransportModule = 0x20;
constexpr uint16_t kVlmSendRequest = 6;
constexpr uint16_t kVlmProbeModule = 0x40;
constexpr uint16_t kVlmProbeFunction = 1;

bool DetectionFails() { return requesterState.detectionDone == 0 && DetectRequester() != 0; }

// Makes the segment fields that the options do not declare meaningful.
void ApplySegmentOptions(RegisterBlock* registers, uint16_t options) {
  if ((options & kOptionUseEs) == 0) registers->es = CurrentExtraSegment();
  if ((options & kOptionUseDs) == 0) registers->ds = ProgramDataSegment();
}

// A probe issued directly, as the program's own registers stand.
RegisterBlock ProbeRegisters(uint16_t ax) {
  RegisterBlock registers = {};
  registers.ax = ax;
  registers.ds = ProgramDataSegment();
  registers.es = CurrentExtraSegment();
  return registers;
}

}  // namespace

void ResetRequesterState() {
  requesterState = RequesterState{};
  initDone = 0;
  initResult = 0;
}

uint16_t InitRequester() {
  if (initDone == 1) return initResult;
  initDone = 1;
  uint8_t country[kCountryBufferBytes] = {};
  RegisterBlock registers = {};
  registers.ax = kCountryQuery;
  FarAddressOf(country, sizeof country, &registers.ds, &registers.dx);
  CallShell(&registers, kOptionPlainDos | kOptionUseDs);
  if ((registers.flags & kCarryFlag) != 0) {
    initResult = kStatusCountryQueryFailed;
    return initResult;
  }
  initResult = DetectRequester();
  return initResult;
}

uint16_t RequesterStatus() { return initResult; }

uint16_t DetectRequester() {
  requesterState.detectionDone = 1;
  requesterState.requesterFlags = 0;
  requesterState.shellKind = 0;
  requesterState.vlmEntry = FarPointer{};

  RegisterBlock vlm = ProbeRegisters(kVlmProbe);
  Interrupt2F(&vlm);
  if (vlm.ax == 0) {
    requesterState.vlmEntry.offset = vlm.bx;
    requesterState.vlmEntry.segment = vlm.es;
    requesterState.requesterFlags = kVlmEntryFound;
    RegisterBlock probe = {};
    if (CallVlm(0, kVlmProbeModule, kVlmProbeFunction, &probe, 0) == 0)
      requesterState.requesterFlags |= kVlmAnswered;
  }

  RegisterBlock shell = ProbeRegisters(kShellProbe);
  Interrupt21(&shell);
  if (shell.cx != 0)
    requesterState.shellKind = (requesterState.requesterFlags & kVlmAnswered) != 0 ? 2 : 1;

  return (requesterState.shellKind != 0 || requesterState.requesterFlags != 0) ? kStatusSuccess
                                                                               : kStatusNoRequester;
}

// What a call hands back; BP is never written back, the flags only by the
// shell channel.
static void StoreReturnedRegisters(RegisterBlock* registers, const RegisterBlock& image) {
  registers->ax = image.ax;
  registers->bx = image.bx;
  registers->cx = image.cx;
  registers->dx = image.dx;
  registers->si = image.si;
  registers->di = image.di;
  registers->ds = image.ds;
  registers->es = image.es;
}

uint16_t CallShell(RegisterBlock* registers, uint16_t options) {
  if ((options & kOptionPlainDos) == 0) {
    if (DetectionFails() || requesterState.shellKind == 0) return kStatusNoRequester;
  }
  ApplySegmentOptions(registers, options);
  RegisterBlock image = *registers;
  Interrupt21(&image);
  StoreReturnedRegisters(registers, image);
  registers->flags = image.flags;
  if ((registers->flags & kCarryFlag) == 0) return kStatusSuccess;
  return registers->ax != 0 ? registers->ax : kStatusCarryWithoutCode;
}

uint16_t CallVlm(uint16_t caller, uint16_t module, uint16_t function, RegisterBlock* registers,
                 uint16_t options) {
  if (DetectionFails() || requesterState.requesterFlags == 0) return kStatusNoRequester;
  ApplySegmentOptions(registers, options);
  RegisterBlock image = *registers;
  FarCallEntry(requesterState.vlmEntry.offset, requesterState.vlmEntry.segment, &image, caller,
               module, function);
  StoreReturnedRegisters(registers, image);
  return registers->ax;
}

const uint8_t* ShellTableEntry(const RegisterBlock* registers, uint16_t handle,
                               uint16_t entryBytes) {
  // Real-mode offsets wrap at 64 KB.
  uint16_t offset = (uint16_t)(registers->si + (handle - 1) * entryBytes);
  return static_cast<const uint8_t*>(NearPointer(registers->es, offset, entryBytes));
}

uint16_t CheckConnection(uint16_t handle) {
  RegisterBlock registers = {};
  if (handle > kShellHandles) {
    registers.cx = handle;
    return CallVlm(0, kVlmConnectionModule, kVlmConnectionInUse, &registers, 0) == 0 ? 1 : 0;
  }
  if (handle == 0) return 0;
  registers.ax = kConnectionTable;
  if (CallShell(&registers, 0) != 0) return 0;
  const uint8_t* entry = ShellTableEntry(&registers, handle, kConnectionEntryBytes);
  return entry != nullptr ? entry[0] : 0;
}

void MakeFragment(NcpFragment* fragment, const void* data, uint16_t length) {
  FarAddressOf(data, length, &fragment->segment, &fragment->offset);
  fragment->length = length;
}

namespace {

uint32_t FragmentTotal(uint16_t count, const NcpFragment* list) {
  uint32_t total = 0;
  for (uint16_t i = 0; i < count; ++i) total += list[i].length;
  return total;
}

// Gathers several request fragments into `area`; false when one does not
// resolve (the real-mode addresses always do on DOS).
bool GatherFragments(uint16_t count, const NcpFragment* list, uint8_t* area) {
  uint16_t position = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const void* bytes = NearPointer(list[i].segment, list[i].offset, list[i].length);
    if (bytes == nullptr && list[i].length != 0) return false;
    if (list[i].length != 0) CopyBytes(area + position, bytes, list[i].length);
    position = (uint16_t)(position + list[i].length);
  }
  return true;
}

void ScatterReply(const uint8_t* area, uint16_t count, const NcpFragment* list) {
  uint16_t position = 0;
  for (uint16_t i = 0; i < count; ++i) {
    void* target = NearPointer(list[i].segment, list[i].offset, list[i].length);
    if (target != nullptr && list[i].length != 0)
      CopyBytes(target, area + position, list[i].length);
    position = (uint16_t)(position + list[i].length);
  }
}

uint16_t SendThroughVlm(uint16_t handle, uint8_t function, uint16_t requestCount,
                        const NcpFragment* requestList, uint8_t* replyArea, uint16_t replyTotal) {
  NcpFragment reply;
  MakeFragment(&reply, replyArea, replyTotal);
  RegisterBlock registers = {};
  registers.ax = function;
  registers.bx = requestCount;
  FarAddressOf(requestList, (uint16_t)(requestCount * sizeof(NcpFragment)), &registers.ds,
               &registers.si);
  registers.cx = handle;
  registers.dx = 1;
  FarAddressOf(&reply, sizeof reply, &registers.es, &registers.di);
  return CallVlm(0, kVlmTransportModule, kVlmSendRequest, &registers, kOptionUseDs | kOptionUseEs);
}

uint16_t SendThroughShell(uint16_t handle, uint8_t function, uint16_t requestCount,
                          const NcpFragment* requestList, uint8_t* requestArea,
                          uint16_t requestTotal, uint8_t* replyArea, uint16_t replyTotal) {
  RegisterBlock preferred = {};
  preferred.ax = kSetPreferredConnection;
  preferred.dx = handle;
  CallShell(&preferred, 0);
  // Without a shell interface the request would not be made and its block
  // would hold no completion code: say so instead of reading one.
  if (requesterState.shellKind == 0) return kStatusNoRequester;

  RegisterBlock registers = {};
  if (requestCount == 1) {
    // A single fragment travels as it is, without a copy.
    registers.ds = requestList[0].segment;
    registers.si = requestList[0].offset;
    registers.cx = requestList[0].length;
  } else {
    FarAddressOf(requestArea, requestTotal, &registers.ds, &registers.si);
    registers.cx = requestTotal;
  }
  registers.ax = (uint16_t)(kShellNcpRequest + function);
  FarAddressOf(replyArea, replyTotal, &registers.es, &registers.di);
  registers.dx = replyTotal;
  CallShell(&registers, kOptionUseDs | kOptionUseEs);
  uint8_t completion = (uint8_t)(registers.ax & 0xFF);
  return completion == 0 ? kStatusSuccess : (uint16_t)(kStatusServerBase + completion);
}

}  // namespace

uint16_t SendNcpRequest(uint16_t handle, uint8_t function, uint16_t requestCount,
                        const NcpFragment* requestList, uint16_t replyCount,
                        const NcpFragment* replyList) {
  if (handle != 0 && CheckConnection(handle) == 0) return kStatusNotInUse;

  uint32_t replyTotal = FragmentTotal(replyCount, replyList);
  if (replyTotal > kNcpStagingBytes) return kStatusRequestTooLarge;
  if ((uint32_t)requestCount * sizeof(NcpFragment) > 0xFFFF) return kStatusRequestTooLarge;
  uint8_t replyArea[kNcpStagingBytes];
  uint8_t requestArea[kNcpStagingBytes];
  // A short reply leaves the rest of the area zero, never stale stack bytes.
  FillBytes(replyArea, 0, replyTotal);

  uint16_t status;
  if (handle > kShellHandles) {
    status = SendThroughVlm(handle, function, requestCount, requestList, replyArea,
                            (uint16_t)replyTotal);
  } else {
    uint32_t requestTotal = 0;
    if (requestCount != 1) {
      requestTotal = FragmentTotal(requestCount, requestList);
      if (requestTotal > kNcpStagingBytes ||
          !GatherFragments(requestCount, requestList, requestArea))
        return kStatusRequestTooLarge;
    }
    status = SendThroughShell(handle, function, requestCount, requestList, requestArea,
                              (uint16_t)requestTotal, replyArea, (uint16_t)replyTotal);
  }
  // A failed request delivers nothing: its reply fragments keep what they held.
  if (status == kStatusSuccess) ScatterReply(replyArea, replyCount, replyList);
  return status;
}
