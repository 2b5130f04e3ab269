// The contract of FinishCopy on every implementation: the end of a copy into
// a temporary file closes both handles and gives the file the source's
// attributes, inside a walk and outside one, before it takes the target's
// place. On the host also the permission bits and the user attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "file_services_host_platforms.h"

namespace {

using namespace contract;

class FileServicesFinishCopy : public FileServicesContract {
 protected:
  // Copies `source` to `target` the way a run does; the result of FinishCopy.
  static int Copy(const std::string& source, const std::string& target, bool walk) {
    if (walk) {
      BeginWalk();
      // Both directories listed, as a walk's pass has them.
      Search(P("*.*"), kMaskFilesAndDirs);
    }
    FileHandle from = OpenFile(P(source).c_str());
    EXPECT_NE(from, kNoHandle);
    char temp[kTempPathCapacity];
    FileHandle to = CreateTempFile(P(target).c_str(), from, temp, sizeof temp);
    EXPECT_NE(to, kNoHandle);
    char buffer[64];
    EXPECT_EQ(CopyData(from, to, buffer, sizeof buffer, false, 0), 0);
    FileStamp stamp;
    EXPECT_EQ(GetFileStamp(from, &stamp), 0);
    EXPECT_EQ(SetFileStamp(to, &stamp), 0);
    int result = FinishCopy(from, P(source).c_str(), to, temp);
    EXPECT_EQ(ReplaceFile(temp, P(target).c_str()), 0);
    if (walk) EndWalk();
    return result;
  }
  static uint16_t Bits(const std::string& name) {
    FileAttributes attributes = {};
    EXPECT_EQ(GetAttributes(P(name).c_str(), &attributes), 0) << name;
    return attributes.bits;
  }
};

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
      EXPECT_EQ(Bits("DST.TXT"), c.bits);
      // The source keeps its own.
      EXPECT_EQ(Bits("SRC.TXT"), c.bits);
      ASSERT_EQ(SetAttributeBits(P("DST.TXT").c_str(), 0), 0);
      ASSERT_EQ(SetAttributeBits(P("SRC.TXT").c_str(), 0), 0);
      ASSERT_EQ(DeleteFile(P("DST.TXT").c_str()), 0);
      ASSERT_EQ(DeleteFile(P("SRC.TXT").c_str()), 0);
    }
  }
}

// The host's own part: the permission bits of every kind, and the user
// attributes, which travel whole.
TEST_P(FileServicesFinishCopy, OnTheHostModesAndUserAttributesTravel) {
  if (!IsHost()) GTEST_SKIP() << "permission bits and extended attributes are the host's";
  auto* host = static_cast<HostPlatform*>(platform.get());
  struct Case {
    mode_t mode;
    const char* attribute;  // a user attribute on the source, or none
  } cases[] = {
      {0644, nullptr}, {0640, nullptr}, {0604, nullptr}, {0444, nullptr},
      {0600, "user.note"}, {0400, "user.note"},
  };
  for (bool walk : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.mode) + (c.attribute ? " with an attribute" : "") +
                   (walk ? " in a walk" : ""));
      platform->AddFile("SRC.TXT", "data");
      const std::string source = host->HostPath("SRC.TXT");
      bool attributed = c.attribute != nullptr && setxattr(source.c_str(), c.attribute, "v", 1, 0) == 0;
      if (c.attribute != nullptr && !attributed) continue;  // no user attributes here
      ASSERT_EQ(chmod(source.c_str(), c.mode), 0);
      EXPECT_EQ(Copy("SRC.TXT", "DST.TXT", walk), 0);
      const std::string target = host->HostPath("DST.TXT");
      struct stat info;
      ASSERT_EQ(stat(target.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, c.mode);
      char value[8];
      EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof value), attributed ? 1 : -1);
      chmod(source.c_str(), 0644);
      chmod(target.c_str(), 0644);
      unlink(source.c_str());
      unlink(target.c_str());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, FileServicesFinishCopy, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
