// Connection, station and server information against the emulated requester.
#include "netware_fixture.h"

namespace {

class ConnectionTest : public NetWareTest {};

struct VersionCase {
  const char* version;
  uint16_t number;       // the value 300 or its low byte 44
  Bytes infoRequest;     // 23/28 or 23/22
  Bytes addressRequest;  // 23/26 or 23/19
};

// Connection number 300 (012Ch): the long forms carry it whole, the short
// forms its low byte.
TEST_F(ConnectionTest, VersionThresholdsChooseFormsAndNumber) {
  const Bytes longInfo = {0x00, 0x05, 0x1C, 0x2C, 0x01, 0x00, 0x00};
  const Bytes shortInfo = {0x00, 0x02, 0x16, 0x2C};
  const Bytes longAddress = {0x00, 0x05, 0x1A, 0x2C, 0x01, 0x00, 0x00};
  const Bytes shortAddress = {0x00, 0x02, 0x13, 0x2C};
  const VersionCase cases[] = {
      {"1.99", 44, longInfo, longAddress},    // 1990: below 2000
      {"2.0", 44, shortInfo, shortAddress},   // 2000
      {"3.10", 44, shortInfo, shortAddress},  // 3100
      {"3.11", 300, longInfo, longAddress},   // 3110
      {"4.10", 300, longInfo, longAddress},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.version);
    Start(Network("shell", c.version));
    uint16_t number = 0;
    ASSERT_EQ(ReadConnectionNumber(1, &number), 0);
    EXPECT_EQ(number, c.number);

    ClearRequesterCalls();
    char name[48];
    EXPECT_EQ(ReadConnectionInfo(1, 300, name, nullptr, nullptr, nullptr), 0);
    std::vector<RequesterCall> ncp = NcpCalls();
    ASSERT_EQ(ncp.size(), 2u);
    EXPECT_EQ(ncp[0].Request(), (Bytes{0x00, 0x01, 0x11}));
    EXPECT_EQ(ncp[1].Request(), c.infoRequest);
    EXPECT_EQ(ncp[1].replyLengths, (std::vector<uint16_t>{62}));

    ClearRequesterCalls();
    uint8_t address[10] = {};
    ReadStationAddress(1, 300, address);
    ncp = NcpCalls();
    ASSERT_EQ(ncp.size(), 2u);
    EXPECT_EQ(ncp[1].Request(), c.addressRequest);
    EXPECT_EQ(ncp[1].replyLengths,
              (std::vector<uint16_t>{(uint16_t)(c.addressRequest.size() == 7 ? 13 : 12)}));
  }
}

TEST_F(ConnectionTest, ServerVersionFromBothChannels) {
  Start(Network("both", "3.12"));
  uint16_t version = 0;
  EXPECT_EQ(ReadServerVersion(1, &version), 0);
  EXPECT_EQ(version, 3120);
  version = 0;
  EXPECT_EQ(ReadServerVersion(9, &version), 0);
  EXPECT_EQ(version, 3120);
  const RequesterCall& vlm = RequesterCalls().back();
  EXPECT_EQ(vlm.module, 0x10);
  EXPECT_EQ(vlm.function, 7);
  EXPECT_EQ(vlm.received.bx >> 8, 8);
  EXPECT_EQ(vlm.received.cx, 9);
}

TEST_F(ConnectionTest, ConnectionNumberThroughVlm) {
  Start(Network("vlm"));
  uint16_t number = 0;
  EXPECT_EQ(ReadConnectionNumber(9, &number), 0);
  EXPECT_EQ(number, 300);
  const RequesterCall& call = RequesterCalls().back();
  EXPECT_EQ(call.received.bx >> 8, 13);
  EXPECT_EQ(call.received.cx, 9);
  number = 7;
  EXPECT_EQ(ReadConnectionNumber(10, &number), kStatusNotInUse);
  EXPECT_EQ(number, 7);
}

struct RetryCase {
  const char* answers;
  uint16_t status;
  std::vector<int> subfunctions;
  uint8_t network;  // last network byte of the station answered
};

