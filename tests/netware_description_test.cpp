// The description file of the emulated requester: its faults, its messages,
// and hostile input that must neither crash nor reach past a buffer.
#include "platform/netware_emulator/netware_description.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "netware_fixture.h"
#include "platform/host/host.h"

namespace {

class DescriptionTest : public NetWareTest {
 protected:
  std::string TempFile(const std::string& content) {
    char path[] = "/tmp/synmir_netware_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
      close(fd);
    }
    files_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& file : files_) std::remove(file.c_str());
    unsetenv("SYNMIR_NETWARE");
    NetWareTest::TearDown();
  }
  std::vector<std::string> files_;
};

const std::string kSample = std::string(SYNMIR_SOURCE_DIR) + "/examples/netware.txt";

TEST_F(DescriptionTest, SampleFileDescribesAWorkingNetwork) {
  ResetRequesterState();
  EXPECT_EQ(InstallRequesterFromFile(kSample.c_str()), "");
  EXPECT_EQ(InitRequester(), 0);
  EXPECT_EQ(requesterState.shellKind, 2);
  uint16_t handle = 0;
  EXPECT_EQ(ReadDefaultConnection(&handle), 0);
  EXPECT_EQ(handle, 9);
  char property[] = "identification";
  char text[kPropertyTextBytes];
  EXPECT_EQ(ReadUserProperty(handle, property, text), 0);
  EXPECT_STREQ(text, "Ann Example");
  char notes[] = "NOTES";
  EXPECT_EQ(ReadUserProperty(handle, notes, text), 0);
  EXPECT_EQ(std::strlen(text), 128u);
  char hosts[] = "hosts";
  EXPECT_EQ(ReadUserPropertyItem(handle, hosts, 2, text), 0);
  EXPECT_STREQ(text, "beta");
  char home[] = "HOME_DIRECTORY";
  EXPECT_EQ(ReadUserProperty(1, home, text), 0);
  EXPECT_STREQ(text, "Z:\\home\\ann");
  uint8_t clock[7];
  EXPECT_EQ(ReadServerDateTime(2, clock), 0);
  EXPECT_EQ(Bytes(clock, clock + 7), (Bytes{99, 12, 31, 23, 59, 30, 5}));
  uint8_t address[10];
  EXPECT_EQ(ReadStationAddress(2, 3, address), 0);  // the long form refused, the short answers
}

struct FaultCase {
  std::string text;
  int line;
  const char* message;
};

