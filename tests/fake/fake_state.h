// The fake platform's shared state and the helpers its parts share: the
// in-memory tree and its paths (fake_tree.cpp), the file services with their
// fault table (fake_files.cpp), the system services and console capture
// (fake_system.cpp). Only those sources include this; tests include
// fake_platform.h.
#pragma once
#include <stdint.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"

namespace fake::detail {

constexpr int kOpCount = (int)Op::Any + 1;
constexpr FileHandle kFirstHandle = 5;  // 0 to 4 are the standard handles on DOS

struct Node {
  bool directory = false;
  std::string data;
  uint16_t bits = kAttrArchive;
  FileAttributes host = {};  // only the host fields are used
  FileStamp stamp = {};
  uint16_t probe = 0;
  std::map<std::string, std::shared_ptr<Node>> children;
};
typedef std::shared_ptr<Node> NodePtr;

struct ParsedPath {
  char drive = 0;
  std::vector<std::string> parts;
};

struct Handle {
  NodePtr node;
  std::string path;  // canonical, as opened
  char drive;
  bool writable;
  std::string snapshot;  // the contents at the open, for reading handles
  size_t position = 0;
};

struct Search {
  NodePtr directory;
  std::vector<std::string> names;
  size_t next = 0;
  uint16_t mask = 0;
  DosStamp dotStamp, dotDotStamp;
};

struct Fault {
  Op op;
  int n;
  bool persistent;
};
struct PathFault {
  Op op;
  std::string path;
};
struct Hook {
  Op op;
  int n;
  std::function<void()> run;
  bool done;
};

struct State {
  std::map<char, NodePtr> drives;
  std::map<char, uint64_t> capacity;
  std::set<char> folding;  // drives whose names resolve in any case
  std::map<FileHandle, Handle> handles;
  std::set<Search*> searches;   // owned
  std::set<void*> allocations;  // owned, from malloc
  std::vector<Fault> faults;
  std::vector<PathFault> pathFaults;
  std::vector<Hook> hooks;
  int calls[kOpCount] = {};
  int injected = 0;
  std::vector<std::string> effects;
  size_t writeEffect = (size_t)-1;  // index of a "written" line that may grow
  std::string writePath;
  uint64_t writeBytes = 0;
  DosStamp clock;
  uint16_t freeHeap = 0xFFFF;
  std::array<uint8_t, 7> localClock = {24, 3, 5, 14, 7, 9, 2};  // Tue 2024-03-05 14:07:09
  std::string localUserName = "ann";
  std::string environment = std::string(1, '\0');
  std::string console, standardOutput;
  std::set<std::string> roots;  // canonical paths IsRootDirectory answers 1 for
  int walksBegun = 0, walksEnded = 0;
  CopiesApart copiesApart = CopiesApart::kNone;
  std::vector<std::pair<std::string, std::string>> startedCopies;  // by ticket
  // By ticket: 'n' a new copy, 'r' a replacement, 'd' a deletion (of `first`).
  std::string startedKinds;
  size_t copiesEnded = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { ReleaseAll(); }
  void ReleaseAll() {
    for (Search* search : searches) delete search;
    searches.clear();
    for (void* block : allocations) std::free(block);
    allocations.clear();
  }
};

State& S();

// ---- Paths and the tree (fake_tree.cpp).
bool SameIgnoringCase(const std::string& a, const std::string& b);
bool ParsePath(const std::string& text, ParsedPath* out);
std::string Canonical(const ParsedPath& path);
// The node at `count` leading parts of `path`, or null.
NodePtr Walk(const ParsedPath& path, size_t count);
NodePtr Lookup(const ParsedPath& path);
NodePtr Lookup(const std::string& text);
// The directory that holds the last part, or null (also for a root).
NodePtr Parent(const ParsedPath& path);
bool ValidNewName(const std::string& name);
DosStamp StampOf(const Node& node);
void SetDosStamp(Node* node, DosStamp stamp);
std::string Hex2(unsigned value);
std::string CanonicalOrEmpty(const char* text);

// ---- Effects and faults (fake_files.cpp).
void Log(const std::string& text);
void LogWrite(const std::string& path, size_t bytes);
// Counts the call, runs its hooks and tells whether it is to fail. `paths`
// are the canonical paths the call names, for path faults.
bool Enter(Op op, std::initializer_list<std::string> paths = {});

extern const FileServices fakeFileServices;
extern const SystemServices fakeSystemServices;
extern const ConsoleDevice captureConsoleDevice;

}  // namespace fake::detail
