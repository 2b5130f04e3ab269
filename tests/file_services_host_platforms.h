// The Platforms of the contract tests on this system: the fake in-memory
// platform, and the host's services over a temporary directory mapped as M:.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "fake/fake_platform.h"
#include "file_services_contract.h"
#include "platform/host/host.h"

namespace contract {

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
  bool HidesDotNames() const override { return true; }
  bool FindsDotsAsEntries() const override { return true; }
  bool DeletesReadOnlyFiles() const override { return true; }
  bool TellsAChangeWhileRead() const override { return true; }
  bool HidesTemporaryFiles() const override { return true; }
  bool HoldsWhatASpellingPasses() const override { return true; }
  bool JudgesPathsByIdentity() const override { return true; }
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
  bool KeepsModes() const override { return true; }
  void SetMode(const std::string& name, unsigned mode) override {
    ASSERT_EQ(chmod(Host(name).c_str(), (mode_t)mode), 0) << name;
  }
  unsigned ModeOf(const std::string& name) override {
    struct stat info;
    return lstat(Host(name).c_str(), &info) == 0 ? info.st_mode & 07777 : (unsigned)-1;
  }
  unsigned MaskModes(unsigned mask) override { return umask((mode_t)mask); }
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

}  // namespace contract
