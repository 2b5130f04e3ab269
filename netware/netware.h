// The NetWare client interface: the DOS NetWare requester's channels (the
// shell interface through interrupt 21h, the VLM requester through its entry
// point), NCP requests to the file server, connection and server information,
// and bindery property reading.
//
// Every operation returns a 16-bit status: 0 for success, 0x88nn for the
// client's own failures, 0x89nn for the file server's completion code nn.
// Connection handles 1 to 8 belong to the shell interface, higher ones to the
// VLM requester.
#pragma once
#include <stdint.h>

#include "platform/requester.h"

constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusCountryQueryFailed = 0x0001;  // InitRequester only
constexpr uint16_t kStatusNotInUse = 0x8801;            // the connection handle is not in use
constexpr uint16_t kStatusRequestTooLarge = 0x880E;     // over the staging areas (own choice)
constexpr uint16_t kStatusNoDefaultConnection = 0x8831;
constexpr uint16_t kStatusNoRequester = 0x88FF;
constexpr uint16_t kStatusServerBase = 0x8900;  // + the server's completion code
constexpr uint16_t kStatusNoSuchSegment = 0x89EC;
constexpr uint16_t kStatusNoSuchProperty = 0x89FB;
constexpr uint16_t kStatusNoSuchObject = 0x89FC;
constexpr uint16_t kStatusCarryWithoutCode = 0xFFFF;  // CallShell: carry set with AX = 0

// Call options.
constexpr uint16_t kOptionUseDs = 0x01;     // the block's ds is meaningful
constexpr uint16_t kOptionUseEs = 0x02;     // the block's es is meaningful
constexpr uint16_t kOptionPlainDos = 0x80;  // shell channel: call even without a requester

// One piece of an NCP request or reply, as the VLM requester reads it: the
// real-mode address of the bytes, then their length.
struct NcpFragment {
  uint16_t offset;
  uint16_t segment;
  uint16_t length;
};
static_assert(sizeof(NcpFragment) == 6, "fragment records are 6 bytes");

struct FarPointer {
  uint16_t offset;
  uint16_t segment;
};

// Which requester the detection found: program-wide, as the detection runs
// once a run and the expander asks it for every line.
struct RequesterState {
  uint16_t detectionDone;
  FarPointer vlmEntry;      // null when no VLM entry point was found
  uint16_t requesterFlags;  // kVlmEntryFound, kVlmAnswered
  uint16_t shellKind;       // 0 none, 1 shell interface, 2 shell interface of an answering VLM
};

constexpr uint16_t kVlmEntryFound = 0x8000;
constexpr uint16_t kVlmAnswered = 0x4000;

extern RequesterState requesterState;
// Whether InitRequester has run (1) and what it answered; RequesterStatus
// reads the answer. Test seam: tests set both to stand for a detection
// already made, and put them back after.
extern uint16_t initDone;
extern uint16_t initResult;

// Handles up to this one are the shell interface's table slots.
constexpr uint16_t kShellHandles = 8;
// Each NCP request stages its request and its reply in areas of this size.
constexpr uint16_t kNcpStagingBytes = 546;
// The shell's connection table and server name table entries.
constexpr uint16_t kConnectionEntryBytes = 32;
constexpr uint16_t kServerNameEntryBytes = 48;
// Object and server names as the server delivers them, terminator included.
constexpr uint16_t kObjectNameBytes = 48;
constexpr uint16_t kServerNameBytes = 48;
constexpr uint16_t kObjectTypeBytes = 2;
constexpr uint16_t kObjectIdBytes = 4;
constexpr uint16_t kLoginTimeBytes = 7;
constexpr uint16_t kStationAddressBytes = 10;  // network number (4), node (6)
constexpr uint16_t kServerDateTimeBytes = 7;   // year, month, day, hour, minute, second, weekday
constexpr uint16_t kServerInfoBytes = 128;
// Bindery values travel in segments; an item walk holds this many of them.
constexpr uint16_t kPropertySegmentBytes = 128;
constexpr uint16_t kPropertyValueSegments = 8;
constexpr uint16_t kPropertyValueBytes = kPropertySegmentBytes * kPropertyValueSegments;
// ReadUserProperty's output: a segment's text and its terminator.
constexpr uint16_t kPropertyTextBytes = kPropertySegmentBytes + 1;
// ReadUserPropertyItem's output at most: an item's text bytes.
constexpr uint16_t kItemTextBytes = 253;

