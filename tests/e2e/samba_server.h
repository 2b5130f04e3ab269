// A real Samba server for tests: smbd, started on 127.0.0.1 with a port of
// its own, serving a temporary directory to guests who act as the user
// running the tests; DOS attributes kept in user.DOSATTRIB.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace e2e {

// The path of `name` in the system directories or on PATH; empty where it
// is in none.
std::string FindProgram(const std::string& name);

// Runs `words` with standard output and error into `log`; its exit status.
// With `started`, returns once it runs, its process id there, in a process
// group of its own (servers signal their whole group on leaving).
// `environment` entries ("NAME=value") replace the inherited ones.
int RunLogged(const std::vector<std::string>& words, const std::string& log, pid_t* started = nullptr,
              const std::vector<std::string>& environment = {});

// Ends the process `pid`, leader of a process group of its own, and every
// helper left in that group, each waited for: the helpers become ours as the
// leader goes, so none is left a zombie where nothing else would reap it.
void StopGroup(pid_t pid);

// One smbd serving the directory "share" of its own temporary directory.
class SambaServer {
 public:
  SambaServer() = default;
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;
  ~SambaServer() { Stop(); }

  // Empty when it runs and answers; else why not.
  std::string Start();
  void Stop();

  // smbclient's answer to `commands` (its own separators, ";"), run from
  // the server's directory, which holds local.txt to put.
  bool Client(const std::string& commands, std::string* output);
  // A line of allinfo's answer for `path` (in the share, "\" separated)
  // that begins with `field`, such as "attributes:".
  std::string Info(const std::string& path, const std::string& field);

  // The shared directory as the host holds it.
  std::string Share() const { return dir_ / "share"; }
  const std::string& ShareName() const { return share_; }
  int Port() const { return port_; }

 private:
  TempDir dir_;
  std::string smbd_, smbclient_;
  // A name of its own, so that another server on the same port (taken
  // meanwhile) cannot pass for this one.
  std::string share_ = "s" + std::to_string(getpid());
  int port_ = -1;
  pid_t pid_ = -1;
};

}  // namespace e2e
