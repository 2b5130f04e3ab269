// The program on disks that are not what its listing said: sources that
// change while copied, names that are fifos or devices, stamps outside the
// DOS words' reach, read-only files with stored bits as a normal user, and a
// FAT file system through FUSE that keeps no permission bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/e2e_util.h"
#include "fake/fake_platform.h"
#include "platform/host/host.h"

namespace {

constexpr long kFuseMagic = 0x65735546;

using e2e::Exists;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;

bool Has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

std::vector<std::string> TempLeftovers(const std::string& root) {
  std::vector<std::string> found;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.path().filename().string().rfind(".~synmir-", 0) == 0) found.push_back(entry.path());
  return found;
}

std::string Stored(const std::string& path) {
  char value[64];
  ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  return length < 0 ? std::string("(none)") : std::string(value, (size_t)length);
}

bool HasUserXattrs(const std::string& directory) {
  std::string probe = directory + "/.xattr-probe";
  WriteFile(probe, "");
  bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

// ---- A source that changes while it is copied: the engine on the host's
// file services, the change made right after the copy's first read.

struct ReadHook {
  FileServices table = hostFileServices;
  std::string path;  // the source to change
  std::function<void()> change;
  FileHandle handle = kNoHandle;
};
ReadHook* readHook;

class ChangedWhileCopied : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Install();  // console capture and system services
    readHook = &hook;
    hook.table.openFile = [](const char* path) {
      FileHandle handle = hostFileServices.openFile(path);
      if (readHook->path == path) readHook->handle = handle;
      return handle;
    };
    hook.table.readFile = [](FileHandle handle, void* buffer, size_t count, size_t* moved) {
      int result = hostFileServices.readFile(handle, buffer, count, moved);
      if (handle == readHook->handle && readHook->change) {
        auto change = readHook->change;
        readHook->change = nullptr;
        change();
      }
      return result;
    };
    fileServices = &hook.table;
    src = "Z:" + dir.path() + "/src";
    dst = "Z:" + dir.path() + "/dst";
  }
  void TearDown() override { fileServices = &hostFileServices; }
  std::string Sync(std::vector<std::string> words) {
    fake::ClearConsole();
    words.insert(words.begin(), "synmir");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    exitCode = RunProgram((int)words.size(), argv.data());
    EXPECT_EQ(fake::OpenAllocations(), 0);
    return fake::ConsoleText();
  }
  ReadHook hook;
  TempDir dir;
  std::string src, dst;
  int exitCode = -1;
};

TEST_F(ChangedWhileCopied, TheCopyFailsAndTheOldTargetStays) {
  const std::string first(100000, 'a');
  struct Case {
    const char* change;
    std::function<void(const std::string&)> apply;
    std::string after;  // the source once changed
  };
  const std::vector<Case> cases = {
      {"appended to",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "tail", 4), 4);
         close(fd);
       },
       first + "tail"},
      {"rewritten in place",
       [&](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_EQ(pwrite(fd, "bbbb", 4, 99000), 4);
         close(fd);
         e2e::SetMtime(path, e2e::kBaseTime + 400);
       },
       first.substr(0, 99000) + "bbbb" + first.substr(99004)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::filesystem::remove_all(dir / "src");
    std::filesystem::remove_all(dir / "dst");
    WriteFile(dir / "src/a.txt", first, e2e::kBaseTime + 200);
    WriteFile(dir / "dst/a.txt", "the old version");
    hook.path = src + "\\a.txt";
    hook.handle = kNoHandle;
    hook.change = [&] { c.apply(dir / "src/a.txt"); };

    std::string console = Sync({src, dst});
    EXPECT_EQ(exitCode, 1) << console;
    EXPECT_TRUE(Has(console, "Error 1 : Copying " + src + "\\a.txt to " + dst + "\\a.txt")) << console;
    EXPECT_TRUE(Has(console, "# Files copied  : 0")) << console;
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "the old version");
    EXPECT_TRUE(TempLeftovers(dir.path()).empty());

    // The next run copies the file as it is now.
    console = Sync({src, dst});
    EXPECT_EQ(exitCode, 0) << console;
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), c.after);
    console = Sync({src, dst});
    EXPECT_TRUE(Has(console, "# Files copied  : 0")) << console;
  }
}

// ---- Names that are no regular files never make a run wait.

