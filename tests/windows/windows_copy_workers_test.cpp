// Copies on the Windows workers: a started copy makes what the copy at once
// makes (data, stamp, attributes, read-only among them), and one that meets
// anything but the plain case, or a stop request, is left undone with
// nothing of it on the disk and the target's name as it was.
#include <gtest/gtest.h>

#include <string>

#include "file_services_contract.h"
#include "platform/system.h"
#include "platform/windows/windows_files.h"

namespace {

using namespace contract;

class WindowsCopyWorkers : public FileServicesContract {
 protected:
  void SetUp() override {
    // Read once, at the first copy: workers for every case of the run.
    SetEnvironmentVariableA("SYNMIR_JOBS", "4");
    FileServicesContract::SetUp();
    if (winfs::CopyJobs() <= 1) GTEST_SKIP() << "SYNMIR_JOBS was read as 1 before this test";
  }
  static std::wstring Wide(const std::string& name) {
    std::wstring wide;
    for (char c : P(name)) wide += (wchar_t)c;
    return wide;
  }
  static FILETIME LastWrite(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
  }
  // Everything in the tree but the given names: a copy's temporary file.
  Names Others(const Names& known) {
    Names left;
    for (const std::string& name : SearchNames(P("*.*"), kMaskEverything)) {
      bool listed = name == "." || name == "..";
      for (const std::string& k : known) listed = listed || name == k;
      if (!listed) left.push_back(name);
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Wide(".~synmir-*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      left.push_back("a temporary file");
      FindClose(search);
    }
    return left;
  }
};

TEST_P(WindowsCopyWorkers, AStartedCopyMakesWhatTheCopyAtOnceMakes) {
  struct Case {
    const char* name;
    std::string contents;
    DWORD bits;
  };
  const Case cases[] = {
      {"empty.txt", "", FILE_ATTRIBUTE_ARCHIVE},
      {"small.txt", "small", FILE_ATTRIBUTE_ARCHIVE},
      {"large.bin", std::string(200000, 'x') + "end", FILE_ATTRIBUTE_ARCHIVE},
      {"readonly.txt", "kept", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
  };
  platform->AddDirectory("to");
  Names sources;
  for (const Case& c : cases) {
    platform->AddFile(c.name, c.contents);
    ASSERT_TRUE(SetFileAttributesW(Wide(c.name).c_str(), c.bits)) << c.name;
    sources.push_back(c.name);
  }
  int tickets[sizeof cases / sizeof cases[0]];
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    tickets[i] = StartCopy(P(cases[i].name).c_str(), P(std::string("to\\") + cases[i].name).c_str(),
                           cases[i].contents.size());
    ASSERT_GE(tickets[i], 0) << cases[i].name;
  }
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    const std::string target = std::string("to\\") + c.name;
    EXPECT_EQ(EndCopy(tickets[i]), 1) << c.name;
    EXPECT_EQ(platform->Contents(target), c.contents) << c.name;
    const FILETIME from = LastWrite(c.name), to = LastWrite(target);
    EXPECT_EQ(CompareFileTime(&from, &to), 0) << c.name;
    EXPECT_EQ(GetFileAttributesW(Wide(target).c_str()) & FILE_ATTRIBUTE_READONLY, c.bits & FILE_ATTRIBUTE_READONLY)
        << c.name;
    SetFileAttributesW(Wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(Wide(c.name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  Names names = sources;
  names.push_back("to");
  EXPECT_EQ(Others(names), Names{});
}

TEST_P(WindowsCopyWorkers, ACopyOutOfThePlainCaseIsLeftUndoneWithNothingOnTheDisk) {
  struct Case {
    const char* what;
    bool sourceThere;
    bool heldWithoutSharing;
    bool targetMadeMeanwhile;
    bool stopAsked;
  };
  const Case cases[] = {
      {"a source gone", false, false, false, false},
      {"a source held without sharing", true, true, false, false},
      {"a target made meanwhile", true, false, true, false},
      {"a stop request", true, false, false, true},
  };
  SystemServices stopping = {};
  stopping.stopRequested = [] { return 1; };
  const SystemServices* installed = systemServices;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sourceThere) platform->AddFile("from.txt", "new");
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.heldWithoutSharing) {
      held = CreateFileW(Wide("from.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    if (c.targetMadeMeanwhile) platform->AddFile("to.txt", "someone's");
    // Asked before the start, so that no worker can have begun the copy.
    if (c.stopAsked) systemServices = &stopping;
    const int ticket = StartCopy(P("from.txt").c_str(), P("to.txt").c_str(), 3);
    ASSERT_GE(ticket, 0);
    EXPECT_EQ(EndCopy(ticket), 0);
    systemServices = installed;
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    EXPECT_EQ(platform->Contents("to.txt"), c.targetMadeMeanwhile ? "someone's" : "<absent>");
    Names names = {"from.txt", "to.txt"};
    EXPECT_EQ(Others(names), Names{});
    DeleteFileW(Wide("from.txt").c_str());
    DeleteFileW(Wide("to.txt").c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, WindowsCopyWorkers, ::testing::ValuesIn(kImplementations),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
