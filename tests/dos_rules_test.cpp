// Table tests of the DOS rules every platform shares (platform/dos_rules.h)
// and of the temporary name the Linux and Windows copies share
// (platform/shared/temp_names.h).
#include <gtest/gtest.h>

#include "platform/dos_rules.h"
#include "platform/shared/temp_names.h"

namespace {

TEST(DosRulesTest, SearchMaskLetsSelectiveEntriesInOnlyWhenNamed) {
  struct Case {
    uint8_t attrib;
    uint16_t mask;
    bool passes;
  } cases[] = {
      // Read-only and archive never keep an entry out.
      {0, 0, true},
      {kAttrReadOnly | kAttrArchive, 0, true},
      {kAttrHidden, 0, false},
      {kAttrHidden, kAttrHidden, true},
      {kAttrSystem, kAttrHidden, false},
      {kAttrHidden | kAttrSystem, kMaskHiddenSystem, true},
      {kAttrDirectory, kMaskAllFiles, false},
      {kAttrDirectory, kMaskFilesAndDirs, true},
      // Every selective bit of the entry must be in the mask.
      {kAttrDirectory | kAttrHidden, kAttrDirectory, false},
      {kAttrDirectory | kAttrHidden, kMaskPresence, true},
      // A volume label is found only by a search that asks for the label:
      // not by the engine's presence test, nor by every file.
      {kAttrVolume, kMaskPresence, false},
      {kAttrVolume, kMaskAllFiles, false},
      {kAttrVolume, kAttrVolume, true},
      {kAttrVolume, kMaskEverything, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PassesMask(c.attrib, c.mask), c.passes) << "attrib " << (int)c.attrib << " mask " << c.mask;
}

TEST(DosRulesTest, DotEntriesAreTheTwoNamesOnly) {
  struct Case {
    const char* name;
    bool dots;
  } cases[] = {
      {".", true}, {"..", true}, {"...", false}, {".a", false}, {"..a", false}, {"a.", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDotEntry(c.name), c.dots) << '"' << c.name << '"';
}

TEST(DosRulesTest, SecondsFloorToTheEvenSecondOnBothSidesOfTheEpoch) {
  struct Case {
    int64_t seconds, floored;
  } cases[] = {
      {0, 0}, {1, 0}, {2, 2}, {3, 2}, {-1, -2}, {-2, -2}, {-3, -4}, {4102444799LL, 4102444798LL},
  };
  for (const Case& c : cases) EXPECT_EQ(FlooredToTwoSeconds(c.seconds), c.floored) << c.seconds;
}

TEST(DosRulesTest, TempNamesAreOfOneFormExactly) {
  struct Case {
    const char* name;
    bool temp;
  } cases[] = {
      {".~synmir-0123456789abcdef.tmp", true},
      {".~synmir-ffffffffffffffff.tmp", true},
      {".~synmir-0123456789ABCDEF.tmp", false},   // the digits are lower case
      {".~synmir-0123456789abcdef.TMP", false},   // and so is the suffix, on every system
      {".~synmir-0123456789abcde.tmp", false},    // 15 digits
      {".~synmir-0123456789abcdef0.tmp", false},  // 17
      {".~synmir-0123456789abcdef.tmpx", false},
      {".~synmir-0123456789abcdef", false},
      {".~synmir-", false},
      {"~synmir-0123456789abcdef.tmp", false},
      {"dir/.~synmir-0123456789abcdef.tmp", false},  // a name, not a path
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTempName(c.name), c.temp) << c.name;
  EXPECT_EQ(kTempNameLength, sizeof ".~synmir-0123456789abcdef.tmp" - 1);
}

}  // namespace
