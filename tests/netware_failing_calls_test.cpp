// Requester calls that fail for a connection that exists, shell slots whose
// server name table entry differs from the server, and the description
// lines that the format refuses.
#include <dirent.h>

#include <fstream>
#include <sstream>

#include "netware_fixture.h"
#include "platform/netware_emulator/netware_description.h"

namespace {

class FailingCallTest : public NetWareTest {};

enum Operation { kDefault, kNumber, kVersion, kName, kClock, kCheck };

// The operation's status and what it delivered: a number in decimal, a name,
// the clock's year, or "untouched" when the output kept what it held.
uint16_t Perform(Operation operation, uint16_t handle, std::string* value) {
  const uint16_t unset = 0xBEEF;
  uint16_t word = unset;
  uint16_t status = 0;
  switch (operation) {
    case kDefault:
      status = ReadDefaultConnection(&word);
      break;
    case kNumber:
      status = ReadConnectionNumber(handle, &word);
      break;
    case kVersion:
      status = ReadServerVersion(handle, &word);
      break;
    case kName: {
      char name[kServerNameBytes];
      std::memset(name, 'x', sizeof name);
      status = ReadServerName(handle, name);
      *value = std::string(name, strnlen(name, sizeof name));
      return status;
    }
    case kClock: {
      uint8_t clock[kServerDateTimeBytes] = {0xEE};
      status = ReadServerDateTime(handle, clock);
      *value = clock[0] == 0xEE ? "untouched" : std::to_string(clock[0]);
      return status;
    }
    case kCheck:
      *value = std::to_string(CheckConnection(handle));
      return 0;
  }
  *value = word == unset ? "untouched" : std::to_string(word);
  return status;
}

struct CallCase {
  const char* what;
  std::string description;
  Operation operation;
  uint16_t handle;
  uint16_t status;
  const char* value;
};

TEST_F(FailingCallTest, ClientSeesTheFailureOfAKnownConnection) {
  // Network() ends inside the block of connection 9; the global lines go
  // into the server block, where they mean the same.
  const std::string secondSlot = "connection 2 FS1\n  number 2\n  name \"\"\n";
  const std::string tenth = "connection 10 FS1\n  number 10\n";
  const CallCase cases[] = {
      {"table fails: no number", Network("shell", "3.11", "  fail EF03 8801\n"), kNumber, 1,
       0x8901, "untouched"},
      {"table fails: the check fails", Network("shell", "3.11", "  fail EF03 8801\n"), kCheck, 1, 0,
       "0"},
      {"table fails: nothing sent", Network("shell", "3.11", "  fail EF03 8801\n"), kClock, 1,
       kStatusNotInUse, "untouched"},
      {"table fails: names still read", Network("shell", "3.11", "  fail EF03 8801\n"), kName, 1, 0,
       "FS1"},
      {"table fails, low byte 0", Network("shell", "3.11", "  fail EF03 8800\n"), kNumber, 1,
       0x8800, "untouched"},
      {"table fails, AX 0", Network("shell", "3.11", "  fail EF03 0\n"), kNumber, 1, 0x89FF,
       "untouched"},
      {"name table fails", Network("shell", "3.11", "  fail EF04 8801\n"), kName, 1, 0x8801, ""},
      {"name table fails, AX 0", Network("shell", "3.11", "  fail EF04 0\n"), kName, 1,
       kStatusCarryWithoutCode, ""},
      {"name table fails: number still read", Network("shell", "3.11", "  fail EF04 8801\n"),
       kNumber, 1, 0, "300"},
      {"empty name entry", Network("shell") + secondSlot, kName, 2, kStatusNotInUse, ""},
      {"empty name entry: slot in use", Network("shell") + secondSlot, kNumber, 2, 0, "2"},
      {"empty name entry: requests go", Network("shell") + secondSlot, kClock, 2, 0, "24"},
      {"name entry of its own",
       Network("shell") + "connection 2 FS1\n  number 2\n  name \"Old fs\"\n", kName, 2, 0,
       "Old fs"},
      {"probe fails, shell present", Network("both", "3.11", "  fail 40/1 8801\n"), kDefault, 0, 0,
       "1"},
      {"probe fails, no shell", Network("vlm", "3.11", "  fail 40/1 8801\n"), kDefault, 0, 0, "9"},
      {"default request fails", Network("both", "3.11", "  fail 43/4 8801\n"), kDefault, 0, 0x8801,
       "untouched"},
      {"10/7 fails: number", Network("vlm") + "  fail 10/7 8801\n", kNumber, 9, 0x8801,
       "untouched"},
      {"10/7 fails: version", Network("vlm") + "  fail 10/7 8801\n", kVersion, 9, 0x8801,
       "untouched"},
      {"10/7 fails: another handle answers", Network("vlm") + "  fail 10/7 8801\n" + tenth, kNumber,
       10, 0, "10"},
      {"10/7/8 fails: version", Network("vlm") + "  fail 10/7/8 8802\n", kVersion, 9, 0x8802,
       "untouched"},
      {"10/7/8 fails: number answered", Network("vlm") + "  fail 10/7/8 8802\n", kNumber, 9, 0,
       "300"},
      {"10/7/13 fails: number", Network("vlm") + "  fail 10/7/13 89FF\n", kNumber, 9, 0x89FF,
       "untouched"},
      {"10/7/13 fails: version answered", Network("vlm") + "  fail 10/7/13 89FF\n", kVersion, 9, 0,
       "3110"},
      {"10/13 fails", Network("vlm") + "  fail 10/13 8801\n", kName, 9, 0x8801, ""},
      {"10/13 fails: number answered", Network("vlm") + "  fail 10/13 8801\n", kNumber, 9, 0,
       "300"},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.description);
    std::string value;
    EXPECT_EQ(Perform(c.operation, c.handle, &value), c.status);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(FailingCallTest, FailedProbeLeavesTheShellInCharge) {
  Load(Network("both", "3.11", "  fail 40/1 8801\n"));
  EXPECT_EQ(InitRequester(), 0);
  EXPECT_EQ(requesterState.requesterFlags, kVlmEntryFound);
  EXPECT_EQ(requesterState.shellKind, 1);
  // The entry point still answers the VLM handles.
  uint16_t number = 0;
  EXPECT_EQ(ReadConnectionNumber(9, &number), 0);
  EXPECT_EQ(number, 300);
}

TEST_F(FailingCallTest, FailedShellTableCallSetsCarryAndDeliversNoTable) {
  Start(Network("shell", "3.11", "  fail EF04 12AB\n"));
  RegisterBlock block = {};
  block.ax = 0xEF04;
  block.es = 0x2222;
  block.si = 0x3333;
  EXPECT_EQ(CallShell(&block, kOptionUseEs), 0x12AB);
  EXPECT_EQ(block.flags & kCarryFlag, kCarryFlag);
  EXPECT_EQ(block.es, 0x2222);
  EXPECT_EQ(block.si, 0x3333);
  // The other table is delivered as always.
  block = {};
  block.ax = 0xEF03;
  EXPECT_EQ(CallShell(&block, 0), 0);
  EXPECT_EQ(block.flags & kCarryFlag, 0);
}

struct RefusalCase {
  std::string text;
  int line;
  const char* message;
};

TEST_F(FailingCallTest, DescriptionRefusesWhatTheFormatDoesNotAllow) {
  const std::string server = "server FS1\n";
  const std::string vlm = server + "connection 9 FS1\n number 1\n";
  const std::string shell = server + "connection 1 FS1\n number 1\n";
  const RefusalCase cases[] = {
      {server + " clock 202-01-01 00:00:00", 2, "the year \"202\" must have two or four digits"},
      {server + " clock 2-01-01 00:00:00", 2, "the year \"2\" must have two or four digits"},
      {server + " clock 02024-01-01 00:00:00", 2,
       "the year \"02024\" must have two or four digits"},
      {server + " clock -01-01 00:00:00", 2, "YEAR-MONTH-DAY"},
      {vlm + " mark 7F", 4, "\"mark\" is for the shell's handles 1 to 8, not VLM handle 9"},
      {vlm + " name \"FS1\"", 4, "\"name\" is for the shell's handles 1 to 8, not VLM handle 9"},
      {shell + " name FS1", 4, "between double quotes"},
      {shell + " name", 4, "expected \"name \"TEXT\"\""},
      {shell + " name \"" + std::string(48, 'N') + "\"", 4, "at most 47 characters"},
      {"fail 10/5 8801", 1, "must be EF03, EF04, 40/1, 43/4, 10/7, 10/7/8, 10/7/13 or 10/13"},
      {"fail 40/1", 1, "expected \"fail CALL CODE\""},
      {"fail 40/1 12345", 1, "1 to 4 hex digits"},
      {"fail 40/1 0G", 1, "1 to 4 hex digits"},
      {"fail 43/4 0000", 1, "returns 0000 succeeds"},
      {server + "fail 10/7 8801", 2, "\"fail 10/7\" belongs inside a connection block"},
      {shell + " fail 10/7/8 8801", 4,
       "\"fail 10/7/8\" is for VLM handles above 8, not shell handle 1"},
      {"fail 40/1 8801\nfail 40/1 8802", 2, "a failure of 40/1 is already given"},
      {vlm + " fail 10/7 8801\n fail 10/7/13 8802", 5, "a failure of 10/7/13 is already given"},
      {"requester vlm\n" + server + "fail EF03 8801", 3,
       "\"fail EF03\" needs the shell (requester shell or both)"},
      {"fail EF04 1\nrequester none", 1, "\"fail EF04\" needs the shell"},
      {"requester shell\nfail 40/1 8801", 2,
       "\"fail 40/1\" needs the VLM requester (requester vlm or both)"},
      {"fail 43/4 8801\nrequester shell", 1, "\"fail 43/4\" needs the VLM requester"},
      {"requester shell\n" + vlm + " fail 10/13 8801", 5, "\"fail 10/13\" needs the VLM requester"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    ResetRequesterState();
    EXPECT_FALSE(InstallRequesterFromText(c.text, &error));
    std::string where = "line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.substr(0, where.size()), where) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(InitRequester(), kStatusNoRequester);
  }
}

TEST_F(FailingCallTest, DescriptionAcceptsWhatTheFormatAllows) {
  const char* const texts[] = {
      "server FS1\n clock 24-03-05 10:00:00\n clock 2024-03-05 10:00:00\n",
      "server FS1\nconnection 8 FS1\n number 1\n mark 7F\n name \"\"\n",
      "server FS1\nconnection 1 FS1\n number 1\n name \"" "\\x01odd \\\"name\\\"" "\"\n",
      "FAIL ef03 0\nfail EF04 FFFF\nfail 40/1 1\nfail 43/4 0x8801\n",
      "server FS1\nconnection 9 FS1\n number 1\n fail 10/7/8 8801\n fail 10/7/13 8802\n"
      " fail 10/13 8803\nconnection 10 FS1\n number 2\n fail 10/7 8801\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_TRUE(InstallRequesterFromText(text, &error)) << error;
  }
}

TEST_F(FailingCallTest, SampleAsksItsServerWithoutTheLongFormTwice) {
  std::ifstream file(SYNMIR_SOURCE_DIR "/examples/netware.txt");
  std::stringstream text;
  text << file.rdbuf();
  Start(text.str());
  uint8_t address[kStationAddressBytes] = {};
  EXPECT_EQ(ReadStationAddress(2, 3, address), 0);
  EXPECT_EQ(Subfunctions(), (std::vector<int>{17, 26, 19}));
  EXPECT_EQ(Bytes(address, address + 10),
            (Bytes{0x00, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x1B, 0x2C, 0x3D, 0x4E}));
}

// Description files written before the failing calls existed read as before.
TEST_F(FailingCallTest, EarlierDescriptionsStillRead) {
  const std::string directory = SYNMIR_SOURCE_DIR "/tests/fuzz/corpus/netware_description";
  DIR* listing = opendir(directory.c_str());
  ASSERT_NE(listing, nullptr);
  int read = 0;
  while (struct dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "bad") continue;
    SCOPED_TRACE(name);
    std::ifstream file(directory + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    NetWareDescription description;
    DescriptionError error;
    EXPECT_TRUE(ParseNetWareDescription(text.str(), &description, &error))
        << error.line << ": " << error.message;
    ++read;
  }
  closedir(listing);
  EXPECT_GT(read, 0);
}

}  // namespace
