// Identifier and bindery references expanded against the emulated requester.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "expand/expand.h"
#include "fake/fake_platform.h"
#include "netware/netware.h"
#include "platform/netware_emulator/requester_emulator.h"
#include "platform/system.h"

namespace {

std::string Network(const std::string& clock, const std::string& serverExtra = "") {
  return "requester both\n"
         "server FS1\n"
         "  version 3.12\n"
         "  clock " + clock + "\n" + serverExtra +
         "  object ANN user 00012345\n"
         "    text IDENTIFICATION \"Ann Example\"\n"
         "    item HOSTS 1 \"alpha\"\n"
         "    item HOSTS 7 \"seven\"\n"
         "connection 9 FS1\n"
         "  number 12\n"
         "  login ANN\n"
         "  network 0000ABCD\n"
         "  node 00001B2C3D4E\n"
         "  default\n";
}

class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { Load(Network("2024-03-05 14:07:09")); }
  void TearDown() override {
    ResetRequesterState();
    InstallRequesterFromText("requester none", nullptr);
  }
  void Load(const std::string& description) {
    fake::Install();
    ResetProgramState();
    ResetRequesterState();
    std::string error;
    ASSERT_TRUE(InstallRequesterFromText(description, &error)) << error;
    InitRequester();
  }
  std::string Expand(std::string line) {
    char* expanded = ExpandLine(line.data(), 0);
    std::string text = expanded ? expanded : "<null>";
    ReleaseMemory(expanded);
    return text;
  }
};

TEST_F(ReferenceTest, NetworkIdentifiers) {
  EXPECT_EQ(Expand("%LOGIN_NAME|%FULL_NAME|%USER_ID|%STATION|%NETWORK_ADDRESS|%P_STATION|%FILE_SERVER"),
            "ANN|Ann Example|00012345|12|0000ABCD|00001B2C3D4E|FS1");
  EXPECT_EQ(Expand("[%OS_VERSION%OS%MACHINE%SHELL_TYPE%SMACHINE]"), "[]");
}

TEST_F(ReferenceTest, HoursFromTheServerClock) {
  struct Case {
    const char* time;
    const char* expected;  // HOUR HOUR24 AM_PM GREETING_TIME
  } cases[] = {
      {"00:00:00", "12 00 AM Morning"},  {"11:59:59", "11 11 AM Morning"},
      {"12:00:00", "12 12 PM Afternoon"}, {"16:30:00", "4 16 PM Afternoon"},
      {"17:00:00", "5 17 PM Evening"},
  };
  for (const auto& c : cases) {
    Load(Network(std::string("2024-03-05 ") + c.time));
    EXPECT_EQ(Expand("%HOUR %HOUR24 %AM_PM %GREETING_TIME"), c.expected) << c.time;
  }
}

TEST_F(ReferenceTest, YearsDaysAndMonths) {
  struct Case {
    const char* clock;
    const char* expected;  // YEAR SHORT_YEAR
  } years[] = {{"79-01-01 00:00:00", "2079 79"},
               {"80-01-01 00:00:00", "1980 80"},
               {"00-01-01 00:00:00", "2000 00"},
               {"05-01-01 00:00:00", "2005 05"}};
  for (const auto& c : years) {
    Load(Network(c.clock));
    EXPECT_EQ(Expand("%YEAR %SHORT_YEAR"), c.expected) << c.clock;
  }
  Load(Network("2024-03-05 08:09:04"));
  EXPECT_EQ(Expand("%DAY %MONTH %MONTH_NAME %DAY_OF_WEEK %NDAY_OF_WEEK %MINUTE %SECOND"),
            "5 3 MARCH TUESDAY 2 09 04");
  Load(Network("2024-03-03 00:00:00"));
  EXPECT_EQ(Expand("%NDAY_OF_WEEK %DAY_OF_WEEK"), "0 SUNDAY");
  Load(Network("2024-03-09 00:00:00"));
  EXPECT_EQ(Expand("%NDAY_OF_WEEK %DAY_OF_WEEK"), "6 SATURDAY");
  // Records outside the calendar: names give nothing, numbers what is held.
  Load(Network("2024-13-05 00:00:00 9"));
  EXPECT_EQ(Expand("[%MONTH_NAME][%DAY_OF_WEEK] %MONTH %NDAY_OF_WEEK"), "[][] 13 9");
}

