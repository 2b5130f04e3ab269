// Shared helpers of the tests that run the whole program on the fake
// platform: a run from its words, views of its console, and fixtures that
// install the platform afresh and check that nothing stays open.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_platform.h"
#include "fake/fake_run.h"
#include "text_match.h"

using fake::RunOutcome;
using fake::RunWords;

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
