// Requester detection and the channels: shell interface, VLM entry point,
// NCP requests, against the emulated requester.
#include "netware_fixture.h"

namespace {

class RequesterTest : public NetWareTest {};

struct DetectionCase {
  const char* requester;
  uint16_t status;
  uint16_t flags;
  uint16_t shellKind;
};

TEST_F(RequesterTest, DetectionFindsWhatIsLoaded) {
  const DetectionCase cases[] = {
      {"none", kStatusNoRequester, 0, 0},
      {"shell", 0, 0, 1},
      {"vlm", 0, kVlmEntryFound | kVlmAnswered, 0},
      {"both", 0, kVlmEntryFound | kVlmAnswered, 2},
  };
  for (const DetectionCase& c : cases) {
    SCOPED_TRACE(c.requester);
    Load(Network(c.requester));
    EXPECT_EQ(InitRequester(), c.status);
    EXPECT_EQ(requesterState.detectionDone, 1);
    EXPECT_EQ(requesterState.requesterFlags, c.flags);
    EXPECT_EQ(requesterState.shellKind, c.shellKind);
    EXPECT_EQ(requesterState.vlmEntry.segment != 0, (c.flags & kVlmEntryFound) != 0);
  }
}

TEST_F(RequesterTest, StartUpAsksCountryThenProbes) {
  Load(Network("both"));
  ASSERT_EQ(InitRequester(), 0);
  const std::vector<RequesterCall>& calls = RequesterCalls();
  ASSERT_EQ(calls.size(), 4u);
  // The country query: DS:DX a 40-byte buffer of the program.
  EXPECT_EQ(calls[0].kind, RequesterCall::kInterrupt21);
  EXPECT_EQ(calls[0].received.ax, 0x3800);
  EXPECT_NE(NearPointer(calls[0].received.ds, calls[0].received.dx, 40), nullptr);
  // The VLM probe and its probe request.
  EXPECT_EQ(calls[1].kind, RequesterCall::kInterrupt2F);
  EXPECT_EQ(calls[1].received.ax, 0x7A20);
  EXPECT_EQ(calls[1].received.bx, 0);
  EXPECT_EQ(calls[2].kind, RequesterCall::kFarCall);
  EXPECT_EQ(calls[2].entrySegment, calls[1].returned.es);
  EXPECT_EQ(calls[2].entryOffset, calls[1].returned.bx);
  EXPECT_EQ(calls[2].caller, 0);
  EXPECT_EQ(calls[2].module, 0x40);
  EXPECT_EQ(calls[2].function, 1);
  EXPECT_EQ(calls[2].received.bx, 0);
  // The shell probe: AH = DCh, CX = 0.
  EXPECT_EQ(calls[3].kind, RequesterCall::kInterrupt21);
  EXPECT_EQ(calls[3].received.ax >> 8, 0xDC);
  EXPECT_EQ(calls[3].received.cx, 0);
  EXPECT_NE(calls[3].returned.cx, 0);
}

TEST_F(RequesterTest, SecondStartReturnsFirstResultWithoutACall) {
  Load(Network("none"));
  EXPECT_EQ(InitRequester(), kStatusNoRequester);
  ClearRequesterCalls();
  EXPECT_EQ(InitRequester(), kStatusNoRequester);
  EXPECT_TRUE(RequesterCalls().empty());
  EXPECT_EQ(initDone, 1);
  EXPECT_EQ(initResult, kStatusNoRequester);
}

TEST_F(RequesterTest, NoRequesterLeavesBlocksUntouched) {
  Start(Network("none"));
  RegisterBlock block = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  RegisterBlock before = block;
  EXPECT_EQ(CallShell(&block, 0), kStatusNoRequester);
  EXPECT_EQ(CallVlm(0, 0x10, 5, &block, 0), kStatusNoRequester);
  EXPECT_EQ(std::memcmp(&block, &before, sizeof block), 0);
  EXPECT_TRUE(RequesterCalls().empty());
  uint8_t reply[7] = {0xAA};
  NcpFragment fragment;
  MakeFragment(&fragment, reply, sizeof reply);
  for (uint16_t handle = 1; handle <= 8; ++handle)
    EXPECT_EQ(SendNcpRequest(handle, 20, 0, nullptr, 1, &fragment), kStatusNotInUse);
  EXPECT_EQ(SendNcpRequest(9, 20, 0, nullptr, 1, &fragment), kStatusNotInUse);
  EXPECT_EQ(reply[0], 0xAA);
}

TEST_F(RequesterTest, VlmWithoutShellInterfaceRefusesShellChannel) {
  Start(Network("vlm"));
  RegisterBlock block = {};
  block.ax = 0xEF03;
  EXPECT_EQ(CallShell(&block, 0), kStatusNoRequester);
  EXPECT_EQ(CheckConnection(1), 0);
  EXPECT_EQ(CheckConnection(9), 1);
  uint8_t clock[7];
  NcpFragment fragment;
  MakeFragment(&fragment, clock, sizeof clock);
  EXPECT_EQ(SendNcpRequest(9, 20, 0, nullptr, 1, &fragment), 0);
  EXPECT_EQ(Bytes(clock, clock + 7), (Bytes{24, 3, 5, 14, 7, 9, 2}));
}

TEST_F(RequesterTest, LazyDetectionWhenStartUpDidNotRunIt) {
  Load(Network("shell"));
  RegisterBlock block = {};
  block.ax = 0xEF03;
  EXPECT_EQ(requesterState.detectionDone, 0);
  EXPECT_EQ(CallShell(&block, 0), 0);
  EXPECT_EQ(requesterState.detectionDone, 1);
  EXPECT_EQ(requesterState.shellKind, 1);
}

TEST_F(RequesterTest, SegmentFieldsFollowTheOptions) {
  Start(Network("both"));
  const uint16_t options[] = {0, kOptionUseDs, kOptionUseEs, kOptionUseDs | kOptionUseEs};
  for (uint16_t option : options) {
    SCOPED_TRACE(option);
    ClearRequesterCalls();
    RegisterBlock block = {};
    block.ax = 0xF005;
    block.ds = 0x1234;
    block.es = 0x5678;
    CallShell(&block, option);
    block = {};
    block.ds = 0x1234;
    block.es = 0x5678;
    block.ax = 1;
    CallVlm(0, 0x43, 4, &block, option);
    ASSERT_EQ(RequesterCalls().size(), 2u);
    for (const RequesterCall& call : RequesterCalls()) {
      EXPECT_EQ(call.received.ds, (option & kOptionUseDs) ? 0x1234 : ProgramDataSegment());
      EXPECT_EQ(call.received.es, (option & kOptionUseEs) ? 0x5678 : CurrentExtraSegment());
    }
  }
}

// A port whose interrupt 21h answers with fixed registers, to show what
// CallShell keeps of them.
RegisterBlock portAnswer;
void AnswerInterrupt(RegisterBlock* registers) { *registers = portAnswer; }
void NoInterrupt(RegisterBlock*) {}
void NoFarCall(uint16_t, uint16_t, RegisterBlock* registers, uint16_t, uint16_t, uint16_t) {
  *registers = portAnswer;
}
uint16_t Segment() { return 0x2000; }
void NoAddress(const void*, uint16_t, uint16_t* segment, uint16_t* offset) {
  *segment = 0;
  *offset = 0;
}
void* NoPointer(uint16_t, uint16_t, uint16_t) { return nullptr; }
const RequesterPort answeringPort = {
    .interrupt21 = AnswerInterrupt,
    .interrupt2F = NoInterrupt,
    .farCall = NoFarCall,
    .dataSegment = Segment,
    .extraSegment = Segment,
    .farAddress = NoAddress,
    .nearPointer = NoPointer,
};

struct CarryCase {
  uint16_t flags;
  uint16_t ax;
  uint16_t status;
};

TEST_F(RequesterTest, CallShellStatusFromCarryAndAx) {
  const CarryCase cases[] = {
      {0x0000, 0x1234, 0}, {0x0001, 0x1234, 0x1234}, {0x0001, 0x0000, 0xFFFF}, {0x0040, 0x0001, 0}};
  const RequesterPort* saved = requesterPort;
  requesterPort = &answeringPort;
  for (const CarryCase& c : cases) {
    portAnswer = {11, 12, 13, 14, c.ax, 16, 17, 18, 19, c.flags};
    RegisterBlock block = {};
    block.bp = 0x7777;
    EXPECT_EQ(CallShell(&block, kOptionPlainDos), c.status);
    // Everything but BP comes back.
    RegisterBlock expected = portAnswer;
    expected.bp = 0x7777;
    EXPECT_EQ(std::memcmp(&block, &expected, sizeof block), 0);
  }
  requesterPort = saved;
}

TEST_F(RequesterTest, CallVlmKeepsBpAndFlags) {
  Start(Network("vlm"));
  const RequesterPort* saved = requesterPort;
  requesterPort = &answeringPort;
  portAnswer = {11, 12, 13, 14, 0x4321, 16, 17, 18, 19, 1};
  RegisterBlock block = {};
  block.bp = 0x7777;
  block.flags = 0x0202;
  EXPECT_EQ(CallVlm(0, 0x10, 5, &block, 0), 0x4321);
  EXPECT_EQ(block.bp, 0x7777);
  EXPECT_EQ(block.flags, 0x0202);
  EXPECT_EQ(block.si, 11);
  EXPECT_EQ(block.dx, 18);
  requesterPort = saved;
}

TEST_F(RequesterTest, CountryQueryFailureDefersDetection) {
  const RequesterPort* saved = requesterPort;
  requesterPort = &answeringPort;
  ResetRequesterState();
  portAnswer = {};
  portAnswer.flags = kCarryFlag;
  portAnswer.ax = 2;
  EXPECT_EQ(InitRequester(), kStatusCountryQueryFailed);
  EXPECT_EQ(requesterState.detectionDone, 0);
  EXPECT_EQ(InitRequester(), kStatusCountryQueryFailed);
  requesterPort = saved;
}

TEST_F(RequesterTest, FailedTableCallDeliversNoConnectionNumber) {
  const RequesterPort* saved = requesterPort;
  requesterPort = &answeringPort;
  requesterState.detectionDone = 1;
  requesterState.shellKind = 1;
  // Carry set, AL = 0: no table was delivered, none is read.
  portAnswer = {};
  portAnswer.flags = kCarryFlag;
  portAnswer.ax = 0x8800;
  uint16_t number = 55;
  EXPECT_EQ(ReadConnectionNumber(1, &number), 0x8800);
  portAnswer.ax = 0x0003;
  EXPECT_EQ(ReadConnectionNumber(1, &number), 0x8903);
  EXPECT_EQ(number, 55);
  requesterPort = saved;
}

struct ChannelCase {
  uint16_t handle;
  bool shell;
};

TEST_F(RequesterTest, HandleChoosesTheChannel) {
  const ChannelCase cases[] = {{8, true}, {9, false}, {0, true}, {1, true}};
  std::string network = Network("both") +
                        "connection 8 FS1\n"
                        "  number 8\n";
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.handle);
    Start(network);
    uint8_t clock[7] = {};
    NcpFragment fragment;
    MakeFragment(&fragment, clock, sizeof clock);
    EXPECT_EQ(SendNcpRequest(c.handle, 20, 0, nullptr, 1, &fragment), 0);
    EXPECT_EQ(clock[0], 24);
    std::vector<RequesterCall> ncp = NcpCalls();
    ASSERT_EQ(ncp.size(), 1u);
    EXPECT_EQ(IsShellNcp(ncp[0]), c.shell);
    const std::vector<RequesterCall>& calls = RequesterCalls();
    if (c.shell) {
      // Handle 0 skips the connection check: the preferred connection comes first.
      size_t first = c.handle == 0 ? 0 : 1;
      if (c.handle != 0) {
        EXPECT_EQ(calls[0].received.ax, 0xEF03);
      }
      EXPECT_EQ(calls[first].received.ax, 0xF000);
      EXPECT_EQ(calls[first].received.dx, c.handle);
      EXPECT_EQ(ncp[0].received.ax, 0xF214);
    } else {
      EXPECT_EQ(calls[0].module, 0x10);
      EXPECT_EQ(calls[0].function, 5);
      EXPECT_EQ(calls[0].received.cx, 9);
      EXPECT_EQ(ncp[0].module, 0x20);
      EXPECT_EQ(ncp[0].function, 6);
      EXPECT_EQ(ncp[0].received.ax, 20);
      EXPECT_EQ(ncp[0].received.cx, 9);
      EXPECT_EQ(ncp[0].received.dx, 1);
    }
  }
}

