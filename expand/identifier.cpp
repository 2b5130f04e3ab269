// Identifier references "%NAME": the login-script names, matched by prefix in
// table order, with values from the file server of the default connection.
// Without a usable requester the date and time come from the workstation's
// clock and the login name from its local account; the network values then
// yield nothing. No value is built from bytes that were never delivered.
#include "expand/expand.h"
#include "netware/netware.h"
#include "platform/format.h"
#include "platform/system.h"
#include "platform/text.h"

const char* const identifierNames[kIdentifierCount] = {
#define SYNMIR_IDENTIFIER_TEXT(name, text) text,
    SYNMIR_IDENTIFIERS(SYNMIR_IDENTIFIER_TEXT)
#undef SYNMIR_IDENTIFIER_TEXT
};

namespace {

enum Identifier : int {
#define SYNMIR_IDENTIFIER_NAME(name, text) name,
  SYNMIR_IDENTIFIERS(SYNMIR_IDENTIFIER_NAME)
#undef SYNMIR_IDENTIFIER_NAME
};

const char* const kDayNames[7] = {"SUNDAY",   "MONDAY", "TUESDAY",  "WEDNESDAY",
                                  "THURSDAY", "FRIDAY", "SATURDAY"};
const char* const kMonthNames[12] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                     "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

// What the three opening requests delivered.
struct Opening {
  uint16_t handle;
  uint16_t number;
  uint8_t clock[7];  // year, month, day, hour, minute, second, weekday
  bool haveHandle, haveNumber, haveClock;
};

void Open(Opening* opening) {
  FillBytes(opening, 0, sizeof *opening);
  opening->haveHandle = ReadDefaultConnection(&opening->handle) == 0;
  opening->haveNumber = opening->haveHandle && ReadConnectionNumber(opening->handle, &opening->number) == 0;
  opening->haveClock = opening->haveHandle && ReadServerDateTime(opening->handle, opening->clock) == 0;
  if (!opening->haveClock) opening->haveClock = ReadLocalClock(opening->clock);
}

bool ReadLoggedInObject(const Opening& opening, char name[kObjectNameBytes], uint8_t id[4]) {
  uint8_t type[2];
  FillBytes(name, 0, kObjectNameBytes);
  if (!opening.haveNumber ||
      ReadConnectionInfo(opening.handle, opening.number, name, type, id, nullptr) != 0)
    return false;
  name[kObjectNameBytes - 1] = '\0';
  return true;
}

void FormatHex(char* text, size_t capacity, const uint8_t* bytes, int count) {
  text[0] = '\0';
  for (int i = 0; i < count; ++i) {
    size_t length = TextLength(text);
    FormatText(text + length, capacity - length, "%02X", bytes[i]);
  }
}

// The value of identifier `number` into `value`; empty when it has none.
void ProduceValue(int number, const Opening& opening, char* value, size_t capacity) {
  value[0] = '\0';
  const uint8_t* clock = opening.clock;
  const int hour = clock[3];
  if (number >= kDayOfWeek && number <= kSecond && !opening.haveClock) return;
  switch (number) {
    case kLoginName: {
      uint8_t id[4];
      if (!ReadLoggedInObject(opening, value, id)) ReadLocalUserName(value, capacity);
      break;
    }
    case kFullName: {
      char property[] = "IDENTIFICATION";
      if (opening.haveHandle) ReadUserProperty(opening.handle, property, value);
      break;
    }
    case kUserId: {
      char name[kObjectNameBytes];
      uint8_t id[4];
      if (ReadLoggedInObject(opening, name, id)) FormatHex(value, capacity, id, 4);
      break;
    }
    case kDayOfWeek:
      if (clock[6] <= 6) CopyText(value, capacity, kDayNames[clock[6]]);
      break;
    case kDay: FormatText(value, capacity, "%d", clock[2]); break;
    case kMonthName:
      if (clock[1] >= 1 && clock[1] <= 12) CopyText(value, capacity, kMonthNames[clock[1] - 1]);
      break;
    case kMonth: FormatText(value, capacity, "%d", clock[1]); break;
    case kNDayOfWeek: FormatText(value, capacity, "%d", clock[6]); break;
    case kShortYear: FormatText(value, capacity, "%02d", clock[0]); break;
    case kYear: FormatText(value, capacity, "%4d", (clock[0] < 80 ? 2000 : 1900) + clock[0]); break;
    case kAmPm: CopyText(value, capacity, hour < 12 ? "AM" : "PM"); break;
    case kGreetingTime:
      CopyText(value, capacity, hour < 12 ? "Morning" : hour < 17 ? "Afternoon" : "Evening");
      break;
    case kHour24: FormatText(value, capacity, "%02d", hour); break;
    case kHour: FormatText(value, capacity, "%d", hour % 12 != 0 ? hour % 12 : 12); break;
    case kMinute: FormatText(value, capacity, "%02d", clock[4]); break;
    case kSecond: FormatText(value, capacity, "%02d", clock[5]); break;
    case kNetworkAddress:
    case kPStation: {
      uint8_t address[10];
      if (opening.haveNumber && ReadStationAddress(opening.handle, opening.number, address) == 0) {
        if (number == kNetworkAddress)
          FormatHex(value, capacity, address, 4);
        else
          FormatHex(value, capacity, address + 4, 6);
      }
      break;
    }
    case kFileServer:
      if (opening.haveHandle) ReadServerName(opening.handle, value);
      break;
    case kStation:
      if (opening.haveNumber) FormatText(value, capacity, "%d", opening.number);
      break;
    default: break;  // kOsVersion, kOs, kMachine, kShellType, kSMachine: nothing
  }
}

}  // namespace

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
  int number = MatchIdentifier(percent + 1);
  // No name: only the "%" is dropped.
  if (number < 0) return percent + 1;
  Opening opening;
  Open(&opening);
  // Large enough for the longest value: a property text of 128 characters.
  char value[kPropertyTextBytes];
  ProduceValue(number, opening, value, sizeof value);
  value[sizeof value - 1] = '\0';
  if (value[0] != '\0') WriteExpandValue(output, value);
  return percent + 1 + TextLength(identifierNames[number]);
}
