// A run of the whole program from its words, on whatever platform is
// installed (the fake one as a rule), with a fatal end caught.
#pragma once
#include <string>
#include <vector>

namespace fake {

struct RunOutcome {
  int exitCode = 0;
  bool fatal = false;  // ended by a fatal error rather than returning
  std::string console;
};

// Runs the program with `words` after its name. The console is not cleared
// first: a second run's outcome holds the first run's text too.
RunOutcome RunWords(std::vector<std::string> words);

}  // namespace fake
