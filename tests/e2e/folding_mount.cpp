#include "e2e/folding_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace e2e {

std::string FuseUnmountTool() {
  std::string tool = FindTool("fusermount3");
  return tool.empty() ? FindTool("fusermount") : tool;
}

void UnmountFuse(const std::string& point) {
  for (const char* name : {"fusermount3", "fusermount"}) {
    const std::string tool = FindTool(name);
    if (!tool.empty() && RunQuietly({tool, "-u", point}) == 0) return;
  }
  umount2(point.c_str(), MNT_DETACH);
}

ScriptMount::ScriptMount(const char* name, const std::vector<std::string>& options) {
  backing_ = root_ / "backing";
  point_ = root_ / "mnt";
  MakeDir(backing_);
  MakeDir(point_);
  const std::string script = std::string(SYNMIR_SOURCE_DIR) + "/tests/e2e/" + name;
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "/dev/fuse cannot be opened by this user";
    return;
  }
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) {
    reason_ = "no /usr/bin/python3 (the fixture needs python3-fusepy)";
    return;
  }
  if (RunQuietly({python, "-c", "import fusepy"}) != 0 && RunQuietly({python, "-c", "import fuse"}) != 0) {
    reason_ = "python3-fusepy is not installed";
    return;
  }
  const std::string log = root_ / "fuse.log";
  child_ = fork();
  if (child_ == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (chdir(root_.path().c_str()) != 0) _exit(127);
    std::vector<const char*> argv = {python.c_str(), script.c_str()};
    for (const std::string& option : options) argv.push_back(option.c_str());
    argv.insert(argv.end(), {backing_.c_str(), point_.c_str(), nullptr});
    execv(python.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  if (child_ < 0) {
    reason_ = "fork failed";
    return;
  }
  // Mounted once the mount point lies on a device of its own.
  struct stat parent;
  stat(root_.path().c_str(), &parent);
  for (int attempt = 0; attempt < 400; ++attempt) {
    struct stat info;
    if (stat(point_.c_str(), &info) == 0 && info.st_dev != parent.st_dev) {
      mounted_ = true;
      return;
    }
    int status;
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      reason_ = "the FUSE mount could not be made: " + ReadFile(log);
      return;
    }
    usleep(50 * 1000);
  }
  reason_ = "the FUSE mount did not appear";
}

ScriptMount::~ScriptMount() {
  if (mounted_) UnmountFuse(point_);
  if (child_ > 0) {
    if (!mounted_) kill(child_, SIGTERM);
    int status;
    waitpid(child_, &status, 0);
  }
}

constexpr long kFuseMagic = 0x65735546;

FatImageMount::FatImageMount(const std::string& point) : point_(point) {
  MakeDir(point_);
  const std::string fusefat = FindTool("fusefat"), mkfs = FindTool("mkfs.vfat");
  if (fusefat.empty() || mkfs.empty() || FuseUnmountTool().empty()) {
    reason_ = "needs fusefat, mkfs.vfat (dosfstools) and fusermount";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "/dev/fuse cannot be opened by this user";
    return;
  }
  const std::string image = image_ / "fat.img";
  WriteFile(image, "");
  if (truncate(image.c_str(), 8 << 20) != 0 || RunQuietly({mkfs, image}) != 0) {
    reason_ = "mkfs.vfat could not make an image";
    return;
  }
  if (RunQuietly({fusefat, "-o", "rw+", image, point_}) != 0) {
    reason_ = "fusefat could not mount the image (not permitted here?)";
    return;
  }
  struct statfs info;
  mounted_ = statfs(point_.c_str(), &info) == 0 && info.f_type == kFuseMagic;
  if (!mounted_) {
    UnmountFuse(point_);
    reason_ = "the image did not mount through FUSE";
  }
}

FatImageMount::~FatImageMount() {
  if (mounted_) UnmountFuse(point_);
}

}  // namespace e2e
