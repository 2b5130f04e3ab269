// The cases of the file services' contract that only the host has: the
// permission bits and user attributes a copy carries, and a removal that
// takes a link or a second name alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "file_services_finish_copy.h"
#include "file_services_host_platforms.h"

namespace {

using namespace contract;

class HostFileServicesFinishCopy : public FileServicesFinishCopy {};
class HostFileServicesRemoveFile : public FileServicesContract {};

// The host's own part: the permission bits of every kind, and the user
// attributes, which travel whole.
TEST_P(HostFileServicesFinishCopy, OnTheHostModesAndUserAttributesTravel) {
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

TEST_P(HostFileServicesRemoveFile, OnTheHostOnlyTheNameGoes) {
  if (!IsHost()) GTEST_SKIP() << "links and second names are the host's";
  auto* host = static_cast<HostPlatform*>(platform.get());
  platform->AddFile("TARGET.TXT", "t");
  host->SetMode("TARGET.TXT", 0444);
  ASSERT_EQ(symlink(host->HostPath("TARGET.TXT").c_str(), host->HostPath("LINK.TXT").c_str()), 0);
  ASSERT_EQ(link(host->HostPath("TARGET.TXT").c_str(), host->HostPath("SECOND.TXT").c_str()), 0);
  for (const char* name : {"LINK.TXT", "SECOND.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RemoveFile(P(name).c_str()), 0);
    EXPECT_FALSE(platform->Exists(name));
    EXPECT_EQ(host->ModeOf("TARGET.TXT"), 0444u);
    EXPECT_EQ(platform->Contents("TARGET.TXT"), "t");
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, HostFileServicesFinishCopy, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Implementations, HostFileServicesRemoveFile, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