// Requester detection and request transport.

// Starts the client once: the country query, then the detection. Returns 0
// (a requester is usable), 1 (the country query failed; nothing detected yet)
// or 0x88FF (none). Later calls return the first call's result.
uint16_t InitRequester();
// The client's state as InitRequester left it: its result, 0 until it has run.
uint16_t RequesterStatus();
// Probes for the VLM requester and the shell interface; 0 or 0x88FF.
uint16_t DetectRequester();
// One interrupt 21h call with the whole register image.
uint16_t CallShell(RegisterBlock* registers, uint16_t options);
// One call of the VLM entry point; returns the requester's AX.
uint16_t CallVlm(uint16_t caller, uint16_t module, uint16_t function, RegisterBlock* registers,
                 uint16_t options);
// Non-zero when the handle is in use.
uint16_t CheckConnection(uint16_t handle);
// One NCP request on the connection. The reply fragments receive the reply
// only when the request succeeds; after a failure they are left as they were.
uint16_t SendNcpRequest(uint16_t handle, uint8_t function, uint16_t requestCount,
                        const NcpFragment* requestList, uint16_t replyCount,
                        const NcpFragment* replyList);
// Describes `length` bytes at `data` as a fragment.
void MakeFragment(NcpFragment* fragment, const void* data, uint16_t length);
// Entry `handle` (1 to 8) of a shell table that a call returned at ES:SI, or
// null when the requester's memory does not hold it.
const uint8_t* ShellTableEntry(const RegisterBlock* registers, uint16_t handle,
                               uint16_t entryBytes);
// Test seam: forgets the detection and the start-up result, for tests that
// start the client more than once in one process. A run never calls it.
void ResetRequesterState();

// Connection, station and server information. Outputs are the caller's
// buffers of the sizes named above.

uint16_t ReadDefaultConnection(uint16_t* handle);
uint16_t ReadConnectionNumber(uint16_t handle, uint16_t* number);
// Version as major * 1000 + minor * 10 (3.11 is 3110).
uint16_t ReadServerVersion(uint16_t handle, uint16_t* version);
// The object logged in on `connectionNumber`. Any output may be null.
uint16_t ReadConnectionInfo(uint16_t handle, uint16_t connectionNumber, char* name,
                            uint8_t* objectType, uint8_t* objectId, uint8_t* loginTime);
uint16_t ReadStationAddress(uint16_t handle, uint16_t connectionNumber, uint8_t* address);
uint16_t ReadServerDateTime(uint16_t handle, uint8_t* dateTime);
// A zero-terminated name in `name` (at least 48 bytes); empty on failure.
uint16_t ReadServerName(uint16_t handle, char* name);

// Bindery property reading.

// One 128-byte segment of a property value (NCP 23/61). On failure the first
// 4 bytes of `segmentData` are cleared. `moreSegments` and `propertyFlags`
// may be null.
uint16_t ReadPropertyValue(uint16_t handle, const char* objectName, const uint8_t* objectType,
                           const char* propertyName, uint8_t segment, uint8_t* segmentData,
                           uint8_t* moreSegments, uint8_t* propertyFlags);
// The text of a property of the user logged in on the connection: 0 and the
// text (at most 128 characters and a zero) in `text`, or 1 and an empty text.
// The property name is upper-cased in place.
uint16_t ReadUserProperty(uint16_t handle, char* propertyName, char* text);
// The item numbered `item` of such a property: 0 and the item's text bytes
// (at most 253, no terminator added) over a zero at `text`, or 1 and a zero.
uint16_t ReadUserPropertyItem(uint16_t handle, char* propertyName, uint16_t item, char* text);
// As above for a named object; both names are upper-cased in place.
uint16_t ReadObjectProperty(uint16_t handle, char* objectName, const uint8_t* objectType,
                            char* propertyName, char* text);
uint16_t ReadObjectPropertyItem(uint16_t handle, char* objectName, const uint8_t* objectType,
                                char* propertyName, uint16_t item, char* text);
// "Errorcode 89FF in ReadPropertyValue." on standard output.
void PrintRequestError(uint16_t status, const char* requestName);
