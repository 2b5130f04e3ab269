// The engine in this process on the host's file services, through a table a
// test may hook to change the disk at a chosen moment of a run.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "fake_fixture.h"
#include "platform/files.h"
#include "platform/host/host.h"

class HookedHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Install();  // console capture and system services
    fileServices = &table;
    src = "Z:" + dir.path() + "/src";
    dst = "Z:" + dir.path() + "/dst";
  }
  void TearDown() override {
    // A run that ended fatally may have left its walk open.
    walkCacheFileServices.endWalk();
    fileServices = &walkCacheFileServices;
  }
  // One run with `words` after the program's name: its console alone.
  std::string Sync(const std::vector<std::string>& words) {
    fake::ClearConsole();
    RunOutcome run = RunWords(words);
    exitCode = run.exitCode;
    EXPECT_EQ(fake::OpenAllocations(), 0);
    return run.console;
  }
  FileServices table = walkCacheFileServices;  // the services the run sees
  e2e::TempDir dir;
  std::string src, dst;  // dir's "src" and "dst" as the program names them
  int exitCode = -1;
};
