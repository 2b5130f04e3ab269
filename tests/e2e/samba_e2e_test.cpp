// Against a real Samba server: smbd, started here on 127.0.0.1 with a port of
// its own, serves a temporary directory that keeps DOS attributes in
// user.DOSATTRIB. Samba sets the bits, Synmir copies on the host, and
// smbclient's allinfo reads back what Samba sees. Skipped where smbd or
// smbclient is missing or the server cannot start.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

extern char** environ;

namespace {

using e2e::TempDir;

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

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `words` with standard output and error into `log`; its exit status.
// With `started`, returns once it runs, its process id there.
int Run(const std::vector<std::string>& words, const std::string& log, pid_t* started = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A server runs in a process group of its own: on leaving, smbd signals
  // its whole group.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (started != nullptr) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, copy[0].c_str(), &actions, &attributes, argv.data(), environ);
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

// One smbd serving the directory "share" of its own temporary directory to
// guests, who act as the user running the tests.
class SambaServer {
 public:
  // Empty when it runs; else why not.
  std::string Start() {
    smbd_ = FindProgram("smbd");
    smbclient_ = FindProgram("smbclient");
    if (smbd_.empty() || smbclient_.empty()) return "smbd or smbclient is not installed";
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr) return "the user running the tests has no name";
    for (const char* directory : {"share", "private", "lock", "state", "cache", "pid", "ncalrpc"})
      e2e::MakeDir(dir_ / directory);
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
      if (Run({smbd_, "--foreground", "--no-process-group", "-s", dir_ / "smb.conf", "--debug-stdout",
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
    return "smbd did not start: " + ReadText(dir_ / "smbd.log");
  }

  // The server and the helpers it started (its process group), each waited
  // for: the helpers become ours as the server goes, so none is left a
  // zombie where nothing else would reap it.
  void Stop() {
    if (pid_ <= 0) return;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    kill(-pid_, SIGTERM);
    while (waitpid(-pid_, &status, 0) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    pid_ = -1;
  }

  ~SambaServer() { Stop(); }

  // smbclient's answer to `commands` (its own separators, ";"), run from
  // the server's directory, which holds local.txt to put.
  bool Client(const std::string& commands, std::string* output) {
    const std::string log = dir_ / "client.log";
    int code = Run({smbclient_, "//127.0.0.1/" + share_, "-p", std::to_string(port_), "-N", "-s",
                    dir_ / "smb.conf", "-c", "lcd " + dir_.path() + "; " + commands},
                   log);
    *output = ReadText(log);
    return code == 0 && output->find("NT_STATUS_") == std::string::npos;
  }

  // A line of allinfo's answer for `path` (in the share, "\" separated)
  // that begins with `field`, such as "attributes:".
  std::string Info(const std::string& path, const std::string& field) {
    std::string output;
    Client("allinfo \"" + path + "\"", &output);
    std::stringstream lines(output);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(field, 0) == 0) return line;
    return "no " + field + " in: " + output;
  }

  std::string Share() const { return dir_ / "share"; }

 private:
  TempDir dir_;
  std::string smbd_, smbclient_;
  // A name of its own, so that another server on the same port (taken
  // meanwhile) cannot pass for this one.
  std::string share_ = "s" + std::to_string(getpid());
  int port_ = -1;
  pid_t pid_ = -1;
};

class Samba : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new SambaServer;
    why = new std::string(server->Start());
  }
  static void TearDownTestSuite() {
    delete server;
    delete why;
    server = nullptr;
  }
  void SetUp() override {
    if (!why->empty()) GTEST_SKIP() << "no Samba server: " << *why;
  }
  static SambaServer* server;
  static std::string* why;
};

SambaServer* Samba::server = nullptr;
std::string* Samba::why = nullptr;

std::string Stored(const std::string& path) {
  char value[512];
  ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return length < 0 ? std::string("(none)") : std::string(value, (size_t)length);
}

struct SambaCase {
  const char* what;
  const char* client;  // through Samba, in the case's directory
  std::vector<std::pair<std::string, mode_t>> hostModes;  // then on the host
  const char* arguments;
  // What allinfo tells afterwards: path, attributes line.
  std::vector<std::pair<std::string, std::string>> attributes;
  // Copies whose record (creation time included) is the source's, byte for byte.
  std::vector<std::pair<std::string, std::string>> sameRecord;
};

void PrintTo(const SambaCase& c, std::ostream* os) { *os << c.what; }

class SambaCopies : public Samba, public testing::WithParamInterface<SambaCase> {};

const SambaCase kSambaCases[] = {
    {"hidden, system and archive set through Samba travel",
     "mkdir src; put local.txt src\\f.txt; setmode src\\f.txt +hs;"
     "utimes src\\f.txt 2001:02:03-04:05:06 -1 -1 -1",
     {}, "src dst",
     {{"dst\\f.txt", "attributes: HSA (26)"}},
     {{"src/f.txt", "dst/f.txt"}}},
    {"read-only set through Samba is read-only to Synmir and stays for Samba",
     "mkdir src; put local.txt src\\r.txt; setmode src\\r.txt +r", {}, "src dst",
     {{"dst\\r.txt", "attributes: RA (21)"}},
     {{"src/r.txt", "dst/r.txt"}}},
    {"read-only set on the host reaches Samba's record",
     "mkdir src; put local.txt src\\w.txt", {{"src/w.txt", 0444}}, "src dst",
     {{"src\\w.txt", "attributes: A (20)"}, {"dst\\w.txt", "attributes: RA (21)"}}, {}},
    {"a hidden directory keeps its bit and record",
     "mkdir src; mkdir src\\hd; setmode src\\hd +h; put local.txt src\\hd\\in.txt", {}, "src dst /S",
     {{"dst\\hd", "attributes: HD (12)"}, {"dst\\hd\\in.txt", "attributes: A (20)"}},
     {{"src/hd", "dst/hd"}, {"src/hd/in.txt", "dst/hd/in.txt"}}},
    {"both ways under /E",
     "mkdir src; mkdir dst; put local.txt src\\a.txt; setmode src\\a.txt +hs;"
     "put local.txt dst\\b.txt; setmode dst\\b.txt +r",
     {}, "src dst /E",
     {{"dst\\a.txt", "attributes: HSA (26)"}, {"src\\b.txt", "attributes: RA (21)"}},
     {{"src/a.txt", "dst/a.txt"}, {"dst/b.txt", "src/b.txt"}}},
};

TEST_P(SambaCopies, KeepWhatSambaStored) {
  const SambaCase& c = GetParam();
  static int serial = 0;
  const std::string directory = "case" + std::to_string(++serial);
  e2e::MakeDir(server->Share() + "/" + directory);
  std::string output;
  ASSERT_TRUE(server->Client("cd " + directory + "; " + c.client, &output)) << output;
  const std::string root = server->Share() + "/" + directory;
  for (const auto& [path, mode] : c.hostModes) ASSERT_EQ(chmod((root + "/" + path).c_str(), mode), 0);

  e2e::RunResult run = e2e::RunSynmir(e2e::Words(c.arguments), root);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const auto& [path, line] : c.attributes)
    EXPECT_EQ(server->Info(directory + "\\" + path, "attributes:"), line) << path;
  for (const auto& [from, to] : c.sameRecord) {
    EXPECT_EQ(testing::PrintToString(Stored(root + "/" + to)),
              testing::PrintToString(Stored(root + "/" + from)))
        << to;
    std::string fromDos = from, toDos = to;
    for (char& ch : fromDos) ch = ch == '/' ? '\\' : ch;
    for (char& ch : toDos) ch = ch == '/' ? '\\' : ch;
    EXPECT_EQ(server->Info(directory + "\\" + toDos, "create_time:"),
              server->Info(directory + "\\" + fromDos, "create_time:"))
        << to;
  }
  // The hidden bits are Synmir's to read as well: a second run finds nothing to do.
  e2e::RunResult again = e2e::RunSynmir(e2e::Words(c.arguments), root);
  EXPECT_TRUE(again.err.find("# Files copied  : 0") != std::string::npos) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Server, SambaCopies, testing::ValuesIn(kSambaCases));

}  // namespace
