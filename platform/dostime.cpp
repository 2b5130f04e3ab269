#include "platform/dostime.h"

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = (unsigned)(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + (int64_t)dayOfEra - 719468;
}

}  // namespace

void PackDosStamp(const CivilTime& time, uint16_t* date, uint16_t* dosTime) {
  CivilTime t = time;
  if (t.year < 1980) t = {1980, 1, 1, 0, 0, 0};
  if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
  if (t.second > 59) t.second = 59;  // a leap second has no DOS word
  *date = (uint16_t)(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  *dosTime = (uint16_t)((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

CivilTime UnpackDosStamp(uint16_t date, uint16_t dosTime) {
  CivilTime t;
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0x0F;
  t.day = date & 0x1F;
  t.hour = dosTime >> 11;
  t.minute = (dosTime >> 5) & 0x3F;
  t.second = (dosTime & 0x1F) * 2;
  return t;
}

int64_t DosStampSeconds(uint16_t date, uint16_t dosTime) {
  CivilTime t = UnpackDosStamp(date, dosTime);
  // Out-of-range fields (month 0 or 13 to 15, day 0) give a nearby value,
  // never a fault.
  unsigned month = t.month < 1 ? 1 : (t.month > 12 ? 12 : (unsigned)t.month);
  int64_t days = DaysFromCivil(t.year, month, 1) - DaysFromCivil(1980, 1, 1) + t.day - 1;
  return ((days * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}
