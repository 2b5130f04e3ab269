#include "e2e/folding_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace e2e {
namespace {

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Runs a program to its end with its output dropped; its exit status, or -1.
int RunQuietly(const std::vector<std::string>& words) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

FoldingMount::FoldingMount() {
  backing_ = root_ / "backing";
  point_ = root_ / "mnt";
  MakeDir(backing_);
  MakeDir(point_);
  const std::string script = std::string(SYNMIR_SOURCE_DIR) + "/tests/e2e/folding_fs.py";
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    reason_ = "/dev/fuse cannot be opened by this user";
    return;
  }
  const std::string python = "/usr/bin/python3";
  if (!Executable(python)) {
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
    execl(python.c_str(), python.c_str(), script.c_str(), backing_.c_str(), point_.c_str(), (char*)nullptr);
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

FoldingMount::~FoldingMount() {
  if (mounted_) {
    bool done = false;
    for (const char* tool : {"/usr/bin/fusermount", "/usr/bin/fusermount3", "/bin/fusermount"})
      if (!done && Executable(tool)) done = RunQuietly({tool, "-u", point_}) == 0;
    if (!done) umount2(point_.c_str(), MNT_DETACH);
  }
  if (child_ > 0) {
    if (!mounted_) kill(child_, SIGTERM);
    int status;
    waitpid(child_, &status, 0);
  }
}

}  // namespace e2e
