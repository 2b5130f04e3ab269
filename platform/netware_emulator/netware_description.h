// The description of an emulated NetWare network: which requester is loaded,
// the workstation's connections, the file servers and their binderies. It is
// read from the text format of docs/NETWARE.md.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Names as the bindery keeps them: upper case, at most 47 characters.
constexpr size_t kDescriptionNameLength = 47;
constexpr size_t kDescriptionPropertyNameLength = 15;
// A value has at most 255 segments of 128 bytes (the segment number is a byte).
constexpr size_t kDescriptionValueBytes = 255 * 128;
constexpr size_t kDescriptionItemText = 252;  // the item length byte counts 3 more
constexpr size_t kDescriptionFileBytes = 1 << 20;

struct PropertyDescription {
  enum Kind { kText, kItems, kBytes };
  std::string name;
  Kind kind = kText;
  std::string text;                   // kText: the text, its terminator added on reading
  std::vector<uint8_t> value;         // kItems, kBytes: the value's bytes
  std::map<uint8_t, uint8_t> faults;  // segment number -> completion code
  int line = 0;

  // The value as the server hands it out, segment by segment.
  std::vector<uint8_t> Value() const;
};

struct ObjectDescription {
  std::string name;
  uint16_t type = 0;
  uint32_t id = 0;
  std::vector<PropertyDescription> properties;
  int line = 0;
};

// A request that the server answers with a fixed completion code.
struct AnswerDescription {
  uint8_t function = 0;
  int subfunction = -1;  // -1: every subfunction
  uint8_t code = 0;
};

// A requester call that fails: it comes back with AX = code (the shell's
// calls also with the carry flag set) and delivers nothing.
struct CallFailure {
  bool fails = false;
  uint16_t code = 0;
  int line = 0;
};

struct ServerDescription {
  std::string name;
  uint8_t major = 3;
  uint8_t minor = 11;
  bool hostClock = true;
  uint8_t clock[7] = {};  // year (0-99), month, day, hour, minute, second, weekday
  std::vector<AnswerDescription> answers;
  std::vector<ObjectDescription> objects;
  int line = 0;
};

struct ConnectionDescription {
  uint16_t handle = 0;
  std::string serverName;
  size_t server = 0;  // index into NetWareDescription::servers, once resolved
  bool hasNumber = false;
  uint16_t number = 0;
  std::string login;  // empty: attached, nobody logged in
  int loginLine = 0;
  uint8_t network[4] = {};
  uint8_t node[6] = {};
  uint8_t mark = 0xFF;  // in-use mark in the shell's connection table
  // The slot's entry in the shell's server name table; the server's name
  // unless `name` gives another (an empty one included).
  bool hasTableName = false;
  std::string tableName;
  bool isDefault = false;
  // VLM connections: module 10h function 7 (BH = 8, BH = 13) and function 13.
  CallFailure versionFailure;
  CallFailure numberFailure;
  CallFailure nameFailure;
  int line = 0;
};

struct NetWareDescription {
  bool shell = false;
  bool vlm = false;
  CallFailure connectionTable;    // shell EF03h
  CallFailure serverNameTable;    // shell EF04h
  CallFailure probe;              // VLM module 40h function 1
  CallFailure defaultConnection;  // VLM module 43h function 4
  std::vector<ServerDescription> servers;
  std::vector<ConnectionDescription> connections;
};

struct DescriptionError {
  int line = 0;  // 0: the file as a whole
  std::string message;
};

// Reads a description text. On failure `description` is left empty (no
// requester) and `error` names the line and the fault.
bool ParseNetWareDescription(const std::string& text, NetWareDescription* description,
                             DescriptionError* error);
