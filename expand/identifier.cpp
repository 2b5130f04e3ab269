// Identifier references "%NAME": the login-script names, matched by prefix in
// table order. Their values come from the NetWare requester; until that is
// reached from here, a recognised name is consumed and yields nothing.
#include "expand/expand.h"
#include "platform/text.h"

// Numbered as the values are: the position is the identifier's number.
const char* const identifierNames[kIdentifierCount] = {
    "LOGIN_NAME", "FULL_NAME", "USER_ID", "DAY_OF_WEEK", "DAY",
    "MONTH_NAME", "MONTH", "NDAY_OF_WEEK", "SHORT_YEAR", "YEAR",
    "AM_PM", "GREETING_TIME", "HOUR24", "HOUR", "MINUTE",
    "SECOND", "NETWORK_ADDRESS", "FILE_SERVER", "STATION", "P_STATION",
    "OS_VERSION", "OS", "MACHINE", "SHELL_TYPE", "SMACHINE",
};

int MatchIdentifier(const char* candidate) {
  for (int number = 0; number < kIdentifierCount; ++number) {
    const char* name = identifierNames[number];
    size_t i = 0;
    // The terminator of a short candidate equals no letter of a name.
    while (name[i] != '\0' && UpperCase(candidate[i]) == name[i]) ++i;
    if (name[i] == '\0') return number;
  }
  return -1;
}

char* ExpandIdentifier(char* percent, char* output) {
  (void)output;
  int number = MatchIdentifier(percent + 1);
  // No name: only the "%" is dropped.
  if (number < 0) return percent + 1;
  return percent + 1 + TextLength(identifierNames[number]);
}
