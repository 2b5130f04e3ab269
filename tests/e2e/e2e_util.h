// Running the built program on real temporary directories.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // the console, rendered as plain text
};

// Runs build/synmir with `arguments` in directory `cwd`. `environment`
// entries are added to (or replace) the inherited environment.
RunResult RunSynmir(const std::vector<std::string>& arguments, const std::string& cwd,
                    const std::map<std::string, std::string>& environment = {});
// The user the program runs as in RunUnprivileged when this process is root.
constexpr uid_t kNobody = 65534;
// Empty when RunUnprivileged can run the program as an unprivileged user;
// else why it cannot.
std::string WhyNoUnprivilegedRun();
// Runs the program as `kNobody` when this process is root, as itself when it
// is not, with `environment` as in RunSynmir; false when neither is possible.
bool RunUnprivileged(const std::vector<std::string>& arguments, const std::string& cwd, RunResult* result,
                     const std::map<std::string, std::string>& environment = {});
// As RunSynmir, with no file allowed to grow beyond `maxFileBytes` (writes
// past it fail with EFBIG): a disk that fills up in the middle of a copy.
RunResult RunSynmirWithFileLimit(const std::vector<std::string>& arguments, const std::string& cwd,
                                 long maxFileBytes);

// The path of a system tool found in /usr/bin, /usr/sbin, /sbin or /bin;
// empty where it is in none.
std::string FindTool(const char* name);
// Runs a program (`words[0]`, a path) to its end with its output dropped:
// its exit status, or -1 when it did not exit of itself.
int RunQuietly(const std::vector<std::string>& words);

// A temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Gives everything in `dir`, and `dir` itself, to the unprivileged user when
// this process is root, opens `dir` to all, then sets `modes` (paths relative
// to `dir`) last, so that root's setup could still write everywhere.
void HandOver(const TempDir& dir, const std::map<std::string, mode_t>& modes);

// The temporary files copies left anywhere under `root`; directories this
// user may not read are passed over.
std::vector<std::string> TempLeftovers(const std::string& root);

// A modification time (seconds since the epoch) that lies on an even second
// of local time, so DOS stamps hold it exactly.
constexpr time_t kBaseTime = 1700000000;  // 2023-11-14, even

// Writes a file (making its parent directories) with the given contents and
// modification time.
void WriteFile(const std::string& path, const std::string& contents, time_t mtime = kBaseTime);
void MakeDir(const std::string& path);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void SetMtime(const std::string& path, time_t mtime);
time_t Mtime(const std::string& path);
// The exact modification time, to the nanosecond.
void SetMtimeNs(const std::string& path, time_t seconds, long nanoseconds);
long long MtimeNs(const std::string& path);
mode_t Mode(const std::string& path);

// Sets or clears the immutable flag (even root cannot change, delete or add
// entries then). False where the file system does not support it.
bool SetImmutable(const std::string& path, bool immutable);

// FNV-1a of `data`, to compare contents without keeping them.
uint64_t Fingerprint(const std::string& data);
// The user-namespace extended attributes of `path` itself (not through a
// link), sorted, as " name=value" each.
std::string UserAttributes(const std::string& path);

// The tree under `root` as sorted text lines: "d name/" for directories,
// "f name size mtime contents" for files (contents cut at 40 bytes), and
// "l name -> target" for links. Mode bits appear when `withModes`.
std::string Listing(const std::string& root, bool withModes = false);
// One line per entry under `root`, sorted: kind, name, mode, owner, for a
// file its size, a fingerprint of its data and its exact modification time,
// its user extended attributes, a link's target; no directory times.
std::string TreeSnapshot(const std::string& root);

// The pieces of the console's report lines, as the plain rendering shows
// them: "\n" + four blanks, left field of 32, middle mark, right field of 32.
std::string ReportLine(const std::string& left, const std::string& mark, const std::string& right);
// "\n" + a 3-column count and a blank, then the fields.
std::string CountLine(long count, const std::string& left, const std::string& mark,
                      const std::string& right);

// The count line of a removed directory: "\n", a 3-column count and a blank,
// the path in the left field and the mark; no right field.
std::string TreeCountLine(long count, const std::string& path);

// The words of `command`, split at blanks: Words("src dst /S").
std::vector<std::string> Words(const std::string& command);

// A host path as the program writes absolute paths: "Z:" and backslashes.
std::string DosPath(const std::string& hostPath);

// The banner as the plain console shows it.
extern const char kBanner[];

}  // namespace e2e
