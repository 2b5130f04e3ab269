// The host's clock in the form that NetWare servers and the workstation
// report it.
#include <time.h>

#include "platform/host/host.h"

void HostClockAt(time_t when, uint8_t clock[7]) {
  struct tm local = {};
  localtime_r(&when, &local);
  clock[0] = (uint8_t)(local.tm_year % 100);
  clock[1] = (uint8_t)(local.tm_mon + 1);
  clock[2] = (uint8_t)local.tm_mday;
  clock[3] = (uint8_t)local.tm_hour;
  clock[4] = (uint8_t)local.tm_min;
  // A leap second: DOS and the servers count seconds 0 to 59 only.
  clock[5] = (uint8_t)(local.tm_sec > 59 ? 59 : local.tm_sec);
  clock[6] = (uint8_t)local.tm_wday;
}