TEST_F(DescriptionTest, FaultsNameTheirLine) {
  const std::string object = "server FS1\n object ANN user 1\n";
  const FaultCase cases[] = {
      {"servr FS1", 1, "unknown keyword \"servr\""},
      {"requester maybe", 1, "none, shell, vlm or both"},
      {"requester vlm\nrequester shell", 2, "already given"},
      {"# comment\nversion 3.11", 2, "inside a server block"},
      {"server FS1\n  version three", 2, "MAJOR.MINOR"},
      {"server FS1\n  version 3.256", 2, "MAJOR.MINOR"},
      {"server FS1\nserver fs1", 2, "described twice"},
      {"server " + std::string(48, 'N'), 1, "1 to 47 characters"},
      {"server F\x01S", 1, "\"F\\x01S\""},
      {std::string("server F\0S", 10), 1, "printable"},
      {"server FS1\n object ANN user\n", 2, "object NAME TYPE ID"},
      {"server FS1\n object ANN person 1\n", 2, "object type"},
      {"server FS1\n object ANN user 123456789\n", 2, "object ID"},
      {"text P \"x\"", 1, "belongs to an object"},
      {object + " text P \"open", 3, "not closed"},
      {object + " text P unquoted", 3, "double quotes"},
      {object + " text P \"bad \\q\"", 3, "unknown escape"},
      {object + " text LONG_PROPERTY_NAME \"x\"", 3, "1 to 15 characters"},
      {object + " text P \"" + std::string(32640, 'x') + "\"", 3, "longer than 32640"},
      {object + " text P \"x\"\n item P 1 \"y\"", 4, "already holds text"},
      {object + " item P 0 \"y\"", 3, "1 to 255"},
      {object + " item P 256 \"y\"", 3, "1 to 255"},
      {object + " item P 1 \"" + std::string(253, 'y') + "\"", 3, "at most 252"},
      {object + " bytes P 0G", 3, "pairs of hex digits"},
      {object + " bytes P 123", 3, "pairs of hex digits"},
      {object + " fault P 2 FE", 3, "before its fault"},
      {object + " bytes P\n fault P 0 FE", 4, "1 to 255"},
      {object + " bytes P\n fault P 1 100", 4, "completion code"},
      {"server FS1\n answer 23/x FB", 2, "FUNCTION/SUBFUNCTION"},
      {"server FS1\n clock 2024-03 10:00:00", 2, "YEAR-MONTH-DAY"},
      {"server FS1\n clock 2024-03-05 10:00", 2, "HOUR:MINUTE:SECOND"},
      {"server FS1\n clock 2024-03-05 10:00:00 256", 2, "weekday"},
      {"server FS1\nconnection 0 FS1", 2, "1 to 65535"},
      {"server FS1\nconnection 65536 FS1", 2, "1 to 65535"},
      {"server FS1\nconnection 9 FS1\n number 1\nconnection 9 FS1", 4, "described twice"},
      {"connection 9 FS9\n number 1", 1, "server FS9, which is not described"},
      {"server FS1\nconnection 9 FS1\n", 2, "no \"number\" line"},
      {"server FS1\nconnection 9 FS1\n number 65536", 3, "0 to 65535"},
      {"server FS1\nconnection 9 FS1\n number 1\n login BOB", 4, "no object BOB"},
      {"server FS1\nconnection 9 FS1\n number 1\n network 12345", 4, "8 hex digits"},
      {"server FS1\nconnection 9 FS1\n number 1\n node 00001B2C3D4X", 4, "hex digits"},
      {"server FS1\nconnection 9 FS1\n number 1\n mark", 4, "mark HEX"},
      {"server FS1\nconnection 9 FS1\n default\nconnection 10 FS1\n default", 5,
       "already the default of the VLM requester"},
      {"server FS1\n number 1", 2, "inside a connection block"},
      {"\"requester\" both", 1, "begin with a keyword"},
      {std::string(kDescriptionFileBytes + 1, '#'), 0, "larger than 1048576 bytes"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    std::string error;
    ResetRequesterState();
    EXPECT_FALSE(InstallRequesterFromText(c.text, &error));
    std::string where = c.line > 0 ? "line " + std::to_string(c.line) + ": " : "";
    EXPECT_EQ(error.substr(0, where.size()), where) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // As without a requester.
    EXPECT_EQ(InitRequester(), kStatusNoRequester);
  }
}

TEST_F(DescriptionTest, LayoutFreedoms) {
  // Any case for keywords, CRLF line ends, comments, blocks in any order,
  // a missing requester line (both), defaults for version and clock.
  std::string text =
      "CONNECTION 9 fs1\r\n"
      "  Number 4#the station\r\n"
      "  login ann\r\n"
      "  default\r\n"
      "Server FS1\r\n"
      "  object ANN user 1\r\n"
      "    text P \"a # not a comment \\\"quoted\\\" \\x41\"\r\n";
  Load(text);
  ASSERT_EQ(InitRequester(), 0);
  EXPECT_EQ(requesterState.shellKind, 2);
  uint16_t version = 0;
  EXPECT_EQ(ReadServerVersion(9, &version), 0);
  EXPECT_EQ(version, 3110);
  char property[] = "p";
  char value[kPropertyTextBytes];
  EXPECT_EQ(ReadUserProperty(9, property, value), 0);
  EXPECT_STREQ(value, "a # not a comment \"quoted\" A");
}

TEST_F(DescriptionTest, ClockFieldsAreTakenAsBytes) {
  Start("server FS1\n clock 79-13-40 25:61:61 9\nconnection 9 FS1\n number 1\n");
  uint8_t clock[7];
  EXPECT_EQ(ReadServerDateTime(9, clock), 0);
  EXPECT_EQ(Bytes(clock, clock + 7), (Bytes{79, 13, 40, 25, 61, 61, 9}));
  Start("server FS1\n clock 2000-01-01 00:00:00\nconnection 9 FS1\n number 1\n");
  EXPECT_EQ(ReadServerDateTime(9, clock), 0);
  EXPECT_EQ(Bytes(clock, clock + 7), (Bytes{0, 1, 1, 0, 0, 0, 6}));  // a Saturday
}

TEST_F(DescriptionTest, FileMessagesNameFileAndLine) {
  std::string bad = TempFile("requester both\nserver FS1\n  versoin 3.11\n");
  std::string message = InstallRequesterFromFile(bad.c_str());
  EXPECT_EQ(message, "synmir: " + bad +
                         ":3: unknown keyword \"versoin\"; running without a NetWare requester");
  ResetRequesterState();
  EXPECT_EQ(InitRequester(), kStatusNoRequester);

  message = InstallRequesterFromFile("/nonexistent/netware.txt");
  EXPECT_EQ(message,
            "synmir: /nonexistent/netware.txt: cannot read the NetWare description (No such file "
            "or directory); running without a NetWare requester");
  message = InstallRequesterFromFile("/tmp");
  EXPECT_NE(message.find("synmir: /tmp: cannot read the NetWare description"), std::string::npos);
}

TEST_F(DescriptionTest, EnvironmentVariableNamesTheFile) {
  unsetenv("SYNMIR_NETWARE");
  ResetRequesterState();
  InstallHostRequester();
  EXPECT_EQ(InitRequester(), kStatusNoRequester);

  setenv("SYNMIR_NETWARE", kSample.c_str(), 1);
  ResetRequesterState();
  InstallHostRequester();
  EXPECT_EQ(InitRequester(), 0);

  std::string bad = TempFile("requester both\n\n  clock 2024-01-01 00:00:00\n");
  setenv("SYNMIR_NETWARE", bad.c_str(), 1);
  ResetRequesterState();
  testing::internal::CaptureStderr();
  InstallHostRequester();
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "synmir: " + bad +
                         ":3: \"clock\" belongs inside a server block; running without a NetWare "
                         "requester\n");
  EXPECT_EQ(InitRequester(), kStatusNoRequester);
}