TEST_F(ReferenceTest, NamesMatchByPrefixInTableOrder) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"%DAY_OF_WEEK", "TUESDAY"}, {"%DAYS", "5S"},    {"%day %Day %DAY", "5 5 5"},
      {"%HOUR2", "22"},            {"%OSX", "X"},      {"%MONTH_NAMES", "MARCHS"},
      {"%NOSUCH", "NOSUCH"},       {"50%", "50"},      {"%%DAY", "%DAY"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.line), c.expected) << c.line;
}

TEST_F(ReferenceTest, EveryTimeReferenceReadsTheClockAgain) {
  ClearRequesterCalls();
  Expand("%HOUR24%MINUTE");
  int clockReads = 0;
  for (const RequesterCall& call : RequesterCalls())
    if (call.ncp && call.ncpFunction == 20) ++clockReads;
  EXPECT_EQ(clockReads, 2);
}

TEST_F(ReferenceTest, WithoutARequesterTheWorkstationAnswers) {
  Load("requester none\n");
  fake::SetLocalClock({5, 7, 9, 23, 1, 2, 6});
  fake::SetLocalUserName("bob");
  EXPECT_EQ(Expand("%LOGIN_NAME|%YEAR-%MONTH-%DAY %HOUR24:%MINUTE %DAY_OF_WEEK"),
            "bob|2005-7-9 23:01 SATURDAY");
  EXPECT_EQ(Expand("[%USER_ID%STATION%NETWORK_ADDRESS%P_STATION%FULL_NAME%FILE_SERVER]"), "[]");
}

TEST_F(ReferenceTest, AServerWhoseClockFailsGivesTheWorkstationClock) {
  Load(Network("2024-03-05 14:07:09", "  answer 20 FF\n"));
  fake::SetLocalClock({99, 12, 31, 1, 2, 3, 5});
  EXPECT_EQ(Expand("%YEAR %LOGIN_NAME"), "1999 ANN");
}

TEST_F(ReferenceTest, BinderyReferences) {
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"%[!UN]", "ANN"},
      {"%[!un]/%[!Uid]", "ANN/00012345"},
      {"%[!UN(2)]", "ANN"},
      {"%[identification]", "Ann Example"},
      {"%[HOSTS(1)]", "alpha"},
      {"%[HOSTS( 7)]", "seven"},
      {"%[HOSTS()]", ""},
      {"%[HOSTS(x)]", ""},
      {"%[HOSTS(1)X]", "alpha"},
      {"%[HOSTS(70000)]", ""},  // 4464: items are numbered by a byte
      {"%[IDENTIFICATION(-1)]", "Ann Example"},
      {"%[IDENTIFICATION(40000)]", "Ann Example"},  // -25536: the whole property
      {"<%[NOSUCH]>", "<>"},
      {"a%[!UN]b%[!UID]c", "aANNb00012345c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Expand(c.line), c.expected) << c.line;
    EXPECT_EQ(fake::StdoutText(), "") << c.line;
  }
}

TEST_F(ReferenceTest, BinderyMessages) {
  EXPECT_EQ(Expand("x%[HOSTS(1]y"), "xy");
  EXPECT_EQ(fake::StdoutText(), "Left '(' missing right ')'\n");
  fake::ClearConsole();
  EXPECT_EQ(Expand("x%[HOSTS(1]"), "x");
  Load("requester none\n");
  EXPECT_EQ(Expand("a%[!UN]b%[X]c"), "abc");
  EXPECT_EQ(fake::StdoutText(),
            "Bindery reference found, but Netware not present.\n"
            "Bindery reference found, but Netware not present.\n");
  fake::ClearConsole();
  EXPECT_EQ(Expand("a%[!UN b"), "a!UN b");  // the "[" goes with the "%"
  EXPECT_EQ(fake::StdoutText(), "Error : Left [ missing right ]\n");
}

}  // namespace
