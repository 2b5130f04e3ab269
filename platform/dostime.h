// DOS date and time words. Date: bits 15-9 year - 1980, 8-5 month, 4-0 day.
// Time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2.
#pragma once
#include <stdint.h>

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Packs a local civil time; years are clamped to 1980..2107 (before 1980 the
// first moment of 1980, after 2107 the last one), odd seconds round down.
void PackDosStamp(const CivilTime& time, uint16_t* date, uint16_t* dosTime);
CivilTime UnpackDosStamp(uint16_t date, uint16_t dosTime);
// Seconds since 1980-01-01 00:00:00 as the words tell; for valid words this
// orders like the words.
int64_t DosStampSeconds(uint16_t date, uint16_t dosTime);
