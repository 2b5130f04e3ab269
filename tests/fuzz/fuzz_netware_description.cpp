// The description-file parser of the emulated requester. The input is a
// description text. A text that parses is installed and the client started
// on it, so every accepted description also drives the emulator.
#include <string>

#include "fuzz/fuzz_support.h"
#include "netware/netware.h"
#include "platform/netware_emulator/netware_description.h"
#include "platform/netware_emulator/requester_emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  NetWareDescription description;
  DescriptionError error;
  if (!ParseNetWareDescription(text, &description, &error)) {
    fuzz::Check(description.servers.empty() && description.connections.empty(),
                "a refused description left something behind");
    fuzz::Check(!error.message.empty(), "a refused description without a message");
    return 0;
  }
  fuzz::InstallTree();
  ResetRequesterState();
  std::string installError;
  fuzz::Check(InstallRequesterFromText(text, &installError), "a parsed description not installed");
  fuzz::RunNetWareClient();
  InstallRequesterFromText("requester none", nullptr);
  return 0;
}