TEST(NoRegularFile, ACommandFileThatIsAFifoOrADeviceIsRefused) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.cmd").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.cmd").c_str()), 0);
  for (const char* name : {"fifo.cmd", "zero.cmd"}) {
    SCOPED_TRACE(name);
    e2e::RunResult run = e2e::RunSynmir({std::string("@") + name}, dir.path());
    EXPECT_NE(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Has(run.err, std::string("Unable to read command file ") + name)) << run.err;
  }
}

TEST(NoRegularFile, ANetWareDescriptionThatIsAFifoIsSkipped) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "alpha");
  ASSERT_EQ(mkfifo((dir / "netware").c_str(), 0644), 0);
  e2e::RunResult run = e2e::RunSynmir({"src", "dst"}, dir.path(), {{"SYNMIR_NETWARE", dir / "netware"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "synmir: " + (dir / "netware") +
                               ": cannot read the NetWare description (not a regular file); running "
                               "without a NetWare requester\n"))
      << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/a.txt"), "alpha");
}

// ---- Versions are told apart by their UTC times.

TEST(UtcOrder, StampsTheDosWordsCannotTellApartStillDiffer) {
  if (!Exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data for Europe/Berlin";
  struct Case {
    const char* what;
    time_t source, target;
    const char* preserve;
    bool copied;
  };
  // 02:30 local time on 29 October 2023 in Berlin, once in summer time and
  // once an hour later in winter time.
  constexpr time_t kSummer = 1698539400, kWinter = 1698543000;
  const std::vector<Case> cases = {
      {"1975 over 1970", 157766400, 0, "/P", true},
      {"1970 over 1975", 0, 157766400, "/P", true},
      {"2200 over 2110", 7258118400, 4417977600, "/N", true},
      {"2110 over 2200", 4417977600, 7258118400, "/N", false},
      {"the repeated hour, later over earlier", kWinter, kSummer, "/N", true},
      {"the repeated hour, earlier over later", kSummer, kWinter, "/N", false},
      {"the repeated hour, earlier over later, all", kSummer, kWinter, "/P", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "src/a.txt", "source", c.source);
    WriteFile(dir / "dst/a.txt", "target", c.target);
    if (e2e::Mtime(dir / "src/a.txt") != c.source || e2e::Mtime(dir / "dst/a.txt") != c.target) {
      ADD_FAILURE() << "the file system does not keep the time";
      continue;
    }
    e2e::RunResult run = e2e::RunSynmir({"src", "dst", c.preserve}, dir.path(), {{"TZ", "Europe/Berlin"}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "dst/a.txt"), c.copied ? "source" : "target") << run.err;
    if (c.copied) {
      EXPECT_EQ(e2e::Mtime(dir / "dst/a.txt"), c.source);
    }
  }
}

// ---- As a normal user: read-only files with stored bits are copied.

// Runs the program as `nobody` when this process is root, as itself when it
// is not; false when neither is possible.
bool RunUnprivileged(const std::vector<std::string>& arguments, const std::string& cwd,
                     e2e::RunResult* result) {
  std::vector<std::string> words;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) return false;
    words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
             SYNMIR_BINARY};
  } else {
    words = {SYNMIR_BINARY};
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string outPath = cwd + "/.out", errPath = cwd + "/.err";
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result->out = ReadFile(outPath);
  result->err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result->exitCode != 126 && result->exitCode != 127;
}

