#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "fake/fake_state.h"
#include "platform/console.h"
#include "platform/system.h"

namespace fake {
namespace detail {
namespace {

// ---- System services.

uint16_t FakeFreeHeapBytes() { return S().freeHeap; }

void* FakeAllocate(size_t bytes) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) S().allocations.insert(block);
  return block;
}

void FakeRelease(void* block) {
  if (block == nullptr) return;
  if (S().allocations.erase(block) == 0) {
    ADD_FAILURE() << "released a block that was not allocated";
    return;
  }
  std::free(block);
}

void FakeExitProgram(int code) {
  FlushConsole();
  throw ProgramExit{code};
}

const char* FakeOwnEnvironment() { return S().environment.c_str(); }

void FakeReadLocalClock(uint8_t clock[7]) {
  for (int i = 0; i < 7; ++i) clock[i] = S().localClock[i];
}

void FakeReadLocalUserName(char* name, size_t capacity) {
  snprintf(name, capacity, "%s", S().localUserName.c_str());
}

}  // namespace

// No real-mode memory: the PSP chain holds no master environment.
const SystemServices fakeSystemServices = {
    .freeHeapBytes = FakeFreeHeapBytes,
    .allocate = FakeAllocate,
    .release = FakeRelease,
    .exitProgram = FakeExitProgram,
    .ownEnvironment = FakeOwnEnvironment,
    .readLocalClock = FakeReadLocalClock,
    .readLocalUserName = FakeReadLocalUserName,
};

namespace {

// ---- Console device.

void CaptureText(const char* text, size_t length) { S().console.append(text, length); }
void CaptureScreen() {}
void CaptureStandardOutput(const char* text, size_t length) {
  S().standardOutput.append(text, length);
}
void CaptureFlush() {}

}  // namespace

const ConsoleDevice captureConsoleDevice = {
    .text = CaptureText,
    .screenChanged = CaptureScreen,
    .standardOutput = CaptureStandardOutput,
    .flush = CaptureFlush,
};
}  // namespace detail

using namespace detail;

int OpenAllocations() { return (int)S().allocations.size(); }

void SetFreeHeap(uint16_t bytes) { S().freeHeap = bytes; }
void SetLocalClock(const std::array<uint8_t, 7>& clock) { S().localClock = clock; }
void SetLocalUserName(const std::string& name) { S().localUserName = name; }

void SetEnvironment(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) {
    block += entry;
    block += '\0';
  }
  block += '\0';
  S().environment = block;
}

std::string ConsoleText() {
  FlushConsole();
  return S().console;
}

std::string StdoutText() {
  FlushConsole();
  return S().standardOutput;
}

void ClearConsole() {
  FlushConsole();
  S().console.clear();
  S().standardOutput.clear();
}

std::string ScreenLine(int row) {
  if (row < 1 || row > kScreenRows) {
    ADD_FAILURE() << "fake: no screen row " << row;
    return std::string();
  }
  std::string line((const char*)screenModel.cells[row - 1], kScreenColumns);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

}  // namespace fake
