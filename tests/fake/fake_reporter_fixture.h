// A test of the run's error reporter: the fake platform installed, the
// program's state and options fresh, and no platform reason left over for the
// next test.
#pragma once

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "driver/options.h"
#include "fake/fake_platform.h"
#include "platform/failure.h"

namespace fake {

class ReporterFixture : public testing::Test {
 protected:
  void SetUp() override {
    Install();
    ResetProgramState();
    InitOptions(&options);
  }
  void TearDown() override { failureReason = nullptr; }
  SyncOptions options;
};

}  // namespace fake
