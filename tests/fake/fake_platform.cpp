#include "fake/fake_platform.h"

#include <cstdio>
#include <memory>

#include "fake/fake_state.h"
#include "platform/console.h"
#include "platform/dostime.h"
#include "platform/system.h"

namespace fake {
namespace detail {

std::unique_ptr<State> state;

State& S() {
  if (state == nullptr) state = std::make_unique<State>();
  return *state;
}

}  // namespace detail

using namespace detail;

DosStamp MakeStamp(int year, int month, int day, int hour, int minute, int second) {
  DosStamp stamp;
  PackDosStamp({year, month, day, hour, minute, second}, &stamp.date, &stamp.time);
  return stamp;
}

std::string FormatStamp(DosStamp stamp) {
  CivilTime t = UnpackDosStamp(stamp.date, stamp.time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::ostream& operator<<(std::ostream& out, const DosStamp& stamp) {
  return out << FormatStamp(stamp);
}

void Install() {
  state = std::make_unique<State>();
  AddDrive('C');
  AddDrive('D');
  S().clock = MakeStamp(2024, 6, 1, 12, 0, 0);
  fileServices = &fakeFileServices;
  systemServices = &fakeSystemServices;
  consoleDevice = &captureConsoleDevice;
  ResetScreen();
}

}  // namespace fake
