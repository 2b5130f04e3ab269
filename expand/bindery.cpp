// Bindery references "%[...]": values of the logged-in user's bindery object.
// Only the checks that need no file server are made here so far; with a
// usable requester the reference yields nothing yet.
#include "driver/driver.h"
#include "expand/expand.h"
#include "platform/console.h"
#include "platform/text.h"

char* ExpandBinderyRef(char* opening, char* output, char closing) {
  (void)output;
  char* close = FindChar(opening + 1, closing);
  if (close == nullptr) {
    ReportMissingClose(*opening, closing);
    return opening + 1;
  }
  if (driverState.requesterStatus != 0) {
    StdoutLine("Bindery reference found, but Netware not present.");
    FlushConsole();
    return close + 1;
  }
  *close = '\0';
  return close + 1;
}
