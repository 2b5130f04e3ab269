// The host clock in the NetWare form, as the workstation and the emulated
// servers both give it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/host/host.h"

namespace {

// Runs the cases in time zone `zone`, then restores the one before.
class ZoneClock : public testing::Test {
 protected:
  void TearDown() override {
    if (hadZone)
      setenv("TZ", savedZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  void Use(const char* zone) {
    const char* old = getenv("TZ");
    hadZone = old != nullptr;
    if (hadZone) savedZone = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  static std::array<uint8_t, 7> At(time_t when) {
    std::array<uint8_t, 7> clock = {};
    HostClockAt(when, clock.data());
    return clock;
  }
  bool hadZone = false;
  std::string savedZone;
};

TEST_F(ZoneClock, FieldsInServerOrder) {
  Use("UTC0");
  struct Case {
    time_t when;
    std::array<uint8_t, 7> clock;  // year, month, day, hour, minute, second, weekday
  } cases[] = {
      {0, {70, 1, 1, 0, 0, 0, 4}},                  // Thursday 1970-01-01
      {951782400, {0, 2, 29, 0, 0, 0, 2}},          // Tuesday 2000-02-29
      {1718971199, {24, 6, 21, 11, 59, 59, 5}},     // Friday 2024-06-21 11:59:59
      {4102444799, {99, 12, 31, 23, 59, 59, 4}},    // Thursday 2099-12-31 23:59:59
  };
  for (const Case& c : cases) EXPECT_EQ(At(c.when), c.clock) << c.when;
}

// Where the zone counts leap seconds, 23:59:60 reads as the second before:
// no DOS or server clock has a 60th second, and a value such as %SECOND
// stays within 00 to 59.
TEST_F(ZoneClock, LeapSecondReadsAsSecond59) {
  if (access("/usr/share/zoneinfo/right/UTC", R_OK) != 0)
    GTEST_SKIP() << "no time zone with leap seconds (Debian: tzdata's right/UTC)";
  Use("right/UTC");
  const time_t leap = 1483228826;  // 2016-12-31 23:59:60 in right/UTC
  struct tm local = {};
  ASSERT_NE(localtime_r(&leap, &local), nullptr);
  ASSERT_EQ(local.tm_sec, 60) << "the zone does not count the leap second";
  EXPECT_EQ(At(leap), (std::array<uint8_t, 7>{16, 12, 31, 23, 59, 59, 6}));
  EXPECT_EQ(At(leap + 1), (std::array<uint8_t, 7>{17, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
