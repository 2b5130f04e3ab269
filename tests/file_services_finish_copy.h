// The fixture of the FinishCopy cases: a copy made the way a run makes it.
#pragma once

#include <string>

#include "file_services_contract.h"

namespace contract {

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

}  // namespace contract
