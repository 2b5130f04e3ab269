// What the contract tests of the file services share: each implementation
// behind `fileServices` (the fake, the host's bare services, the host through
// its failure-reason wrapper) with a way to lay out and inspect its tree
// apart from the services, and the helpers of the cases.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "fake/fake_platform.h"
#include "platform/files.h"
#include "platform/host/host.h"

namespace contract {

using Names = std::vector<std::string>;

inline constexpr char kTop[] = "M:\\T";

inline std::string P(const std::string& name) { return name.empty() ? kTop : std::string(kTop) + "\\" + name; }

// Lays out a tree for one implementation and inspects it without going
// through the services under test.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual void SetUp() = 0;
  virtual void TearDown() = 0;
  // `name` below T, "\" separated.
  virtual void AddFile(const std::string& name, const std::string& contents) = 0;
  virtual void AddDirectory(const std::string& name) = 0;
  virtual bool Exists(const std::string& name) = 0;
  virtual std::string Contents(const std::string& name) = 0;
  // Hidden, system and archive can be set on any name (the host needs user
  // extended attributes for them).
  virtual bool KeepsStoredBits() = 0;
  virtual bool IsHost() const = 0;
  // Until Uncap, a file written from empty takes `bytes` bytes and then
  // writes come short: the fake's disk fills (the tree holding only the
  // files named in `files`), the host reaches its file size limit.
  virtual void CapWrites(const std::vector<std::string>& files, uint64_t bytes) = 0;
  virtual void Uncap() = 0;
};

class FakePlatform : public Platform {
 public:
  void SetUp() override {
    fake::Install();
    fake::AddDrive('M');
    fake::AddDirectory(kTop);
  }
  // Every case closes what it opens, so the services must have released all.
  void TearDown() override {
    EXPECT_EQ(fake::OpenSearches(), 0);
    EXPECT_EQ(fake::OpenHandles(), 0);
    EXPECT_EQ(fake::OpenWalks(), 0);
  }
  void AddFile(const std::string& name, const std::string& contents) override {
    fake::AddFile(P(name), contents, {}, 0);
  }
  void AddDirectory(const std::string& name) override { fake::AddDirectory(P(name)); }
  bool Exists(const std::string& name) override { return fake::Exists(P(name)); }
  std::string Contents(const std::string& name) override {
    return fake::Exists(P(name)) ? fake::Contents(P(name)) : "<absent>";
  }
  bool KeepsStoredBits() override { return true; }
  bool IsHost() const override { return false; }
  void CapWrites(const std::vector<std::string>& files, uint64_t bytes) override {
    uint64_t used = 0;
    for (const std::string& name : files) used += fake::Contents(P(name)).size();
    fake::SetDiskCapacity('M', used + bytes);
  }
  void Uncap() override { fake::SetDiskCapacity('M', UINT64_MAX); }
};

