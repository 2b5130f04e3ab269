// The wildcard matcher. The input is a pattern and a name separated by a
// line feed. Besides running clean, the matcher must agree with what any
// DOS pattern promises: "*.*" takes every name, and a name without wildcards
// is matched by itself written in either case.
#include <ctype.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/wildcard.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = (char)toupper((unsigned char)c);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::Split(data, size, '\n', 2);
  std::string pattern = parts.empty() ? "" : parts[0];
  std::string name = parts.size() < 2 ? "" : parts[1];
  // Texts end at their first zero byte, as C strings do.
  pattern = pattern.c_str();
  name = name.c_str();

  bool matches = MatchesPattern(pattern.c_str(), name.c_str());
  (void)matches;
  HasWildcard(pattern.c_str());
  if (!name.empty()) {
    fuzz::Check(MatchesPattern("*.*", name.c_str()), "\"*.*\" refused a name");
    if (!HasWildcard(name.c_str())) {
      fuzz::Check(MatchesPattern(name.c_str(), name.c_str()), "a name does not match itself");
      fuzz::Check(MatchesPattern(Upper(name).c_str(), name.c_str()), "case counted in a match");
    }
  }
  return 0;
}
