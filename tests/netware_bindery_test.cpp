// Bindery property reading against the emulated requester.
#include "netware_fixture.h"

namespace {

class BinderyTest : public NetWareTest {
 protected:
  // The segment numbers of the 23/61 requests received, in order.
  static std::vector<int> SegmentsRead() {
    std::vector<int> segments;
    for (const RequesterCall& call : NcpCalls()) {
      Bytes request = call.Request();
      if (request.size() < 6 || request[2] != 0x3D) continue;
      segments.push_back(request[6 + request[5]]);
    }
    return segments;
  }
};

const uint8_t kUser[2] = {0x00, 0x01};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// Hex text of `count` bytes `value`.
std::string HexRun(const char* pair, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += pair;
  return text;
}

TEST_F(BinderyTest, UserPropertyTextFromOneSegment) {
  for (uint16_t handle : {1, 9}) {
    SCOPED_TRACE(handle);
    Start(Network("both"));
    char property[] = "identification";
    char text[kPropertyTextBytes];
    EXPECT_EQ(ReadUserProperty(handle, property, text), 0);
    EXPECT_STREQ(text, "Ann Example");
    EXPECT_STREQ(property, "IDENTIFICATION");
    EXPECT_EQ(SegmentsRead(), (std::vector<int>{1}));
    const RequesterCall read = NcpCalls().back();
    EXPECT_EQ(read.Request(),
              (Bytes{0x00, 0x17, 0x3D, 0x00, 0x01, 0x03, 'A', 'N', 'N', 0x01, 0x0E, 'I', 'D',
                     'E',  'N',  'T',  'I',  'F',  'I',  'C', 'A', 'T', 'I',  'O',  'N'}));
    EXPECT_EQ(Stdout(), "");
  }
}

TEST_F(BinderyTest, RequestHeadOfLongestNames) {
  const std::string object = Repeat('o', 47);
  const std::string property = Repeat('p', 15);
  std::string network = Network("both", "3.11",
                                "  object " + object +
                                    " user 1\n"
                                    "    text " +
                                    property + " \"long names\"\n");
  for (uint16_t handle : {1, 9}) {
    SCOPED_TRACE(handle);
    Start(network);
    std::string objectName = object;
    std::string propertyName = property;
    char text[kPropertyTextBytes];
    EXPECT_EQ(ReadObjectProperty(handle, objectName.data(), kUser, propertyName.data(), text), 0);
    EXPECT_STREQ(text, "long names");
    EXPECT_EQ(objectName, Repeat('O', 47));
    EXPECT_EQ(propertyName, Repeat('P', 15));
    const RequesterCall read = NcpCalls().back();
    Bytes head = {0x00, 0x44, 0x3D, 0x00, 0x01, 0x2F};
    Bytes expected = head;
    expected.insert(expected.end(), 47, 'O');
    expected.push_back(0x01);
    expected.push_back(0x0F);
    expected.insert(expected.end(), 15, 'P');
    EXPECT_EQ(read.Request(), expected);
    if (handle == 9) {
      // The VLM requester receives the four fragments as they are.
      ASSERT_EQ(read.requestFragments.size(), 4u);
      EXPECT_EQ(read.requestFragments[0], head);
      EXPECT_EQ(read.requestFragments[1], Bytes(47, 'O'));
      EXPECT_EQ(read.requestFragments[2], (Bytes{0x01, 0x0F}));
      EXPECT_EQ(read.requestFragments[3], Bytes(15, 'P'));
      EXPECT_EQ(read.received.bx, 4);
    } else {
      EXPECT_EQ(read.received.cx, expected.size());
    }
    // Segment, more-segments flag, property flags.
    EXPECT_EQ(read.replyLengths, (std::vector<uint16_t>{130}));
  }
}

TEST_F(BinderyTest, UpperCasingIsVisibleWhateverTheResult) {
  Start(Network("both"));
  char missing[] = "no_Such";
  char text[kPropertyTextBytes] = "old";
  EXPECT_EQ(ReadUserProperty(9, missing, text), 1);
  EXPECT_STREQ(missing, "NO_SUCH");
  EXPECT_STREQ(text, "");
  // Not even a connection: nothing is asked, the name is still upper-cased.
  char other[] = "identification";
  EXPECT_EQ(ReadUserPropertyItem(12, other, 1, text), 1);
  EXPECT_STREQ(other, "IDENTIFICATION");
  EXPECT_EQ(SegmentsRead().size(), 1u);
  char object[] = "ann";
  char property[] = "Identification";
  EXPECT_EQ(ReadObjectProperty(9, object, kUser, property, text), 0);
  EXPECT_STREQ(object, "ANN");
  EXPECT_STREQ(property, "IDENTIFICATION");
}

TEST_F(BinderyTest, SegmentWithoutZeroByteGivesAll128) {
  Start(Network("both", "3.11", "", "    text LONG \"" + Repeat('L', 128) + "\"\n"));
  char property[] = "LONG";
  char text[kPropertyTextBytes + 8];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(ReadUserProperty(9, property, text), 0);
  EXPECT_EQ(std::string(text), Repeat('L', 128));
  // Only segment 1 is read, whatever the more-segments flag says.
  EXPECT_EQ(SegmentsRead(), (std::vector<int>{1}));
}

struct SilentCase {
  const char* object;
  const char* property;
  uint16_t status;
};

TEST_F(BinderyTest, MissingObjectPropertyOrValueIsSilent) {
  const SilentCase cases[] = {
      {"NOBODY", "IDENTIFICATION", kStatusNoSuchObject},
      {"ANN", "NOTHERE", kStatusNoSuchProperty},
      {"ANN", "EMPTY", kStatusNoSuchSegment},
  };
  Start(Network("both", "3.11", "", "    bytes EMPTY\n"));
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.property);
    std::string object = c.object;
    std::string property = c.property;
    uint8_t segment[128];
    std::memset(segment, 0xAA, sizeof segment);
    EXPECT_EQ(ReadPropertyValue(9, c.object, kUser, c.property, 1, segment, nullptr, nullptr),
              c.status);
    // A failed read clears the first 4 bytes only.
    EXPECT_EQ(Bytes(segment, segment + 5), (Bytes{0, 0, 0, 0, 0xAA}));
    char text[kItemTextBytes] = "old";
    EXPECT_EQ(ReadObjectProperty(9, object.data(), kUser, property.data(), text), 1);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "old");
    EXPECT_EQ(ReadObjectPropertyItem(9, object.data(), kUser, property.data(), 1, text), 1);
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(Stdout(), "");
}