class HostPlatform : public Platform {
 public:
  explicit HostPlatform(const FileServices* services) : services_(services) {}
  void SetUp() override {
    std::string pattern = "/tmp/synmir-contract-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(mkdir((root_ + "/T").c_str(), 0755), 0);
    ASSERT_TRUE(MapDrive('M', root_.c_str()));
    fileServices = services_;
  }
  void TearDown() override {
    Uncap();
    MapDrive('M', nullptr);
    if (root_.empty()) return;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  void AddFile(const std::string& name, const std::string& contents) override {
    int fd = open(Host(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(write(fd, contents.data(), contents.size()), (ssize_t)contents.size());
    close(fd);
  }
  void AddDirectory(const std::string& name) override {
    ASSERT_EQ(mkdir(Host(name).c_str(), 0755), 0) << name;
  }
  bool Exists(const std::string& name) override {
    struct stat info;
    return lstat(Host(name).c_str(), &info) == 0;
  }
  std::string Contents(const std::string& name) override {
    int fd = open(Host(name).c_str(), O_RDONLY);
    if (fd < 0) return "<absent>";
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    close(fd);
    return text;
  }
  bool KeepsStoredBits() override {
    AddFile("xattr-probe", "");
    FileAttributes attributes = {};
    bool kept = SetAttributeBits(P("xattr-probe").c_str(), kAttrSystem) == 0 &&
                GetAttributes(P("xattr-probe").c_str(), &attributes) == 0 &&
                attributes.bits == kAttrSystem;
    unlink(Host("xattr-probe").c_str());
    return kept;
  }
  bool IsHost() const override { return true; }
  void CapWrites(const std::vector<std::string>&, uint64_t bytes) override {
    // Past the limit a write moves what fits, then fails, instead of the
    // signal.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = saved_;
    capped.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    capped_ = true;
  }
  void Uncap() override {
    if (!capped_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, SIG_DFL);
    capped_ = false;
  }
  // The permission bits, apart from the services.
  void SetMode(const std::string& name, mode_t mode) { ASSERT_EQ(chmod(Host(name).c_str(), mode), 0) << name; }
  mode_t ModeOf(const std::string& name) {
    struct stat info;
    return lstat(Host(name).c_str(), &info) == 0 ? info.st_mode & 07777 : (mode_t)-1;
  }
  // Where a name lies on the host, for what only the host keeps.
  std::string HostPath(const std::string& name) const { return Host(name); }

 private:
  std::string Host(const std::string& name) const {
    std::string path = root_ + "/T/" + name;
    for (char& c : path)
      if (c == '\\') c = '/';
    return path;
  }
  const FileServices* services_;
  std::string root_;
  struct rlimit saved_ = {};
  bool capped_ = false;
};

struct Implementation {
  const char* name;
  std::unique_ptr<Platform> (*make)();
};

inline void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

inline const Implementation kImplementations[] = {
    {"Fake", [] { return std::unique_ptr<Platform>(new FakePlatform); }},
    {"Host", [] { return std::unique_ptr<Platform>(new HostPlatform(&hostFileServices)); }},
    {"HostReporting",
     [] { return std::unique_ptr<Platform>(new HostPlatform(&hostReportingFileServices)); }},
};

class FileServicesContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    platform = GetParam().make();
    platform->SetUp();
  }
  void TearDown() override { platform->TearDown(); }

  bool IsHost() const { return platform->IsHost(); }
  void RequireStoredBits() {
    if (!platform->KeepsStoredBits()) GTEST_SKIP() << "no user extended attributes here";
  }
  // A file with exactly these DOS bits, whatever the implementation gives a
  // new file.
  void AddFileWithBits(const std::string& name, uint16_t bits, const std::string& contents = "") {
    platform->AddFile(name, contents);
    ASSERT_EQ(SetAttributeBits(P(name).c_str(), bits), 0) << name;
  }

  // Every entry a search returns as "name XX" (attribute byte in hex), and
  // the result that ended it.
  static Names Search(const std::string& pattern, uint16_t mask, int* last = nullptr,
                      bool withBits = true) {
    Names found;
    FindRecord record;
    memset(&record, 0xA5, sizeof record);  // the services must not trust it
    int result = FindFirst(pattern.c_str(), mask, &record);
    for (; result == 0; result = FindNext(&record)) {
      char bits[8];
      snprintf(bits, sizeof bits, " %02X", record.attrib);
      found.push_back(record.name + (withBits ? std::string(bits) : std::string()));
      // The tree holds no links and no name that a path cannot carry.
      EXPECT_EQ(record.isLink, 0) << record.name;
      EXPECT_EQ(record.unaddressable, 0) << record.name;
    }
    EXPECT_EQ(record.state, nullptr) << pattern;
    if (last != nullptr) *last = result;
    return found;
  }
  static Names SearchNames(const std::string& pattern, uint16_t mask) {
    return Search(pattern, mask, nullptr, false);
  }
  static bool StatusAbsent(const std::string& path) {
    FileStatus status;
    int result = ReadStatus(path.c_str(), &status);
    EXPECT_TRUE(result == 0 || IsAbsence(result)) << path << " gave " << result;
    return IsAbsence(result);
  }

  std::unique_ptr<Platform> platform;
};

}  // namespace contract
