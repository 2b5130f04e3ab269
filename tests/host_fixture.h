// Shared fixture of the tests of the host's file services: a temporary
// directory of their own for each test, removed with all it holds.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/host/host.h"

class HostDirectoryTest : public ::testing::Test {
 protected:
  // `tag` names the directory (/tmp/synmir-TAG-XXXXXX), so a leftover tells
  // which tests it came from.
  explicit HostDirectoryTest(const char* tag) : tag_(tag) {}
  void SetUp() override {
    std::string pattern = std::string("/tmp/synmir-") + tag_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    fileServices = &walkCacheFileServices;
  }
  void TearDown() override {
    if (root.empty()) return;
    // Read-only directories, the root among them, must be writable to go.
    std::error_code ec;
    chmod(root.c_str(), 0755);
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(root, ec);
  }

  // The host path of a name under the root, and its DOS spelling on Z:.
  std::string Host(const std::string& name) const { return name.empty() ? root : root + "/" + name; }
  std::string Dos(const std::string& name) const {
    std::string text = "Z:" + Host(name);
    for (char& c : text)
      if (c == '/') c = '\\';
    return text;
  }
  // What the file at `name` holds, read behind the services' back.
  std::string Content(const std::string& name) const {
    std::string text;
    int fd = open(Host(name).c_str(), O_RDONLY);
    if (fd < 0) return "<absent>";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
    close(fd);
    return text;
  }

  std::string root;

 private:
  const char* tag_;
};
