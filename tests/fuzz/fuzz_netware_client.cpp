// The NetWare client fed arbitrary replies. The emulated requester serves
// the sample network; the input decides, call by call, whether the registers
// and the reply bytes it hands back are then overwritten with input bytes.
// The client must take any answer without reading or writing out of bounds.
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "netware/netware.h"
#include "platform/netware_emulator/requester_emulator.h"
#include "platform/requester.h"

namespace {

const uint8_t* input;
size_t inputLeft;
const RequesterPort* emulator;
RequesterPort fuzzedPort;

uint8_t TakeByte() {
  if (inputLeft == 0) return 0;
  --inputLeft;
  return *input++;
}
uint16_t TakeWord() {
  uint16_t low = TakeByte();
  return (uint16_t)(low | (TakeByte() << 8));
}

void Overwrite(uint16_t segment, uint16_t offset, uint16_t length) {
  uint8_t* bytes = static_cast<uint8_t*>(emulator->nearPointer(segment, offset, length));
  if (bytes == nullptr) return;
  for (uint16_t i = 0; i < length && inputLeft > 0; ++i) bytes[i] = TakeByte();
}

// After the emulator answered: maybe other registers, maybe other reply bytes.
void Disturb(RegisterBlock* registers) {
  uint8_t control = TakeByte();
  if (control & 1) {
    registers->ax = TakeWord();
    registers->bx = TakeWord();
    registers->cx = TakeWord();
    registers->dx = TakeWord();
    registers->si = TakeWord();
    registers->di = TakeWord();
    registers->flags = TakeWord();
  }
  if ((control & 2) && !RequesterCalls().empty()) {
    const RequesterCall& call = RequesterCalls().back();
    if (call.ncp && call.kind == RequesterCall::kInterrupt21 && !call.replyLengths.empty()) {
      Overwrite(call.received.es, call.received.di, call.replyLengths[0]);
    } else if (call.ncp) {
      for (size_t at = 0; at + 6 <= call.replyList.size(); at += 6) {
        const uint8_t* record = &call.replyList[at];
        Overwrite((uint16_t)(record[2] | record[3] << 8), (uint16_t)(record[0] | record[1] << 8),
                  (uint16_t)(record[4] | record[5] << 8));
      }
    }
  }
  if (control & 4) ClearRequesterCalls();
}

void FuzzedInterrupt21(RegisterBlock* registers) {
  emulator->interrupt21(registers);
  Disturb(registers);
}
void FuzzedInterrupt2F(RegisterBlock* registers) {
  emulator->interrupt2F(registers);
  Disturb(registers);
}
void FuzzedFarCall(uint16_t entryOffset, uint16_t entrySegment, RegisterBlock* registers,
                   uint16_t caller, uint16_t module, uint16_t function) {
  emulator->farCall(entryOffset, entrySegment, registers, caller, module, function);
  Disturb(registers);
}

std::string SampleNetwork() {
  std::ifstream file(SYNMIR_SOURCE_DIR "/examples/netware.txt");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string sample = SampleNetwork();
  fuzz::InstallTree();
  ResetRequesterState();
  std::string error;
  fuzz::Check(InstallRequesterFromText(sample, &error), "the sample network does not load");
  emulator = requesterPort;
  fuzzedPort = *emulator;
  fuzzedPort.interrupt21 = FuzzedInterrupt21;
  fuzzedPort.interrupt2F = FuzzedInterrupt2F;
  fuzzedPort.farCall = FuzzedFarCall;
  requesterPort = &fuzzedPort;
  input = data;
  inputLeft = size;
  fuzz::RunNetWareClient();
  InstallRequesterFromText("requester none", nullptr);
  return 0;
}
