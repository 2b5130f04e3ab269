// A Samba share mounted through smbnetfs (FUSE over libsmbclient), as a
// Linux desktop reaches a Windows server: smbd started here on 127.0.0.1,
// the share mounted on a temporary directory, both gone at the end.
#pragma once
#include <sys/types.h>

#include <string>

#include "e2e/e2e_util.h"
#include "e2e/samba_server.h"

namespace e2e {

// Mounted for as long as it lives; `reason` tells why it could not be
// (smbnetfs or smbd missing, no /dev/fuse for this user, the mount refused).
class SmbMount {
 public:
  SmbMount();
  ~SmbMount();
  SmbMount(const SmbMount&) = delete;
  SmbMount& operator=(const SmbMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  // The share's root inside the mount.
  const std::string& path() const { return share_; }
  std::string operator/(const std::string& relative) const { return share_ + "/" + relative; }
  // The same entry as the server's directory holds it.
  std::string Backing(const std::string& relative) const { return server_.Share() + "/" + relative; }
  SambaServer& server() { return server_; }

 private:
  std::string Mount();
  void Unmount();

  // Declared first, so that it stops after the mount has gone.
  SambaServer server_;
  TempDir root_;  // the client's home, the mount point, the logs
  std::string point_, share_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace e2e
