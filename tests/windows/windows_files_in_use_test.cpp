// Files in use on Windows: held open by another handle that shares nothing,
// a file cannot be opened, made anew or replaced. Each refusal comes at once
// with the system's reason, and what was there stays.
#include <gtest/gtest.h>

#include <string>

#include "file_services_contract.h"
#include "platform/failure.h"
#include "platform/windows/windows_platform.h"

namespace {

using namespace contract;

class WindowsFilesInUse : public FileServicesContract {
 protected:
  // The file, held without sharing until Release.
  void Hold(const std::string& name) {
    std::wstring wide(L"M:\\T\\");
    for (char c : name) wide += (wchar_t)c;
    held_ = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held_, INVALID_HANDLE_VALUE) << name;
  }
  void Release() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
  }
  void TearDown() override {
    Release();
    FileServicesContract::TearDown();
  }
  static std::string Reason() {
    const char* reason = FailureReason();
    return reason != nullptr ? reason : "";
  }

 private:
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

TEST_P(WindowsFilesInUse, RefusedAtOnceWithTheSystemsReason) {
  platform->AddFile("held.txt", "in use");
  Hold("held.txt");
  struct Case {
    const char* what;
    bool refused;
  } cases[] = {
      {"open", OpenFile(P("held.txt").c_str()) == kNoHandle},
      {"create", CreateFile(P("held.txt").c_str()) == kNoHandle},
      {"delete", DeleteFile(P("held.txt").c_str()) != 0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.refused) << c.what;
  }
  EXPECT_NE(Reason(), "");

  // A copy's temporary file does not take the place of a target in use.
  char temp[kTempPathCapacity];
  FileHandle handle = CreateTempFile(P("held.txt").c_str(), kNoHandle, temp, sizeof temp);
  ASSERT_NE(handle, kNoHandle);
  size_t moved = 0;
  ASSERT_EQ(WriteFile(handle, "new", 3, &moved), 0);
  CloseFile(handle);
  EXPECT_NE(ReplaceFile(temp, P("held.txt").c_str()), 0);
  EXPECT_NE(Reason(), "");
  Release();
  EXPECT_EQ(platform->Contents("held.txt"), "in use");
  // Once it is free, the same temporary file takes its place.
  EXPECT_EQ(ReplaceFile(temp, P("held.txt").c_str()), 0);
  EXPECT_EQ(platform->Contents("held.txt"), "new");
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{"held.txt"}));
}

// A name such as a copy gives its temporary file is left out of searches
// only while a copy holds it: one that nothing holds is anyone's file.
TEST_P(WindowsFilesInUse, ATemporaryNameIsLeftOutOnlyWhileACopyHoldsIt) {
  const std::string name = ".~synmir-0123456789abcdef.tmp";
  platform->AddFile(name, "someone's");
  platform->AddFile("other.txt", "x");
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{name, "other.txt"}));
  Hold(name);
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{"other.txt"}));
  Release();
  EXPECT_EQ(SearchNames(P("*.*"), kMaskAllFiles), (Names{name, "other.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Implementations, WindowsFilesInUse, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
