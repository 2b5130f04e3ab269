#include "e2e/samba_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

// A port on 127.0.0.1 that nothing listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons((uint16_t)port);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  std::vector<std::string> directories = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
  if (const char* path = getenv("PATH")) {
    std::stringstream list(path);
    for (std::string directory; std::getline(list, directory, ':');)
      if (!directory.empty()) directories.push_back(directory);
  }
  for (const std::string& directory : directories) {
    std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

int RunLogged(const std::vector<std::string>& words, const std::string& log, pid_t* started,
              const std::vector<std::string>& environment) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    const std::string name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const std::string& given : environment) replaced = replaced || given.rfind(name, 0) == 0;
    if (!replaced) variables.push_back(inherited);
  }
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (started != nullptr) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, copy[0].c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  if (started != nullptr) {
    *started = pid;
    return 0;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void StopGroup(pid_t pid) {
  if (pid <= 0) return;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  kill(-pid, SIGTERM);
  while (waitpid(-pid, &status, 0) > 0) {
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::string SambaServer::Start() {
  smbd_ = FindProgram("smbd");
  smbclient_ = FindProgram("smbclient");
  if (smbd_.empty() || smbclient_.empty()) return "smbd or smbclient is not installed";
  const passwd* user = getpwuid(geteuid());
  if (user == nullptr) return "the user running the tests has no name";
  for (const char* directory : {"share", "private", "lock", "state", "cache", "pid", "ncalrpc"})
    MakeDir(dir_ / directory);
  std::ofstream(dir_ / "local.txt") << "data";
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    if (port_ < 0) return "no free port on 127.0.0.1";
    std::ofstream config(dir_ / "smb.conf");
    config << "[global]\n"
           << "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
           << "  smb ports = " << port_ << "\n  disable netbios = yes\n"
           << "  server role = standalone server\n"
           << "  private dir = " << dir_ / "private" << "\n"
           << "  lock directory = " << dir_ / "lock" << "\n"
           << "  state directory = " << dir_ / "state" << "\n"
           << "  cache directory = " << dir_ / "cache" << "\n"
           << "  pid directory = " << dir_ / "pid" << "\n"
           << "  ncalrpc dir = " << dir_ / "ncalrpc" << "\n"
           << "  log file = " << dir_ / "log.%m" << "\n"
           << "  passdb backend = tdbsam:" << dir_ / "private/passdb.tdb" << "\n"
           << "  map to guest = bad user\n  guest account = " << user->pw_name << "\n"
           << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
           << "  disable spoolss = yes\n"
           << "[" << share_ << "]\n  path = " << dir_ / "share" << "\n"
           << "  read only = no\n  guest ok = yes\n  guest only = yes\n"
           << "  store dos attributes = yes\n";
    config.close();
    if (RunLogged({smbd_, "--foreground", "--no-process-group", "-s", dir_ / "smb.conf", "--debug-stdout",
                   "-d1"},
                  dir_ / "smbd.log", &pid_) != 0)
      return "smbd cannot be started";
    // Until it listens, or gives up (a port taken meanwhile, no rights).
    for (int wait = 0; wait < 300; ++wait) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (Accepts(port_)) {
        std::string output;
        if (Client("ls", &output)) return "";
        Stop();
        return "smbclient cannot reach smbd: " + output;
      }
      struct timespec pause = {0, 100 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    Stop();
  }
  return "smbd did not start: " + ReadFile(dir_ / "smbd.log");
}

void SambaServer::Stop() {
  StopGroup(pid_);
  pid_ = -1;
}

bool SambaServer::Client(const std::string& commands, std::string* output) {
  const std::string log = dir_ / "client.log";
  int code = RunLogged({smbclient_, "//127.0.0.1/" + share_, "-p", std::to_string(port_), "-N", "-s",
                        dir_ / "smb.conf", "-c", "lcd " + dir_.path() + "; " + commands},
                       log);
  *output = ReadFile(log);
  return code == 0 && output->find("NT_STATUS_") == std::string::npos;
}

std::string SambaServer::Info(const std::string& path, const std::string& field) {
  std::string output;
  Client("allinfo \"" + path + "\"", &output);
  std::stringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(field, 0) == 0) return line;
  return "no " + field + " in: " + output;
}

}  // namespace e2e
