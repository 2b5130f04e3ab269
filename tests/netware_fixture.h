// Shared helpers of the NetWare client tests: an emulated requester installed
// from a description text, and views of the calls it received.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "netware/netware.h"
#include "platform/console.h"
#include "platform/netware_emulator/requester_emulator.h"

typedef std::vector<uint8_t> Bytes;

// A client that has not started, over the requester that `description` says.
class NetWareTest : public ::testing::Test {
 protected:
  void Load(const std::string& description) {
    ResetRequesterState();
    std::string error;
    ASSERT_TRUE(InstallRequesterFromText(description, &error)) << error;
  }
  void Start(const std::string& description) {
    Load(description);
    InitRequester();
    ClearRequesterCalls();
  }

  void SetUp() override {
    savedDevice_ = consoleDevice;
    consoleDevice = &captureDevice_;
    standardOutput().clear();
  }
  void TearDown() override {
    consoleDevice = savedDevice_;
    ResetRequesterState();
    InstallRequesterFromText("requester none", nullptr);
  }

  static std::string& standardOutput() {
    static std::string text;
    return text;
  }
  std::string Stdout() {
    FlushConsole();
    return standardOutput();
  }

  // The NCP requests received, in order.
  static std::vector<RequesterCall> NcpCalls() {
    std::vector<RequesterCall> calls;
    for (const RequesterCall& call : RequesterCalls())
      if (call.ncp) calls.push_back(call);
    return calls;
  }
  // The function 23 subfunctions received, in order.
  static std::vector<int> Subfunctions() {
    std::vector<int> subs;
    for (const RequesterCall& call : NcpCalls()) {
      Bytes request = call.Request();
      subs.push_back(call.ncpFunction == 23 && request.size() >= 3 ? request[2] : -1);
    }
    return subs;
  }
  static bool IsShellNcp(const RequesterCall& call) {
    return call.ncp && call.kind == RequesterCall::kInterrupt21;
  }

 private:
  static void Capture(const char* text, size_t length) { standardOutput().append(text, length); }
  ConsoleDevice captureDevice_ = {.standardOutput = Capture};
  const ConsoleDevice* savedDevice_ = nullptr;
};

// One server FS1 (3.11, fixed clock) with the user ANN logged in on shell
// handle 1 and on VLM handle 9, both the defaults, connection number 300.
inline std::string Network(const std::string& requester = "both",
                           const std::string& version = "3.11", const std::string& serverExtra = "",
                           const std::string& objectExtra = "") {
  return "requester " + requester +
         "\n"
         "server FS1\n"
         "  version " +
         version +
         "\n"
         "  clock 2024-03-05 14:07:09\n" +
         serverExtra +
         "  object ANN user 00012345\n"
         "    text IDENTIFICATION \"Ann Example\"\n" +
         objectExtra +
         "connection 1 FS1\n"
         "  number 300\n"
         "  login ANN\n"
         "  network 0000ABCD\n"
         "  node 00001B2C3D4E\n"
         "  default\n"
         "connection 9 FS1\n"
         "  number 300\n"
         "  login ann\n"
         "  network 0000ABCD\n"
         "  node 00001B2C3D4E\n"
         "  default\n";
}