TEST_F(BinderyTest, ReadPropertyValueHandsOutFlags) {
  Start(Network("both", "3.11", "", "    text LONG \"" + Repeat('L', 200) + "\"\n"));
  uint8_t segment[128];
  uint8_t more = 0x55;
  uint8_t flags = 0x55;
  EXPECT_EQ(ReadPropertyValue(1, "ANN", kUser, "LONG", 1, segment, &more, &flags), 0);
  EXPECT_NE(more, 0);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(ReadPropertyValue(1, "ANN", kUser, "LONG", 2, segment, &more, nullptr), 0);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(segment[200 - 128 - 1], 'L');
  EXPECT_EQ(segment[200 - 128], 0);
}

// Items: 1 fills bytes 0-119, 2 runs from 120 over the boundary into
// segment 2, 3 ends in segment 3.
std::string ThreeSegmentItems() {
  return "    item PLACES 1 \"" + Repeat('a', 117) + "\"\n" +
         "    item PLACES 2 \"across\"\n"
         "    item PLACES 3 \"" +
         Repeat('c', 200) +
         "\"\n"
         "    item PLACES 7 \"Room 101\"\n";
}

struct ItemCase {
  uint16_t item;
  uint16_t result;
  std::string text;  // the bytes written, terminator included when the item has one
};

TEST_F(BinderyTest, ItemsAcrossThreeSegments) {
  const ItemCase cases[] = {
      {1, 0, Repeat('a', 117) + '\0'},
      {2, 0, std::string("across") + '\0'},
      {3, 0, Repeat('c', 200) + '\0'},
      {7, 0, std::string("Room 101") + '\0'},
      {4, 1, ""},
      {0, 1, ""},
      {256 + 7, 1, ""},  // compared as an unsigned byte: never found
  };
  for (uint16_t handle : {1, 9}) {
    Start(Network("both", "3.11", "", ThreeSegmentItems()));
    for (const ItemCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "handle " << handle << " item " << c.item);
      ClearRequesterCalls();
      char property[] = "places";
      char text[kItemTextBytes + 8];
      std::memset(text, 'x', sizeof text);
      EXPECT_EQ(ReadUserPropertyItem(handle, property, c.item, text), c.result);
      EXPECT_EQ(SegmentsRead(), (std::vector<int>{1, 2, 3}));
      // Exactly the item's bytes over the output, nothing after them.
      std::string written(text, c.text.size());
      EXPECT_EQ(written, c.text);
      if (c.result == 1) {
        EXPECT_EQ(text[0], '\0');
      }
      EXPECT_EQ(text[c.text.size() + (c.result == 1 ? 1 : 0)], 'x');
    }
  }
  EXPECT_EQ(Stdout(), "");
}