TEST_F(RequesterTest, EmptyRequestSendsZeroLengthOrCount) {
  for (uint16_t handle : {1, 9}) {
    SCOPED_TRACE(handle);
    Start(Network("both"));
    uint8_t clock[7];
    NcpFragment fragment;
    MakeFragment(&fragment, clock, sizeof clock);
    ASSERT_EQ(SendNcpRequest(handle, 20, 0, nullptr, 1, &fragment), 0);
    const RequesterCall ncp = NcpCalls().at(0);
    if (handle == 1) {
      EXPECT_EQ(ncp.received.cx, 0);
      EXPECT_EQ(ncp.received.dx, 7);
    } else {
      EXPECT_EQ(ncp.received.bx, 0);
      EXPECT_TRUE(ncp.requestList.empty());
    }
    EXPECT_TRUE(ncp.Request().empty());
  }
}

TEST_F(RequesterTest, FragmentRecordsAreOffsetSegmentLength) {
  Start(Network("vlm"));
  uint8_t head[2] = {0x00, 0x01};
  uint8_t sub = 0x11;
  uint8_t info[128];
  NcpFragment request[2];
  MakeFragment(&request[0], head, 2);
  MakeFragment(&request[1], &sub, 1);
  NcpFragment reply;
  MakeFragment(&reply, info, sizeof info);
  ASSERT_EQ(SendNcpRequest(9, 23, 2, request, 1, &reply), 0);
  const RequesterCall ncp = NcpCalls().at(0);
  ASSERT_EQ(ncp.requestList.size(), 12u);
  for (int i = 0; i < 2; ++i) {
    const uint8_t* record = ncp.requestList.data() + 6 * i;
    EXPECT_EQ(record[0] | record[1] << 8, request[i].offset);
    EXPECT_EQ(record[2] | record[3] << 8, request[i].segment);
    EXPECT_EQ(record[4] | record[5] << 8, request[i].length);
  }
  EXPECT_EQ(ncp.requestFragments, (std::vector<Bytes>{{0x00, 0x01}, {0x11}}));
  // The requester gets one reply fragment: the staging area, the whole length.
  ASSERT_EQ(ncp.replyList.size(), 6u);
  EXPECT_EQ(ncp.replyLengths, (std::vector<uint16_t>{128}));
  EXPECT_EQ(info[48], 3);
  EXPECT_EQ(info[49], 11);
}

