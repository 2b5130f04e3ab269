// Table tests of the DOS wildcard matcher and the DOS date and time words.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/dostime.h"
#include "platform/wildcard.h"

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardTest, MatchesTheDosWay) {
  const MatchCase cases[] = {
      {"*.*", "readme", true},  // ".*" also matches no extension
      {"*.*", "a.txt", true},
      {"*", "readme", true},
      {"*", "a.txt", false},  // no dot in the pattern: no extension
      {"*.", "readme", true},
      {"*.", "a.txt", false},
      {"*.txt", "NOTES.TXT", true},  // case-insensitive
      {"*.TXT", "notes.txt", true},
      {"abc", "ABC", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},   // "?" is one character inside its part
      {"ab?", "ab", true},    // and one or nothing at the end of it
      {"ab??.t?", "ab.t", true},
      {"ab?", "abcd", false},
      {"a*z", "abc", true},   // after "*" the part is not looked at
      {"b*", "abc", false},
      {"*.txt", "a.txt.bak", false},  // the last dot splits
      {"*.bak", "a.txt.bak", true},
      {"a.txt.*", "a.txt.bak", true},
      {"a.*", "a.txt.bak", false},
      {"name.*", "name", true},
      {"*.*", ".profile", true},  // a leading dot does not split a name
      {"*.profile", ".profile", false},
      {"*.txt", ".txt", false},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.txt", ".", false},
      {"?", ".", true},
      {"abcdefghij", "abcdefghij", true},  // long names are not cut to 8.3
      {"abcdefgh", "abcdefghij", false},
      {"*.longext", "file.longext", true},
      {"*.lon", "file.longext", false},
      {"photo?.jpeg", "photo1.JPEG", true},
      {"photo?.jpeg", "photo12.jpeg", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(WildcardTest, TellsWildcards) {
  EXPECT_TRUE(HasWildcard("*.txt"));
  EXPECT_TRUE(HasWildcard("a?b"));
  EXPECT_FALSE(HasWildcard("plain.txt"));
  EXPECT_FALSE(HasWildcard(""));
}

struct PackCase {
  CivilTime time;
  uint16_t date;
  uint16_t dosTime;
};

TEST(DosTimeTest, PacksAndClampsWords) {
  const PackCase cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0x0021, 0x0000},
      {{2024, 2, 29, 13, 45, 31}, 0x585D, 0x6DAF},  // odd seconds round down
      {{2107, 12, 31, 23, 59, 59}, 0xFF9F, 0xBF7D},
      {{1979, 12, 31, 23, 59, 59}, 0x0021, 0x0000},  // before 1980: its first moment
      {{1601, 6, 15, 12, 0, 0}, 0x0021, 0x0000},
      {{2108, 1, 1, 0, 0, 0}, 0xFF9F, 0xBF7D},  // after 2107: its last moment
      {{2016, 12, 31, 23, 59, 60}, 0x499F, 0xBF7D},  // a leap second
  };
  for (const PackCase& c : cases) {
    uint16_t date = 0, dosTime = 0;
    PackDosStamp(c.time, &date, &dosTime);
    EXPECT_EQ(date, c.date) << c.time.year << "-" << c.time.month << "-" << c.time.day;
    EXPECT_EQ(dosTime, c.dosTime) << c.time.hour << ":" << c.time.minute << ":" << c.time.second;
  }
}

TEST(DosTimeTest, UnpacksWhatItPacked) {
  const CivilTime times[] = {{1980, 1, 1, 0, 0, 0}, {1999, 12, 31, 23, 59, 58}, {2024, 2, 29, 13, 45, 30},
                             {2107, 12, 31, 23, 59, 58}};
  for (const CivilTime& t : times) {
    uint16_t date, dosTime;
    PackDosStamp(t, &date, &dosTime);
    CivilTime back = UnpackDosStamp(date, dosTime);
    EXPECT_EQ(back.year, t.year);
    EXPECT_EQ(back.month, t.month);
    EXPECT_EQ(back.day, t.day);
    EXPECT_EQ(back.hour, t.hour);
    EXPECT_EQ(back.minute, t.minute);
    EXPECT_EQ(back.second, t.second);
  }
}

int64_t SecondsSince1980(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return (int64_t)timegm(&t) - 315532800;  // 1980-01-01 00:00:00 UTC
}

TEST(DosTimeTest, SecondsCountFrom1980AndOrderLikeTheWords) {
  const CivilTime times[] = {
      {1980, 1, 1, 0, 0, 0},    {1980, 1, 1, 0, 0, 2},     {1980, 1, 2, 0, 0, 0},
      {1980, 2, 29, 23, 59, 58}, {1980, 3, 1, 0, 0, 0},    {1999, 12, 31, 23, 59, 58},
      {2000, 1, 1, 0, 0, 0},    {2024, 2, 29, 13, 45, 30}, {2100, 2, 28, 12, 0, 0},
      {2100, 3, 1, 12, 0, 0},   {2107, 12, 31, 23, 59, 58},
  };
  int64_t previous = -1;
  for (const CivilTime& t : times) {
    uint16_t date, dosTime;
    PackDosStamp(t, &date, &dosTime);
    int64_t seconds = DosStampSeconds(date, dosTime);
    EXPECT_EQ(seconds, SecondsSince1980(t.year, t.month, t.day, t.hour, t.minute, t.second))
        << t.year << "-" << t.month << "-" << t.day;
    EXPECT_GT(seconds, previous);
    previous = seconds;
  }
}

TEST(DosTimeTest, OutOfRangeWordsGiveAValue) {
  // Day 0, month 0 or 15 and hour 31 are no dates; they still give a value
  // beside the real ones.
  EXPECT_LT(DosStampSeconds(0x0020, 0), DosStampSeconds(0x0021, 0));
  EXPECT_LT(DosStampSeconds(0x0000, 0), DosStampSeconds(0x0021, 0));
  EXPECT_GT(DosStampSeconds(0xFFFF, 0xFFFF), DosStampSeconds(0xFF9F, 0xBF7D));
}

}  // namespace
