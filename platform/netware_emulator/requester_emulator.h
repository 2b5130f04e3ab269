// The emulated NetWare requester that the Linux and Windows programs carry:
// the shell interface (interrupt 21h), the VLM requester (interrupt 2Fh probe
// and entry point) and the file servers behind them, described by the file
// that SYNMIR_NETWARE names (docs/NETWARE.md). Every call it receives is
// logged, so that tests assert on the registers and request bytes the client
// sent.
#pragma once
#include <cstddef>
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

// Installs the requester for the file that `path` (the value of
// SYNMIR_NETWARE) names; null or empty: no requester is loaded. A file that
// cannot be read or parsed loads none and gives the one line to print on
// standard error (without its line end); else the text is empty.
std::string InstallRequesterNamed(const char* path);

// Test seam: installs the requester that `text` describes; on a fault
// installs none and returns false with "line N: message" in `error`.
bool InstallRequesterFromText(const std::string& text, std::string* error);
// As InstallRequesterNamed for a `path` that is given.
std::string InstallRequesterFromFile(const char* path);
// Test seam: the calls received since the last install or clear (the log
// is kept in every run, up to a bound, for tests to read).
const std::vector<RequesterCall>& RequesterCalls();
void ClearRequesterCalls();

// Supplied by each platform program that carries the emulator.
//
// Reads the file at `path` (UTF-8) into `text`, at least `limit` + 1 bytes of
// it when it is longer. Only a regular disk file is read, and without
// waiting: a pipe or a device would block or never end. False with the
// system's reason (or "not a regular file") in `reason`.
bool ReadDescriptionFile(const char* path, size_t limit, std::string* text, std::string* reason);
// The local time now in the 7-byte form of the NetWare clock: year within
// its century, month, day, hour, minute, second (0 to 59), weekday (0 Sunday).
void ReadEmulatorClock(uint8_t clock[7]);
