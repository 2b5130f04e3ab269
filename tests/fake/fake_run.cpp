#include "fake/fake_run.h"

#include "driver/driver.h"
#include "fake/fake_platform.h"

namespace fake {

RunOutcome RunWords(std::vector<std::string> words) {
  words.insert(words.begin(), "synmir");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  RunOutcome run;
  try {
    run.exitCode = RunProgram((int)words.size(), argv.data());
  } catch (const ProgramExit& exit) {
    run.exitCode = exit.code;
    run.fatal = true;
  }
  run.console = ConsoleText();
  return run;
}

}  // namespace fake
