// Bindery references "%[...]": the login name ("!UN"), the user's object ID
// ("!UID"), or the text or one numbered item of a property of the logged-in
// user's bindery object, read through the NetWare requester.
#include "expand/expand.h"
#include "netware/netware.h"
#include "platform/console.h"
#include "platform/format.h"
#include "platform/text.h"

namespace {

// The login name or the object ID of the object logged in on the default
// connection; nothing when a request fails.
void ExpandLoggedInObject(uint16_t handle, bool wantId, char* output) {
  uint16_t number = 0;
  char name[kObjectNameBytes];
  uint8_t type[kObjectTypeBytes];
  uint8_t id[kObjectIdBytes];
  FillBytes(name, 0, sizeof name);
  if (ReadConnectionNumber(handle, &number) != 0 ||
      ReadConnectionInfo(handle, number, name, type, id, nullptr) != 0)
    return;
  name[sizeof name - 1] = '\0';
  if (!wantId) {
    WriteExpandValue(output, name);
    return;
  }
  char text[9];
  FormatText(text, sizeof text, "%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
  WriteExpandValue(output, text);
}

}  // namespace

char* ExpandBinderyRef(char* opening, char* output, char closing) {
  char* close = FindChar(opening + 1, closing);
  if (close == nullptr) {
    ReportMissingClose(*opening, closing);
    return opening + 1;
  }
  if (RequesterStatus() != 0) {
    StdoutLine("Bindery reference found, but Netware not present.");
    FlushConsole();
    return close + 1;
  }
  *close = '\0';
  char* name = opening + 1;
  uint16_t handle = 0;
  const bool haveHandle = ReadDefaultConnection(&handle) == 0;

  int16_t item = -1;
  char* itemOpen = FindChar(name, '(');
  if (itemOpen != nullptr) {
    char* itemClose = FindChar(itemOpen + 1, ')');
    if (itemClose == nullptr) {
      StdoutWrite("Left '(' missing right ')'\n");
      FlushConsole();
      return close + 1;
    }
    *itemOpen = '\0';
    *itemClose = '\0';
    item = (int16_t)(uint16_t)((uint32_t)ReadDecimal(itemOpen + 1) & 0xFFFFu);
  }
  if (!haveHandle) return close + 1;

  // Keywords are compared after the item number is cut off.
  if (SameTextIgnoringCase(name, "!UN")) {
    ExpandLoggedInObject(handle, false, output);
  } else if (SameTextIgnoringCase(name, "!UID")) {
    ExpandLoggedInObject(handle, true, output);
  } else if (item >= 0) {
    // An item's text comes with its length and no terminator of its own.
    char text[kItemTextBytes + 1];
    FillBytes(text, 0, sizeof text);
    if (ReadUserPropertyItem(handle, name, (uint16_t)item, text) == 0) WriteExpandValue(output, text);
  } else {
    char text[kPropertyTextBytes];
    if (ReadUserProperty(handle, name, text) == 0) WriteExpandValue(output, text);
  }
  return close + 1;
}
