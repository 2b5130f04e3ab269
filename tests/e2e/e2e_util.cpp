#include "e2e/e2e_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

const char kBanner[] = "\nSynmir v1.3. Copyright (c) the Synmir authors, MIT licence.\n";

namespace {

void DrainPipes(int outFd, int errFd, std::string* out, std::string* err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? out : err)->append(buffer, (size_t)n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// Runs `prefix`, the program, then `arguments`: the prefix names a program
// that runs the rest, or is empty.
RunResult Run(const std::vector<std::string>& prefix, const std::vector<std::string>& arguments,
              const std::string& cwd, const std::map<std::string, std::string>& environment,
              long maxFileBytes) {
  std::vector<std::string> args = prefix;
  args.push_back(SYNMIR_BINARY);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::map<std::string, std::string> envMap;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) envMap[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [k, v] : environment) envMap[k] = v;
  std::vector<std::string> envStrings;
  for (auto& [k, v] : envMap) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (maxFileBytes > 0) {
      signal(SIGXFSZ, SIG_IGN);  // so the write fails instead of killing the program
      struct rlimit limit = {(rlim_t)maxFileBytes, (rlim_t)maxFileBytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  DrainPipes(outPipe[0], errPipe[0], &result.out, &result.err);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

RunResult RunSynmir(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::map<std::string, std::string>& environment) {
  return Run({}, arguments, cwd, environment, 0);
}

std::string WhyNoUnprivilegedRun() {
  if (geteuid() == 0 && access(kSetpriv, X_OK) != 0)
    return "running as root without setpriv: cannot drop to an unprivileged user";
  return std::string();
}

bool RunUnprivileged(const std::vector<std::string>& arguments, const std::string& cwd, RunResult* result,
                     const std::map<std::string, std::string>& environment) {
  if (!WhyNoUnprivilegedRun().empty()) return false;
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    const std::string user = std::to_string(kNobody);
    prefix = {kSetpriv, "--reuid=" + user, "--regid=" + user, "--clear-groups", "--"};
  }
  *result = Run(prefix, arguments, cwd, environment, 0);
  return result->exitCode != 126 && result->exitCode != 127;
}

RunResult RunSynmirWithFileLimit(const std::vector<std::string>& arguments, const std::string& cwd,
                                 long maxFileBytes) {
  return Run({}, arguments, cwd, {}, maxFileBytes);
}

std::string FindTool(const char* name) {
  for (const char* directory : {"/usr/bin/", "/usr/sbin/", "/sbin/", "/bin/"}) {
    std::string path = std::string(directory) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

int RunQuietly(const std::vector<std::string>& words) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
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

TempDir::TempDir() {
  char pattern[] = "/tmp/synmir-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Read-only directories inside must become writable again to go.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ec);
}

void HandOver(const TempDir& dir, const std::map<std::string, mode_t>& modes) {
  chmod(dir.path().c_str(), 0777);
  if (geteuid() == 0) {
    lchown(dir.path().c_str(), kNobody, kNobody);
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      lchown(entry.path().c_str(), kNobody, kNobody);
  }
  for (auto& [path, mode] : modes) chmod((dir / path).c_str(), mode);
}

std::vector<std::string> TempLeftovers(const std::string& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename().string().rfind(".~synmir-", 0) == 0) found.push_back(it->path());
  return found;
}

void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }

void WriteFile(const std::string& path, const std::string& contents, time_t mtime) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
  }
  SetMtime(path, mtime);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void SetMtime(const std::string& path, time_t mtime) {
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void SetMtimeNs(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

long long MtimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

time_t Mtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

mode_t Mode(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool SetImmutable(const std::string& path, bool immutable) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

std::string Listing(const std::string& root, bool withModes) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    std::string line;
    struct stat st;
    lstat(it->path().c_str(), &st);
    char mode[16] = "";
    if (withModes) snprintf(mode, sizeof mode, " %04o", (unsigned)(st.st_mode & 07777));
    if (S_ISLNK(st.st_mode)) {
      line = "l " + rel + " -> " + std::filesystem::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      line = "d " + rel + "/" + mode;
    } else {
      std::string contents = ReadFile(it->path()).substr(0, 40);
      line = "f " + rel + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtime) + mode +
             " " + contents;
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (auto& l : lines) text += l + "\n";
  return text;
}

namespace {
std::string PadRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}
std::string PadLeft(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
}  // namespace

std::string ReportLine(const std::string& left, const std::string& mark, const std::string& right) {
  return "\n    " + PadRight(left, 32) + mark + PadLeft(right, 32);
}

std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream stream(command);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::string DosPath(const std::string& hostPath) {
  std::string path = "Z:" + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string TreeCountLine(long count, const std::string& path) {
  return "\n" + PadRight(std::to_string(count), 3) + " " + PadRight(path, 32) + "  < %    ";
}

std::string CountLine(long count, const std::string& left, const std::string& mark,
                      const std::string& right) {
  return "\n" + PadRight(std::to_string(count), 3) + " " + PadRight(left, 32) + mark + PadLeft(right, 32);
}

uint64_t Fingerprint(const std::string& data) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string UserAttributes(const std::string& path) {
  char names[4096];
  const ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  std::vector<std::string> found;
  for (ssize_t at = 0; length > 0 && at < length; at += (ssize_t)std::strlen(names + at) + 1) {
    const std::string name = names + at;
    if (name.rfind("user.", 0) != 0) continue;
    char value[1024];
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    found.push_back(name + "=" + (size < 0 ? std::string("?") : std::string(value, (size_t)size)));
  }
  std::sort(found.begin(), found.end());
  std::string text;
  for (const std::string& entry : found) text += " " + entry;
  return text;
}


// One line per entry under `root`, sorted: kind, name, mode, owner, and for
// a file its size, fingerprint and exact modification time; a link's target.
// Directories' times are left out: adding a name sets them to the clock.
std::string TreeSnapshot(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char line[256];
    const std::string name = path.substr(root.size() + 1);
    if (S_ISLNK(st.st_mode)) {
      lines.push_back("l " + name + " -> " + std::filesystem::read_symlink(path).string());
      continue;
    }
    std::snprintf(line, sizeof line, " %04o %u:%u", (unsigned)(st.st_mode & 07777), (unsigned)st.st_uid,
                  (unsigned)st.st_gid);
    std::string text = (S_ISDIR(st.st_mode) ? "d " : "f ") + name + line;
    if (S_ISREG(st.st_mode)) {
      // A file this user may not read is told by its size and time alone.
      const std::string data = access(path.c_str(), R_OK) == 0 ? ReadFile(path) : std::string();
      std::snprintf(line, sizeof line, " %lld %016llx %lld.%09ld", (long long)st.st_size,
                    (unsigned long long)Fingerprint(data), (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
      text += line;
    }
    lines.push_back(text + UserAttributes(path));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}


}  // namespace e2e