TEST_F(BinderyTest, ItemHeaderEdges) {
  // Item 5 has a length below 2; item 6 follows 2 bytes on.
  Start(Network("both", "3.11", "",
                "    bytes ODD 05 01 06 05 41 42 00\n"
                // Item 1 claims 200 bytes of a 128-byte value.
                "    bytes SHORT 01 C8 " +
                    HexRun("41", 126) +
                    "\n"
                    // Items fill the segment to its end, no 0 item after them.
                    "    bytes FULL 01 40 " +
                    HexRun("41", 62) + " 02 40 " + HexRun("42", 62) + "\n"));
  char odd[] = "ODD";
  char text[kItemTextBytes + 1];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(ReadUserPropertyItem(9, odd, 5, text), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(ReadUserPropertyItem(9, odd, 6, text), 0);
  EXPECT_STREQ(text, "AB");
  char shortValue[] = "SHORT";
  EXPECT_EQ(ReadUserPropertyItem(9, shortValue, 1, text), 1);
  EXPECT_EQ(text[0], '\0');
  char full[] = "FULL";
  EXPECT_EQ(ReadUserPropertyItem(9, full, 2, text), 0);
  EXPECT_EQ(std::string(text, 62), Repeat('B', 62));
  EXPECT_EQ(ReadUserPropertyItem(9, full, 3, text), 1);
  EXPECT_EQ(text[0], '\0');
}

TEST_F(BinderyTest, ReadingStopsAtTheEighthSegment) {
  // Nine segments, each one item of 128 bytes.
  std::string bytes = "    bytes NINE";
  for (int k = 1; k <= 9; ++k) {
    char head[8];
    std::snprintf(head, sizeof head, " %02X80", k);
    bytes += head + HexRun("61", 126);
  }
  Start(Network("both", "3.11", "", bytes + "\n"));
  char property[] = "NINE";
  char text[kItemTextBytes + 1];
  EXPECT_EQ(ReadUserPropertyItem(9, property, 8, text), 0);
  EXPECT_EQ(std::string(text, 126), Repeat('a', 126));
  EXPECT_EQ(SegmentsRead(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ReadUserPropertyItem(9, property, 9, text), 1);
  EXPECT_EQ(Stdout(), "");
}

struct FaultCase {
  const char* code;
  uint16_t result;
  const char* output;
};

TEST_F(BinderyTest, LaterSegmentFailure) {
  const FaultCase cases[] = {
      {"EC", 0, ""},  // the normal end of a value
      {"FE", 1, "Errorcode 89FE in ReadPropertyValue.\n"},
      {"FB", 1, "Errorcode 89FB in ReadPropertyValue.\n"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.code);
    standardOutput().clear();
    Start(Network("both", "3.11", "", ThreeSegmentItems() + "    fault PLACES 2 " + c.code + "\n"));
    char property[] = "PLACES";
    char text[kItemTextBytes + 1];
    EXPECT_EQ(ReadUserPropertyItem(9, property, 1, text), c.result);
    EXPECT_EQ(SegmentsRead(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Stdout(), c.output);
    // Item 2 begins in segment 1 but ends in the segment not read.
    EXPECT_EQ(ReadUserPropertyItem(9, property, 2, text), 1);
  }
}

TEST_F(BinderyTest, FirstSegmentFailureIsSilent) {
  Start(Network("both", "3.11", "", ThreeSegmentItems() + "    fault PLACES 1 FE\n"));
  char property[] = "PLACES";
  char text[kItemTextBytes + 1];
  EXPECT_EQ(ReadUserPropertyItem(9, property, 1, text), 1);
  EXPECT_EQ(Stdout(), "");
}

struct ErrorLineCase {
  uint16_t status;
  const char* name;
  const char* line;
};

TEST_F(BinderyTest, PrintRequestErrorLine) {
  const ErrorLineCase cases[] = {
      {0x89FF, "ReadPropertyValue", "Errorcode 89FF in ReadPropertyValue.\n"},
      {0x0001, "X", "Errorcode 1 in X.\n"},
      {0x89EC, "ReadPropertyValue", "Errorcode 89EC in ReadPropertyValue.\n"},
  };
  for (const ErrorLineCase& c : cases) {
    standardOutput().clear();
    PrintRequestError(c.status, c.name);
    EXPECT_EQ(Stdout(), c.line);
  }
}

}  // namespace