TEST_F(RequesterTest, RequestFragmentsAreGatheredForTheShell) {
  Start(Network("shell"));
  uint8_t head[2] = {0x00, 0x01};
  uint8_t sub = 0x11;
  uint8_t info[128];
  NcpFragment request[2];
  MakeFragment(&request[0], head, 2);
  MakeFragment(&request[1], &sub, 1);
  NcpFragment reply;
  MakeFragment(&reply, info, sizeof info);
  ASSERT_EQ(SendNcpRequest(1, 23, 2, request, 1, &reply), 0);
  const RequesterCall ncp = NcpCalls().at(0);
  EXPECT_EQ(ncp.received.ax, 0xF217);
  EXPECT_EQ(ncp.received.cx, 3);
  EXPECT_EQ(ncp.Request(), (Bytes{0x00, 0x01, 0x11}));
  // A single fragment travels as it is: its own address, no copy.
  ClearRequesterCalls();
  uint8_t whole[3] = {0x00, 0x01, 0x11};
  MakeFragment(&request[0], whole, 3);
  ASSERT_EQ(SendNcpRequest(1, 23, 1, request, 1, &reply), 0);
  const RequesterCall single = NcpCalls().at(0);
  EXPECT_EQ(single.received.ds, request[0].segment);
  EXPECT_EQ(single.received.si, request[0].offset);
  EXPECT_EQ(single.received.cx, 3);
}