TEST(StoredBitsUnprivileged, ReadOnlyFilesWithStoredBitsAreCopied) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root without setpriv: cannot drop to an unprivileged user";
  TempDir dir;
  if (!HasUserXattrs(dir.path())) GTEST_SKIP() << "the temporary directory keeps no user extended attributes";
  WriteFile(dir / "src/.profile", "a read-only dot file");
  WriteFile(dir / "src/archived.txt", "read-only, archive bit");
  WriteFile(dir / "src/system.txt", "writable, system bit");
  WriteFile(dir / "dst/system.txt", "old, read-only, archive bit");
  ASSERT_EQ(setxattr((dir / "src/archived.txt").c_str(), "user.DOSATTRIB", "0x21", 4, 0), 0);
  ASSERT_EQ(setxattr((dir / "src/system.txt").c_str(), "user.DOSATTRIB", "0x4", 3, 0), 0);
  ASSERT_EQ(setxattr((dir / "dst/system.txt").c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
  e2e::SetMtime(dir / "src/system.txt", e2e::kBaseTime + 100);
  chmod(dir.path().c_str(), 0777);
  if (geteuid() == 0) {
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      lchown(entry.path().c_str(), 65534, 65534);
  }
  for (const char* name : {"src/.profile", "src/archived.txt", "dst/system.txt"})
    chmod((dir / name).c_str(), 0444);

  e2e::RunResult run;
  ASSERT_TRUE(RunUnprivileged({"src", "dst"}, dir.path(), &run));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : 3")) << run.err;
  EXPECT_EQ(ReadFile(dir / "dst/.profile"), "a read-only dot file");
  EXPECT_EQ(e2e::Mode(dir / "dst/.profile") & 0777, 0444u);
  EXPECT_EQ(ReadFile(dir / "dst/archived.txt"), "read-only, archive bit");
  EXPECT_EQ(e2e::Mode(dir / "dst/archived.txt") & 0777, 0444u);
  EXPECT_EQ(Stored(dir / "dst/archived.txt"), "0x21");
  EXPECT_EQ(ReadFile(dir / "dst/system.txt"), "writable, system bit");
  EXPECT_EQ(Stored(dir / "dst/system.txt"), "0x4");
  EXPECT_TRUE(TempLeftovers(dir.path()).empty());
}

// ---- A FAT file system through FUSE keeps no permission bits.

std::string Tool(const char* name) {
  for (const char* directory : {"/usr/bin/", "/usr/sbin/", "/sbin/", "/bin/"}) {
    std::string path = std::string(directory) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::string();
}

// Runs a tool with its output thrown away; its exit code.
int RunQuietly(const std::vector<std::string>& words) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

class FuseFat : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fusefat = Tool("fusefat"), mkfs = Tool("mkfs.vfat");
    unmount = Tool("fusermount3");
    if (unmount.empty()) unmount = Tool("fusermount");
    if (fusefat.empty() || mkfs.empty() || unmount.empty())
      GTEST_SKIP() << "needs fusefat, mkfs.vfat (dosfstools) and fusermount";
    int fuse = open("/dev/fuse", O_RDWR);
    if (fuse < 0) GTEST_SKIP() << "cannot open /dev/fuse: no FUSE mounts here";
    close(fuse);
    e2e::MakeDir(dir / "mnt");
    image = dir / "fat.img";
    WriteFile(image, "");
    ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
    if (RunQuietly({mkfs, image}) != 0) GTEST_SKIP() << "mkfs.vfat could not make an image";
    if (RunQuietly({fusefat, "-o", "rw+", image, dir / "mnt"}) != 0)
      GTEST_SKIP() << "fusefat could not mount the image (not permitted here?)";
    struct statfs info;
    if (statfs((dir / "mnt").c_str(), &info) != 0 || info.f_type != kFuseMagic) {
      GTEST_SKIP() << "the image did not mount through FUSE";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) RunQuietly({unmount, "-u", dir / "mnt"});
  }
  TempDir dir;
  std::string image, unmount;
  bool mounted = false;
};

TEST_F(FuseFat, CopiesGoThroughWithoutPermissionBits) {
  WriteFile(dir / "src/a.txt", "alpha");
  WriteFile(dir / "src/read-only.txt", "kept read-only where it can be");
  WriteFile(dir / "src/sub/b.txt", "bravo");
  // Stored bits, where the source keeps them, find no place there either.
  setxattr((dir / "src/read-only.txt").c_str(), "user.DOSATTRIB", "0x20", 4, 0);
  chmod((dir / "src/read-only.txt").c_str(), 0444);
  chmod((dir / "src/sub").c_str(), 0555);
  e2e::RunResult run = e2e::RunSynmir({"src", "mnt/dst", "/S"}, dir.path());
  chmod((dir / "src/sub").c_str(), 0755);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "# Files copied  : 3")) << run.err;
  EXPECT_FALSE(Has(run.err, "Setting attributes")) << run.err;
  EXPECT_EQ(ReadFile(dir / "mnt/dst/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(dir / "mnt/dst/read-only.txt"), "kept read-only where it can be");
  EXPECT_EQ(ReadFile(dir / "mnt/dst/sub/b.txt"), "bravo");
  EXPECT_TRUE(TempLeftovers(dir / "mnt").empty());
}

}  // namespace
