// Environment references "%<name>": the program's own environment first,
// then the master environment of the root command interpreter, found the DOS
// way through the chain of program segment prefixes.
#include "expand/expand.h"
#include "platform/dos_rules.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// A walk up a broken chain must not hang the run.
constexpr int kPspChainLimit = 64;

// The value of the first "name=value" entry of a DOS environment block whose
// name is `name`: exactly, letters compared with their case, unless the
// platform finds names its own way (Windows: in any case), where an entry's
// name is what stands before its first "=". Null when there is none.
const char* FindInBlock(const char* block, const char* name) {
  if (block == nullptr) return nullptr;
  const auto matches = EnvironmentNameMatcher();
  for (const char* entry = block; *entry != '\0';) {
    if (matches != nullptr) {
      const char* equals = FindChar(entry, '=');
      if (equals != nullptr && matches(name, entry, (size_t)(equals - entry))) return equals + 1;
    } else {
      const char* text = entry;
      const char* wanted = name;
      while (*wanted != '\0' && *text == *wanted) {
        ++text;
        ++wanted;
      }
      if (*wanted == '\0' && *text == '=') return text + 1;
    }
    while (*entry != '\0') ++entry;
    ++entry;
  }
  return nullptr;
}

}  // namespace

SegmentLocation LocateMasterEnvironment() {
  if (expandState.masterEnvironment.segment != 0) return expandState.masterEnvironment;
  const SegmentLocation none = {0, 0};
  // The root command interpreter is the first PSP up the chain that is its
  // own parent; the walk moves at least once, to the program's parent.
  uint16_t psp = OwnPspSegment();
  for (int steps = 0;; ++steps) {
    if (steps == kPspChainLimit) return none;
    psp = ReadSegmentWord(psp, kPspParentOffset);
    if (ReadSegmentWord(psp, kPspParentOffset) == psp) break;
  }
  uint16_t environment = ReadSegmentWord(psp, kPspEnvironmentOffset);
  if (environment == 0) return none;
  expandState.masterEnvironment.segment = environment;
  expandState.masterEnvironment.offset = 0;
  return expandState.masterEnvironment;
}

const char* GetMasterVariable(const char* name) {
  SegmentLocation master = LocateMasterEnvironment();
  if (master.segment == 0) return nullptr;
  const char* block = SegmentText(master.segment, master.offset);
  if (block == nullptr) return nullptr;
  return FindInBlock(block, name);
}

char* ExpandEnvironmentRef(char* opening, char* output, char closing) {
  char* close = FindChar(opening + 1, closing);
  if (close == nullptr) {
    ReportMissingClose(*opening, closing);
    return opening + 1;
  }
  *close = '\0';
  const char* name = opening + 1;
  const char* value = nullptr;
  // An empty name finds nothing in the own environment, but may match an
  // entry of the master environment that begins with "=".
  if (*name != '\0') value = FindInBlock(OwnEnvironment(), name);
  if (value == nullptr) value = GetMasterVariable(name);
  if (value != nullptr) WriteExpandValue(output, value);
  return close + 1;
}