// Connection number 300 answers with network 0000ABCD; the short form asks
// for its low byte 44, a station with network 00000044.
TEST_F(ConnectionTest, LongStationAddressRetriedShortOnFB) {
  const RetryCase cases[] = {
      {"", 0, {26}, 0xCD},
      {"  answer 23/26 FB\n", 0, {26, 19}, 0x44},
      {"  answer 23/26 FB\n  answer 23/19 FB\n", kStatusNoSuchProperty, {26, 19}, 0},
      {"  answer 23/26 FC\n", kStatusNoSuchObject, {26}, 0},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.answers);
    Start(Network("both", "3.11", c.answers) +
          "connection 2 FS1\n"
          "  number 44\n"
          "  network 00000044\n");
    for (uint16_t handle : {1, 9}) {
      ClearRequesterCalls();
      uint8_t address[10];
      std::memset(address, 0xAA, sizeof address);
      EXPECT_EQ(ReadStationAddress(handle, 300, address), c.status);
      // The version request (23/17 on the shell channel) aside.
      std::vector<int> subs = Subfunctions();
      if (handle == 1) {
        ASSERT_FALSE(subs.empty());
        EXPECT_EQ(subs[0], 17);
        subs.erase(subs.begin());
      }
      EXPECT_EQ(subs, c.subfunctions);
      if (c.status == 0) {
        EXPECT_EQ(address[3], c.network);
      } else {
        EXPECT_EQ(Bytes(address, address + 10), Bytes(10, 0xAA));
      }
    }
  }
}

TEST_F(ConnectionTest, StationAddressAsDelivered) {
  Start(Network("both"));
  uint8_t address[10] = {};
  EXPECT_EQ(ReadStationAddress(9, 300, address), 0);
  EXPECT_EQ(Bytes(address, address + 10),
            (Bytes{0x00, 0x00, 0xAB, 0xCD, 0x00, 0x00, 0x1B, 0x2C, 0x3D, 0x4E}));
}

TEST_F(ConnectionTest, ShortFormServerIsNotRetried) {
  Start(Network("shell", "3.10", "  answer 23/19 FB\n"));
  uint8_t address[10] = {};
  EXPECT_EQ(ReadStationAddress(1, 300, address), kStatusNoSuchProperty);
  EXPECT_EQ(Subfunctions(), (std::vector<int>{17, 19}));
}

TEST_F(ConnectionTest, LoggedInObjectAsDelivered) {
  for (uint16_t handle : {1, 9}) {
    SCOPED_TRACE(handle);
    Start(Network("both"));
    char name[48];
    std::memset(name, 'x', sizeof name);
    uint8_t type[2] = {};
    uint8_t id[4] = {};
    uint8_t login[7];
    EXPECT_EQ(ReadConnectionInfo(handle, 300, name, type, id, login), 0);
    EXPECT_EQ(std::string(name), "ANN");
    EXPECT_EQ(Bytes(name + 3, name + 48), Bytes(45, 0));
    EXPECT_EQ(Bytes(type, type + 2), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Bytes(id, id + 4), (Bytes{0x00, 0x01, 0x23, 0x45}));
    EXPECT_EQ(NcpCalls().back().replyLengths, (std::vector<uint16_t>{62}));
  }
}

TEST_F(ConnectionTest, ConnectionInfoWithoutOutputsStillAsks) {
  Start(Network("both", "3.11", "  answer 23/28 FD\n"));
  EXPECT_EQ(ReadConnectionInfo(9, 300, nullptr, nullptr, nullptr, nullptr), 0x89FD);
  EXPECT_EQ(Subfunctions(), (std::vector<int>{28}));
}

TEST_F(ConnectionTest, DefaultConnectionByChannel) {
  // The older shell: its primary connection.
  Start(Network("shell"));
  uint16_t handle = 77;
  EXPECT_EQ(ReadDefaultConnection(&handle), 0);
  EXPECT_EQ(handle, 1);
  EXPECT_EQ(RequesterCalls().back().received.ax, 0xF005);

  // The VLM requester: its default, then module 32h function 12.
  Start(Network("both"));
  handle = 77;
  EXPECT_EQ(ReadDefaultConnection(&handle), 0);
  EXPECT_EQ(handle, 9);
  const std::vector<RequesterCall>& calls = RequesterCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].module, 0x43);
  EXPECT_EQ(calls[0].function, 4);
  EXPECT_EQ(calls[0].received.ax, 1);
  EXPECT_EQ(calls[1].module, 0x32);
  EXPECT_EQ(calls[1].function, 12);
  EXPECT_EQ(calls[1].received.bx, 5);
  EXPECT_EQ(calls[1].received.cx, 9);
  EXPECT_EQ(calls[1].received.dx & 0xFF, 8);
}

