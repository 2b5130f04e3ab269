// Expansion of a command-file line before it is split into words: "%%",
// environment references "%<name>", bindery references "%[...]" and the
// login-script identifiers "%NAME".
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/capacity.h"

// The work area of one expansion is kExpandAreaCapacity bytes
// (platform/capacity.h): on DOS at most 255 characters and the terminator.

// The login-script identifiers in the order they are tried, a name that
// begins a longer one after it; the position is the identifier's number.
#define SYNMIR_IDENTIFIERS(X)                                                           \
  X(kLoginName, "LOGIN_NAME") X(kFullName, "FULL_NAME") X(kUserId, "USER_ID")           \
  X(kDayOfWeek, "DAY_OF_WEEK") X(kDay, "DAY") X(kMonthName, "MONTH_NAME")               \
  X(kMonth, "MONTH") X(kNDayOfWeek, "NDAY_OF_WEEK") X(kShortYear, "SHORT_YEAR")         \
  X(kYear, "YEAR") X(kAmPm, "AM_PM") X(kGreetingTime, "GREETING_TIME")                  \
  X(kHour24, "HOUR24") X(kHour, "HOUR") X(kMinute, "MINUTE") X(kSecond, "SECOND")       \
  X(kNetworkAddress, "NETWORK_ADDRESS") X(kFileServer, "FILE_SERVER")                   \
  X(kStation, "STATION") X(kPStation, "P_STATION") X(kOsVersion, "OS_VERSION")          \
  X(kOs, "OS") X(kMachine, "MACHINE") X(kShellType, "SHELL_TYPE")                       \
  X(kSMachine, "SMACHINE")

#define SYNMIR_IDENTIFIER_ONE(name, text) +1
constexpr int kIdentifierCount = 0 SYNMIR_IDENTIFIERS(SYNMIR_IDENTIFIER_ONE);
#undef SYNMIR_IDENTIFIER_ONE

// A real-mode address, segment:offset. Segment 0 is no location.
struct SegmentLocation {
  uint16_t segment;
  uint16_t offset;
};

// Static, not on the stack: the work area would take 256 bytes of the DOS
// stack at every command-file level (one 64 KB segment holds the data, the
// heap and the stack).
struct ExpandState {
  char workArea[kExpandAreaCapacity];
  // The last expansion did not fit the work area and was cut.
  bool cut;
  // The root command interpreter's environment, held once found.
  SegmentLocation masterEnvironment;
};

extern ExpandState expandState;

// Forgets the master environment (for tests that run the program more than
// once in one process).
void ResetExpandState();

// Expands the references of `line` (modified in place) into a new heap copy,
// which the caller releases; null when no memory is left for it. `length` 0
// scans up to the line's terminator; a positive length scans on past NUL
// bytes until that many bytes are consumed. A text that does not fit the
// work area is cut there and `expandState.cut` is set.
char* ExpandLine(char* line, int16_t length);

// The reference expanders. Each gets the position of its reference in the
// line and the output position inside `expandState.workArea`, writes its
// value there as a zero-terminated text or writes nothing, and returns the
// position in the line where scanning resumes. None writes past the area.
char* ExpandEnvironmentRef(char* opening, char* output, char closing);
char* ExpandBinderyRef(char* opening, char* output, char closing);
char* ExpandIdentifier(char* percent, char* output);

// Bytes of the work area from `output` to its end; a value written there may
// hold one less than that, its terminator takes the last one.
size_t ExpandRoom(const char* output);
// Writes `value` at `output`, cut where the work area ends.
void WriteExpandValue(char* output, const char* value);
// "Error : Left %c missing right %c\n" on standard output.
void ReportMissingClose(char opening, char closing);

// The master environment block, or segment 0 when there is none.
SegmentLocation LocateMasterEnvironment();
// The value of `name` in the master environment (the character after its
// "="), or null.
const char* GetMasterVariable(const char* name);

// The identifier names, by number.
extern const char* const identifierNames[kIdentifierCount];
// The number of the first name that begins `candidate` (letters in any case),
// or -1.
int MatchIdentifier(const char* candidate);
