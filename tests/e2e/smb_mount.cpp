#include "e2e/smb_mount.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

#include "e2e/folding_mount.h"

namespace e2e {
namespace {

void Pause(long milliseconds) {
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

// Writes a configuration file that smbnetfs reads: it passes over any that
// others could read.
void WritePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

}  // namespace

SmbMount::SmbMount() {
  reason_ = Mount();
  mounted_ = reason_.empty();
}

std::string SmbMount::Mount() {
  const std::string smbnetfs = FindProgram("smbnetfs");
  if (smbnetfs.empty()) return "smbnetfs is not installed";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse cannot be opened by this user";
  if (geteuid() != 0 && FuseUnmountTool().empty()) return "no fusermount to mount FUSE as this user";
  const std::string why = server_.Start();
  if (!why.empty()) return "no Samba server: " + why;

  const std::string home = root_ / "home";
  point_ = root_ / "mnt";
  MakeDir(home + "/.smb");
  MakeDir(point_);
  chmod((home + "/.smb").c_str(), 0700);
  // libsmbclient's own settings, so that the host's smb.conf plays no part.
  WritePrivate(home + "/.smb/smb.conf", "[global]\n  client min protocol = SMB2\n");
  // No browsing of the network (there is none); no names hidden from stat
  // (by default .git, HEAD, .directory and Desktop.ini are, for file managers).
  WritePrivate(home + "/.smb/smbnetfs.conf",
               "smb_query_browsers \"false\"\n"
               "stat_workaround_enable_default_entries \"false\"\n");
  // libsmbclient reaches a port of its own only through the path.
  share_ = point_ + "/127.0.0.1:" + std::to_string(server_.Port()) + "/" + server_.ShareName();
  const std::string log = root_ / "smbnetfs.log";
  if (RunLogged({smbnetfs, point_, "-f", "-o", "local_charset=UTF-8"}, log, &pid_,
                {"HOME=" + home, "LANG=C.UTF-8"}) != 0) {
    pid_ = -1;
    return "smbnetfs cannot be started";
  }

  // Mounted once the share answers from a device other than its parent's.
  struct stat parent;
  if (stat(root_.path().c_str(), &parent) != 0) return "the mount point's parent is gone";
  std::string failure = "the share did not appear in the mount";
  for (int attempt = 0; attempt < 200; ++attempt) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return "smbnetfs could not mount: " + ReadFile(log);
    }
    struct stat info;
    if (stat(share_.c_str(), &info) == 0 && info.st_dev != parent.st_dev && S_ISDIR(info.st_mode)) {
      // A file written through the mount reaches the server's directory.
      const std::string probe = "mount-probe";
      WriteFile(*this / probe, "probe");
      const bool reached = ReadFile(Backing(probe)) == "probe";
      unlink((*this / probe).c_str());
      if (reached) return "";
      failure = "a file written through the mount does not reach the share";
    }
    Pause(100);
  }
  return failure + ": " + ReadFile(log);
}

void SmbMount::Unmount() {
  if (pid_ <= 0) return;
  // smbnetfs keeps one helper process per server it talks to: as it goes,
  // they become ours, to end and reap.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  UnmountFuse(point_);
  int status;
  bool ended = false;
  for (int wait = 0; wait < 100 && !ended; ++wait) {
    ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) Pause(50);
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    UnmountFuse(point_);
  }
  kill(-pid_, SIGKILL);
  while (waitpid(-pid_, &status, 0) > 0) {
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  pid_ = -1;
}

SmbMount::~SmbMount() {
  Unmount();
  server_.Stop();
}

}  // namespace e2e