TEST_F(ConnectionTest, NoDefaultConnectionWritesZero) {
  const char* const requesters[] = {"shell", "vlm"};
  for (const char* requester : requesters) {
    SCOPED_TRACE(requester);
    Start(std::string("requester ") + requester +
          "\nserver FS1\nconnection 1 FS1\n number 1\nconnection 9 FS1\n number 2\n");
    uint16_t handle = 77;
    EXPECT_EQ(ReadDefaultConnection(&handle), kStatusNoDefaultConnection);
    EXPECT_EQ(handle, 0);
  }
}

TEST_F(ConnectionTest, MarkOtherThanFFPassesCheckButNotNumber) {
  Start(Network("shell") +
        "connection 3 FS1\n"
        "  number 3\n"
        "  mark 01\n");
  uint8_t clock[7] = {};
  EXPECT_EQ(ReadServerDateTime(3, clock), 0);
  EXPECT_EQ(clock[0], 24);
  uint16_t number = 55;
  EXPECT_EQ(ReadConnectionNumber(3, &number), kStatusNotInUse);
  EXPECT_EQ(number, 55);
}

TEST_F(ConnectionTest, ServerNameFromTableOrVlm) {
  Start(Network("both"));
  char name[48];
  EXPECT_EQ(ReadServerName(1, name), 0);
  EXPECT_STREQ(name, "FS1");
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(ReadServerName(9, name), 0);
  EXPECT_STREQ(name, "FS1");
  const RequesterCall& call = RequesterCalls().back();
  EXPECT_EQ(call.module, 0x10);
  EXPECT_EQ(call.function, 13);
  EXPECT_EQ(call.received.cx, 9);
  EXPECT_EQ(NearPointer(call.received.es, call.received.di, 48), name);
  // An empty entry of the name table.
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(ReadServerName(2, name), kStatusNotInUse);
  EXPECT_EQ(name[0], '\0');
}

TEST_F(ConnectionTest, ServerClock) {
  Start(Network("both"));
  for (uint16_t handle : {0, 1, 9}) {
    uint8_t clock[7] = {};
    EXPECT_EQ(ReadServerDateTime(handle, clock), 0);
    // 5 March 2024 was a Tuesday.
    EXPECT_EQ(Bytes(clock, clock + 7), (Bytes{24, 3, 5, 14, 7, 9, 2}));
  }
}

struct AbsentCase {
  uint16_t handle;
  uint16_t number;   // ReadConnectionNumber
  uint16_t version;  // ReadServerVersion, ReadConnectionInfo, ReadStationAddress
  uint16_t clock;    // ReadServerDateTime
  uint16_t name;     // ReadServerName
};

TEST_F(ConnectionTest, NoRequesterStatuses) {
  const AbsentCase cases[] = {
      {1, 0x89FF, 0x8801, 0x8801, 0x88FF},
      {8, 0x89FF, 0x8801, 0x8801, 0x88FF},
      {9, 0x88FF, 0x88FF, 0x8801, 0x88FF},
      // Handle 0 reaches the shell channel without a check; no shell answers.
      {0, 0x88FF, 0x88FF, 0x88FF, 0x88FF},
  };
  Start(Network("none"));
  uint16_t handle = 77;
  EXPECT_EQ(ReadDefaultConnection(&handle), kStatusNoRequester);
  EXPECT_EQ(handle, 77);
  for (const AbsentCase& c : cases) {
    SCOPED_TRACE(c.handle);
    uint16_t value = 55;
    EXPECT_EQ(ReadConnectionNumber(c.handle, &value), c.number);
    EXPECT_EQ(ReadServerVersion(c.handle, &value), c.version);
    EXPECT_EQ(value, 55);
    uint8_t bytes[48];
    std::memset(bytes, 0xAA, sizeof bytes);
    EXPECT_EQ(ReadConnectionInfo(c.handle, 1, (char*)bytes, bytes, bytes, bytes), c.version);
    EXPECT_EQ(ReadStationAddress(c.handle, 1, bytes), c.version);
    EXPECT_EQ(ReadServerDateTime(c.handle, bytes), c.clock);
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(ReadServerName(c.handle, (char*)bytes), c.name);
    EXPECT_EQ(bytes[0], 0);
  }
}

}  // namespace
