// The contract cases on the Windows file services: the tree is laid out and
// inspected with the wide Win32 calls, apart from the services, on a drive M:
// of its own. Where M: is not there yet, it is made (as "subst" does) over a
// fresh directory; a runner that maps M: itself says so in
// SYNMIR_CONTRACT_DRIVE, and only then is an existing M: used, since the
// cases take its root to hold nothing but T.
#include <stdlib.h>

#include <string>
#include <vector>

#include "file_services_contract.h"
#include "platform/failure.h"
#include "platform/windows/windows_platform.h"

namespace contract {
namespace {

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), (int)wide.size());
  wide.resize(length > 0 ? (size_t)length - 1 : 0);
  return wide;
}

bool DriveThere() { return GetFileAttributesW(L"M:\\") != INVALID_FILE_ATTRIBUTES; }

// M: for the whole run, or an empty text when it cannot be had.
std::string PrepareDrive() {
  static std::string problem = [] {
    const char* given = getenv("SYNMIR_CONTRACT_DRIVE");
    if (given != nullptr && given[0] != '\0')
      return DriveThere() ? std::string() : std::string("SYNMIR_CONTRACT_DRIVE is set, but M: is not there");
    if (DriveThere()) return std::string("M: exists already; the cases need a drive of their own");
    wchar_t temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length == 0 || length >= MAX_PATH) return std::string("no temporary directory");
    std::wstring directory = std::wstring(temp) + L"synmir-contract-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(directory.c_str(), nullptr);
    if (!DefineDosDeviceW(0, L"M:", directory.c_str()) || !DriveThere())
      return std::string("M: could not be mapped to a directory");
    return std::string();
  }();
  return problem;
}

// Everything below `path` and `path` itself, whatever its attributes.
void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    std::vector<std::wstring> names;
    for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &found))
      if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) names.push_back(found.cFileName);
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
    for (const std::wstring& name : names) RemoveTree(path + L"\\" + name);
  }
  RemoveDirectoryW(path.c_str());
}

class WindowsPlatform : public Platform {
 public:
  void SetUp() override {
    std::string problem = PrepareDrive();
    ASSERT_EQ(problem, "");
    RemoveTree(L"M:\\T");
    ASSERT_TRUE(CreateDirectoryW(L"M:\\T", nullptr)) << GetLastError();
    fileServices = &windowsFileServices;
    failureReason = WindowsFailureReason;
  }
  void TearDown() override { RemoveTree(L"M:\\T"); }
  // A running copy's temporary file, held open, takes part in no search.
  bool HidesTemporaryFiles() const override { return true; }
  void AddFile(const std::string& name, const std::string& contents) override {
    // An existing file is cut and keeps its attributes, as on the host
    // (Windows refuses to make a hidden one anew without naming the bit).
    HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name << " " << GetLastError();
    ASSERT_TRUE(SetEndOfFile(file)) << name;
    DWORD written = 0;
    BOOL wrote = contents.empty() || WriteFile(file, contents.data(), (DWORD)contents.size(), &written, nullptr);
    CloseHandle(file);
    ASSERT_TRUE(wrote && written == contents.size()) << name;
  }
  void AddDirectory(const std::string& name) override {
    ASSERT_TRUE(CreateDirectoryW(Path(name).c_str(), nullptr)) << name << " " << GetLastError();
  }
  bool Exists(const std::string& name) override {
    return GetFileAttributesW(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string Contents(const std::string& name) override {
    HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<absent>";
    std::string text;
    char buffer[256];
    DWORD moved = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &moved, nullptr) && moved > 0) text.append(buffer, moved);
    CloseHandle(file);
    return text;
  }
  // Hidden, system and archive are the file system's own.
  bool KeepsStoredBits() override { return true; }
  bool IsHost() const override { return false; }
  // No file size limit to reach here.
  bool CanCapWrites() const override { return false; }
  void CapWrites(const std::vector<std::string>&, uint64_t) override {}
  void Uncap() override {}

  bool TellsAChangeWhileRead() const override { return true; }
  bool JudgesPathsByIdentity() const override { return true; }
  // As the directory resolves names: a case-sensitive one (which Windows
  // allows) has case.
  bool FoldsNames() const override {
    static const bool folds = [this] {
      auto* self = const_cast<WindowsPlatform*>(this);
      self->AddFile("case-probe", "");
      bool found = GetFileAttributesW(Path("CASE-PROBE").c_str()) != INVALID_FILE_ATTRIBUTES;
      DeleteFileW(Path("case-probe").c_str());
      return found;
    }();
    return folds;
  }
  bool RemovesEntriesByName() const override { return false; }
  // What Wine makes of the bits on a Linux file system: hidden and system
  // are kept, but every file shows the archive bit, a directory loses
  // read-only and a name with a leading dot is hidden. Real Windows does
  // none of this; each is probed once.
  bool KeepsArchiveBit() override {
    static const bool kept = Probe("archive-probe", false, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_ARCHIVE) == 0;
    return kept;
  }
  bool KeepsReadOnlyDirectories() override {
    static const bool kept = Probe("readonly-probe", true, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY) != 0;
    return kept;
  }
  bool HidesDotNames() const override {
    static const bool hidden =
        const_cast<WindowsPlatform*>(this)->Probe(".dot-probe", false, FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN) != 0;
    return hidden;
  }

 private:
  // The bits of `look` that a new file or directory shows once `set`.
  DWORD Probe(const char* name, bool directory, DWORD set, DWORD look) {
    std::wstring path = Path(name);
    if (directory)
      CreateDirectoryW(path.c_str(), nullptr);
    else
      AddFile(name, "");
    SetFileAttributesW(path.c_str(), set);
    DWORD shown = GetFileAttributesW(path.c_str());
    RemoveTree(path);
    return shown == INVALID_FILE_ATTRIBUTES ? 0 : shown & look;
  }
  static std::wstring Path(const std::string& name) { return Wide(name.empty() ? "M:\\T" : "M:\\T\\" + name); }
};

}  // namespace

const std::vector<Implementation> kImplementations = {
    {"Windows", [] { return std::unique_ptr<Platform>(new WindowsPlatform); }},
};

}  // namespace contract
