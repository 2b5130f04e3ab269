// Bindery property reading: the values of the logged-in user's object, as a
// whole text or as one numbered item, read in 128-byte segments (NCP 23/61).
#include "netware/netware.h"
#include "platform/console.h"
#include "platform/text.h"

namespace {

constexpr uint8_t kNcpBindery = 23;
constexpr uint8_t kReadPropertyValue = 0x3D;

// Collects the segments of one value for the item walk; not cleared before
// use. Static: the DOS stack has no room for it beside a deep walk.
uint8_t propertyValueBuffer[kPropertyValueBytes];

void UpperCaseInPlace(char* text) {
  for (; *text != '\0'; ++text) *text = UpperCase(*text);
}

// The name and type of the object logged in on the handle's connection.
// False when either request fails: nothing the server delivered is then at
// hand, and the property is not asked for.
bool ReadLoggedInObject(uint16_t handle, char* name, uint8_t* objectType) {
  uint16_t number;
  if (ReadConnectionNumber(handle, &number) != kStatusSuccess) return false;
  uint8_t objectId[kObjectIdBytes];
  if (ReadConnectionInfo(handle, number, name, objectType, objectId, nullptr) != kStatusSuccess)
    return false;
  name[kObjectNameBytes - 1] = '\0';
  return true;
}

}  // namespace

uint16_t ReadPropertyValue(uint16_t handle, const char* objectName, const uint8_t* objectType,
                           const char* propertyName, uint8_t segment, uint8_t* segmentData,
                           uint8_t* moreSegments, uint8_t* propertyFlags) {
  uint16_t objectLength = (uint16_t)TextLength(objectName);
  uint16_t propertyLength = (uint16_t)TextLength(propertyName);
  uint8_t head[6] = {0x00,
                     (uint8_t)(objectLength + propertyLength + 6),
                     kReadPropertyValue,
                     objectType[0],
                     objectType[1],
                     (uint8_t)objectLength};
  uint8_t middle[2] = {segment, (uint8_t)propertyLength};
  NcpFragment request[4];
  MakeFragment(&request[0], head, sizeof head);
  MakeFragment(&request[1], objectName, objectLength);
  MakeFragment(&request[2], middle, sizeof middle);
  MakeFragment(&request[3], propertyName, propertyLength);

  uint8_t area[kPropertySegmentBytes];
  uint8_t scratch;
  NcpFragment reply[3];
  MakeFragment(&reply[0], area, sizeof area);
  MakeFragment(&reply[1], moreSegments != nullptr ? moreSegments : &scratch, 1);
  MakeFragment(&reply[2], propertyFlags != nullptr ? propertyFlags : &scratch, 1);

  uint16_t status = SendNcpRequest(handle, kNcpBindery, 4, request, 3, reply);
  if (status == kStatusSuccess)
    CopyBytes(segmentData, area, sizeof area);
  else
    // An item walk that reaches this slot meets item number 0.
    FillBytes(segmentData, 0, 4);
  return status;
}

uint16_t ReadObjectProperty(uint16_t handle, char* objectName, const uint8_t* objectType,
                            char* propertyName, char* text) {
  UpperCaseInPlace(objectName);
  UpperCaseInPlace(propertyName);
  text[0] = '\0';
  uint8_t segment[kPropertySegmentBytes];
  uint8_t more;
  if (ReadPropertyValue(handle, objectName, objectType, propertyName, 1, segment, &more, nullptr) !=
      kStatusSuccess)
    return 1;
  uint16_t length = 0;
  while (length < kPropertySegmentBytes && segment[length] != 0) ++length;
  CopyBytes(text, segment, length);
  text[length] = '\0';
  return 0;
}

uint16_t ReadObjectPropertyItem(uint16_t handle, char* objectName, const uint8_t* objectType,
                                char* propertyName, uint16_t item, char* text) {
  UpperCaseInPlace(objectName);
  UpperCaseInPlace(propertyName);
  text[0] = '\0';
  uint8_t more = 0;
  uint16_t status = ReadPropertyValue(handle, objectName, objectType, propertyName, 1,
                                      propertyValueBuffer, &more, nullptr);
  if (status != kStatusSuccess) return 1;
  uint16_t segmentsRead = 1;
  // The buffer holds 8 segments; a server that reports more is not followed.
  while (more != 0 && segmentsRead < kPropertyValueSegments) {
    status = ReadPropertyValue(
        handle, objectName, objectType, propertyName, (uint8_t)(segmentsRead + 1),
        propertyValueBuffer + segmentsRead * kPropertySegmentBytes, &more, nullptr);
    if (status != kStatusSuccess) break;
    ++segmentsRead;
  }
  if (status != kStatusSuccess && status != kStatusNoSuchSegment) {
    PrintRequestError(status, "ReadPropertyValue");
    return 1;
  }

  // The walk never leaves the segments read: an item list that runs to their
  // end, or an item whose text would go past it, is not found.
  uint16_t end = (uint16_t)(segmentsRead * kPropertySegmentBytes);
  uint16_t position = 0;
  while (position + 2 <= end) {
    uint8_t number = propertyValueBuffer[position];
    uint8_t length = propertyValueBuffer[position + 1];
    if (number == 0) return 1;
    if (number == item) {
      if (length < 2) return 0;
      if (position + length > end) return 1;
      CopyBytes(text, propertyValueBuffer + position + 2, length - 2u);
      return 0;
    }
    position = (uint16_t)(position + (length < 2 ? 2 : length));
  }
  return 1;
}

uint16_t ReadUserProperty(uint16_t handle, char* propertyName, char* text) {
  char name[kObjectNameBytes];
  uint8_t objectType[kObjectTypeBytes];
  if (!ReadLoggedInObject(handle, name, objectType)) {
    UpperCaseInPlace(propertyName);
    text[0] = '\0';
    return 1;
  }
  return ReadObjectProperty(handle, name, objectType, propertyName, text);
}

uint16_t ReadUserPropertyItem(uint16_t handle, char* propertyName, uint16_t item, char* text) {
  char name[kObjectNameBytes];
  uint8_t objectType[kObjectTypeBytes];
  if (!ReadLoggedInObject(handle, name, objectType)) {
    UpperCaseInPlace(propertyName);
    text[0] = '\0';
    return 1;
  }
  return ReadObjectPropertyItem(handle, name, objectType, propertyName, item, text);
}

void PrintRequestError(uint16_t status, const char* requestName) {
  StdoutFormat("Errorcode %X in %s.\n", status, requestName);
}
