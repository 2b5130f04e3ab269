#include "platform/wildcard.h"

#include "platform/text.h"

namespace {

struct Part {
  const char* text;
  size_t length;
};

bool MatchPart(Part pattern, Part name) {
  size_t i = 0;
  for (; i < pattern.length; ++i) {
    char p = pattern.text[i];
    if (p == '*') return true;
    if (i >= name.length) {
      // DOS quirk: "?" also matches nothing at the end of its part.
      for (; i < pattern.length; ++i)
        if (pattern.text[i] != '?' && pattern.text[i] != '*') return false;
      return true;
    }
    if (p != '?' && UpperCase(p) != UpperCase(name.text[i])) return false;
  }
  return i >= name.length;
}

// Splits at the last dot; a leading dot does not split, in a name or in a
// pattern, so that ".profile" names itself.
void SplitName(const char* text, Part* base, Part* extension) {
  size_t length = TextLength(text);
  size_t dot = length;
  for (size_t i = length; i > 0; --i) {
    if (text[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  bool dotsOnly = (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
  if (dot == length || dot == 0 || dotsOnly) {
    *base = {text, length};
    *extension = {text + length, 0};
    return;
  }
  *base = {text, dot};
  *extension = {text + dot + 1, length - dot - 1};
}

}  // namespace

bool MatchesPattern(const char* pattern, const char* name) {
  Part patternBase, patternExtension, nameBase, nameExtension;
  SplitName(pattern, &patternBase, &patternExtension);
  SplitName(name, &nameBase, &nameExtension);
  return MatchPart(patternBase, nameBase) && MatchPart(patternExtension, nameExtension);
}

bool HasWildcard(const char* text) {
  return FindChar(text, '*') != nullptr || FindChar(text, '?') != nullptr;
}
