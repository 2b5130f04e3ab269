// Shared helpers of the tests that run the whole program on the fake
// platform: a run from its words, views of its console, and fixtures that
// install the platform afresh and check that nothing stays open.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_platform.h"
#include "text_match.h"

struct RunOutcome {
  int exitCode = 0;
  bool fatal = false;  // ended by a fatal error rather than returning
  std::string console;
};

// Runs the program with `words` after its name. The console is not cleared
// first: a second run's outcome holds the first run's text too.
inline RunOutcome RunWords(std::vector<std::string> words) {
  words.insert(words.begin(), "synmir");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  RunOutcome run;
  try {
    run.exitCode = RunProgram((int)words.size(), argv.data());
  } catch (const fake::ProgramExit& exit) {
    run.exitCode = exit.code;
    run.fatal = true;
  }
  run.console = fake::ConsoleText();
  return run;
}

// The fake platform, installed afresh for each test.
class FakeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Install(); }
  static void ExpectNothingLeaked() {
    EXPECT_EQ(fake::OpenHandles(), 0);
    EXPECT_EQ(fake::OpenSearches(), 0);
    EXPECT_EQ(fake::OpenAllocations(), 0);
  }
};

// As FakeProgramTest, and every test ends with nothing left open.
class LeakCheckedProgramTest : public FakeProgramTest {
 protected:
  void TearDown() override { ExpectNothingLeaked(); }
};
