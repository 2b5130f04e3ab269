// The contract of RemoveFile on every implementation: a file goes whatever
// its attributes; on the host a link goes itself, and the file it leads to,
// like a second name of a removed file, keeps its attributes
// (file_services_host_only_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "file_services_contract.h"

namespace {

using namespace contract;

class FileServicesRemoveFile : public FileServicesContract {};

TEST_P(FileServicesRemoveFile, AFileGoesWhateverItsAttributes) {
  struct Case {
    const char* what;
    uint16_t bits;
    bool stored;
  } cases[] = {
      {"none", 0, false},
      {"read-only", kAttrReadOnly, false},
      {"hidden and system", kAttrHidden | kAttrSystem, true},
      {"all of them", kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive, true},
  };
  const bool storedBits = platform->KeepsStoredBits();
  for (bool walk : {false, true}) {
    for (const Case& c : cases) {
      if (c.stored && !storedBits) continue;
      SCOPED_TRACE(std::string(c.what) + (walk ? " in a walk" : ""));
      AddFileWithBits("F.TXT", c.bits, "data");
      platform->AddFile("KEEP.TXT", "keep");
      if (walk) {
        BeginWalk();
        Search(P("*.*"), kMaskFilesAndDirs);
      }
      EXPECT_EQ(RemoveFile(P("F.TXT").c_str()), 0);
      EXPECT_TRUE(StatusAbsent(P("F.TXT")));
      EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{"KEEP.TXT"}));
      if (walk) EndWalk();
      EXPECT_FALSE(platform->Exists("F.TXT"));
      EXPECT_EQ(platform->Contents("KEEP.TXT"), "keep");
      ASSERT_EQ(DeleteFile(P("KEEP.TXT").c_str()), 0);
    }
  }
  // Nothing there: an absence, and nothing else changes.
  EXPECT_NE(RemoveFile(P("NONE.TXT").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileServicesRemoveFile, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
