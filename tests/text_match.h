// Views of a program's text output shared by the tests.
#pragma once
#include <cstddef>
#include <string>

inline bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// How often `piece` stands in `text`, overlaps included.
inline size_t CountOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}
