// The emulated NetWare requester of the Linux host: the shell interface
// (interrupt 21h), the VLM requester (interrupt 2Fh probe and entry point) and
// the file servers behind them, described by the file that SYNMIR_NETWARE
// names (docs/NETWARE.md). Every call it receives is logged, so that tests
// assert on the registers and request bytes the client sent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/requester.h"

// One call that the emulated requester received.
struct RequesterCall {
  enum Kind { kInterrupt21, kInterrupt2F, kFarCall };
  Kind kind = kInterrupt21;
  RegisterBlock received = {};  // the registers as the call found them
  RegisterBlock returned = {};  // the registers as it gave them back
  // Far calls: the entry point called and the three words pushed.
  uint16_t entryOffset = 0;
  uint16_t entrySegment = 0;
  uint16_t caller = 0;
  uint16_t module = 0;
  uint16_t function = 0;
  // NCP requests (interrupt 21h F2nnh, VLM module 20h function 6).
  bool ncp = false;
  uint8_t ncpFunction = 0;
  // VLM: the 6-byte fragment records as read at DS:SI and ES:DI.
  std::vector<uint8_t> requestList;
  std::vector<uint8_t> replyList;
  // The request bytes as received, one entry per fragment (the shell: one).
  std::vector<std::vector<uint8_t>> requestFragments;
  // The room given for the reply, per fragment (the shell: DX).
  std::vector<uint16_t> replyLengths;

  // All request bytes, fragments joined.
  std::vector<uint8_t> Request() const;
};

// Reads SYNMIR_NETWARE and installs the emulated requester for the file it
// names. Without the variable no requester is loaded. A file that cannot be
// read or parsed is reported in one line on standard error, and the run goes
// on without a requester.
void InstallHostRequester();

// For tests. Installs the requester that `text` describes; on a fault
// installs none and returns false with "line N: message" in `error`.
bool InstallRequesterFromText(const std::string& text, std::string* error);
// As InstallHostRequester for `path`; returns the message it would print
// (empty when the file was read).
std::string InstallRequesterFromFile(const char* path);
// The calls received since the last install or clear.
const std::vector<RequesterCall>& RequesterCalls();
void ClearRequesterCalls();
