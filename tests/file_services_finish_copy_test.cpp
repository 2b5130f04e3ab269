// The contract of FinishCopy on every implementation: the end of a copy into
// a temporary file closes both handles and gives the file the source's
// attributes, inside a walk and outside one, before it takes the target's
// place. (On the host also the permission bits and the user attributes:
// file_services_host_only_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "file_services_finish_copy.h"

namespace {

using namespace contract;

TEST_P(FileServicesFinishCopy, TheCopyTakesTheSourcesAttributes) {
  struct Case {
    const char* what;
    uint16_t bits;
    bool stored;  // needs hidden, system or archive kept apart from the mode
  } cases[] = {
      {"none", 0, false},
      {"read-only", kAttrReadOnly, false},
      {"hidden", kAttrHidden, true},
      {"system and archive", kAttrSystem | kAttrArchive, true},
      {"read-only and hidden", kAttrReadOnly | kAttrHidden, true},
  };
  const bool storedBits = platform->KeepsStoredBits();
  for (bool walk : {false, true}) {
    for (const Case& c : cases) {
      if (c.stored && !storedBits) continue;
      SCOPED_TRACE(std::string(c.what) + (walk ? " in a walk" : ""));
      AddFileWithBits("SRC.TXT", c.bits, "the data");
      EXPECT_EQ(Copy("SRC.TXT", "DST.TXT", walk), 0);
      EXPECT_EQ(platform->Contents("DST.TXT"), "the data");
      EXPECT_EQ(Bits("DST.TXT"), SeenBits(c.bits));
      // The source keeps its own.
      EXPECT_EQ(Bits("SRC.TXT"), SeenBits(c.bits));
      ASSERT_EQ(SetAttributeBits(P("DST.TXT").c_str(), 0), 0);
      ASSERT_EQ(SetAttributeBits(P("SRC.TXT").c_str(), 0), 0);
      ASSERT_EQ(DeleteFile(P("DST.TXT").c_str()), 0);
      ASSERT_EQ(DeleteFile(P("SRC.TXT").c_str()), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileServicesFinishCopy, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