// Every operation of the client, over every kind of handle.
void Exercise() {
  InitRequester();
  const uint16_t handles[] = {0, 1, 2, 3, 8, 9, 10, 11, 0xFFFF};
  for (uint16_t handle : handles) {
    uint16_t value;
    ReadDefaultConnection(&value);
    ReadConnectionNumber(handle, &value);
    ReadServerVersion(handle, &value);
    char name[48];
    uint8_t type[2] = {0, 1};
    uint8_t id[4];
    uint8_t login[7];
    ReadConnectionInfo(handle, 300, name, type, id, login);
    ReadConnectionInfo(handle, 1, nullptr, nullptr, nullptr, nullptr);
    uint8_t address[10];
    ReadStationAddress(handle, 1, address);
    uint8_t clock[7];
    ReadServerDateTime(handle, clock);
    ReadServerName(handle, name);
    char property[] = "p";
    char text[kItemTextBytes + 1];
    ReadUserProperty(handle, property, text);
    for (uint16_t item : {1, 2, 5, 255}) ReadUserPropertyItem(handle, property, item, text);
    char object[] = "A";
    ReadObjectPropertyItem(handle, object, type, property, 3, text);
    CheckConnection(handle);
  }
}

// A description with the largest values the format allows, and odd ones.
std::string Extreme() {
  std::string nine = "    bytes P";
  for (int i = 0; i < 255 * 128 / 32; ++i)
    nine += " FF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1EFF1E";
  return "requester both\n"
         "server " +
         std::string(47, 'S') +
         "\n"
         "  version 255.255\n"
         "  object A user FFFFFFFF\n" +
         nine +
         "\n"
         "  object " +
         std::string(47, 'U') +
         " FFFF 0\n"
         "    bytes P 01 00 02 01 03 FF\n"
         "connection 1 " +
         std::string(47, 'S') +
         "\n number 65535\n login A\n default\n"
         "connection 3 " +
         std::string(47, 'S') +
         "\n number 0\n mark 00\n"
         "connection 65535 " +
         std::string(47, 'S') + "\n number 300\n login A\n default\n";
}

TEST_F(DescriptionTest, ExtremeValuesStayInBounds) {
  Load(Extreme());
  Exercise();
  char property[] = "P";
  char text[kItemTextBytes + 1];
  ClearRequesterCalls();
  // Items of 30 bytes, number 255, across all 255 segments: only 8 are read.
  EXPECT_EQ(ReadUserPropertyItem(65535, property, 7, text), 1);
  EXPECT_EQ(NcpCalls().size(), 8u + 1u);  // the logged-in object, then 8 segments
  uint16_t version = 0;
  EXPECT_EQ(ReadServerVersion(65535, &version), 0);
  EXPECT_EQ(version, (uint16_t)(255 * 1000 + 255 * 10));
  char name[48];
  EXPECT_EQ(ReadServerName(1, name), 0);
  EXPECT_EQ(std::string(name), std::string(47, 'S'));
}

TEST_F(DescriptionTest, HostileTextCannotBreakTheEmulator) {
  std::ifstream sampleFile(kSample, std::ios::binary);
  std::string sample((std::istreambuf_iterator<char>(sampleFile)),
                     std::istreambuf_iterator<char>());
  ASSERT_FALSE(sample.empty());
  const std::string seeds[] = {sample, Extreme(), Network("both"), Network("shell", "1.0")};
  std::mt19937 random(20240305);
  int parsed = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string text = seeds[round % 4];
    int edits = 1 + (int)(random() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      switch (random() % 4) {
        case 0:  // a random byte, binary included
          text[at] = (char)(random() % 256);
          break;
        case 1:  // a digit, so numbers grow and shrink
          text[at] = (char)('0' + random() % 10);
          break;
        case 2:  // a piece removed
          text.erase(at, random() % 16);
          break;
        default:  // a line repeated
          size_t start = text.rfind('\n', at);
          start = start == std::string::npos ? 0 : start + 1;
          size_t end = text.find('\n', at);
          if (end == std::string::npos) end = text.size();
          text.insert(start, text.substr(start, end - start) + "\n");
          break;
      }
    }
    ResetRequesterState();
    std::string error;
    if (InstallRequesterFromText(text, &error)) ++parsed;
    Exercise();
  }
  // Also plain noise.
  for (int round = 0; round < 50; ++round) {
    std::string noise(random() % 2000, '\0');
    for (char& c : noise) c = (char)(random() % 256);
    ResetRequesterState();
    InstallRequesterFromText(noise, nullptr);
    Exercise();
  }
  EXPECT_GT(parsed, 0);  // the mutations also reach the emulator itself
}

}  // namespace