TEST_F(RequesterTest, ReplyIsSplitByFragmentLengthsOnly) {
  for (uint16_t handle : {1, 9}) {
    SCOPED_TRACE(handle);
    Start(Network("both"));
    uint8_t request[3] = {0x00, 0x01, 0x11};
    uint8_t name[4];
    uint8_t gap[46];
    uint8_t version[2];
    uint8_t after[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    NcpFragment requestFragment;
    NcpFragment reply[3];
    MakeFragment(&requestFragment, request, 3);
    MakeFragment(&reply[0], name, 4);
    MakeFragment(&reply[1], gap, 44);
    MakeFragment(&reply[2], version, 2);
    ASSERT_EQ(SendNcpRequest(handle, 23, 1, &requestFragment, 3, reply), 0);
    EXPECT_EQ(Bytes(name, name + 4), (Bytes{'F', 'S', '1', 0}));
    EXPECT_EQ(version[0], 3);
    EXPECT_EQ(version[1], 11);
    // Bytes of the 128-byte reply beyond the 50 asked for are not handed out.
    EXPECT_EQ(Bytes(after, after + 4), (Bytes{0xAA, 0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(NcpCalls().at(0).replyLengths, (std::vector<uint16_t>{50}));
  }
}

TEST_F(RequesterTest, FailedRequestLeavesReplyFragmentsAsTheyWere) {
  for (uint16_t handle : {1, 9}) {
    SCOPED_TRACE(handle);
    Start(Network("both", "3.11", "  answer 23/17 C6\n"));
    uint8_t request[3] = {0x00, 0x01, 0x11};
    uint8_t info[128];
    std::memset(info, 0xAA, sizeof info);
    NcpFragment requestFragment;
    NcpFragment reply;
    MakeFragment(&requestFragment, request, 3);
    MakeFragment(&reply, info, sizeof info);
    EXPECT_EQ(SendNcpRequest(handle, 23, 1, &requestFragment, 1, &reply), 0x89C6);
    EXPECT_EQ(info[0], 0xAA);
    EXPECT_EQ(info[127], 0xAA);
  }
}

TEST_F(RequesterTest, OversizedReplyIsRefusedBeforeSending) {
  Start(Network("both"));
  static uint8_t big[600];
  NcpFragment reply;
  MakeFragment(&reply, big, sizeof big);
  EXPECT_EQ(SendNcpRequest(1, 20, 0, nullptr, 1, &reply), kStatusRequestTooLarge);
  EXPECT_TRUE(NcpCalls().empty());
}

TEST_F(RequesterTest, CheckConnectionReadsTheInUseMark) {
  Start(Network("both") +
        "connection 3 FS1\n"
        "  number 3\n"
        "  mark 7F\n");
  EXPECT_EQ(CheckConnection(0), 0);
  EXPECT_EQ(CheckConnection(1), 0xFF);
  EXPECT_EQ(CheckConnection(2), 0);
  EXPECT_EQ(CheckConnection(3), 0x7F);
  EXPECT_EQ(CheckConnection(9), 1);
  EXPECT_EQ(CheckConnection(10), 0);
}

}  // namespace
