// Copies that run apart from the walk on the host's worker threads: a started
// copy makes what the sequential copy makes, and one that meets anything but
// the plain case is left undone with nothing on the disk.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "fake_fixture.h"
#include "host_files_fixture.h"
#include "platform/host/plain_files.h"
#include "sync/run.h"
#include "sync/walk.h"

namespace {

using namespace hostfs;

// Everything of a file that a copy gives its target, as one line.
std::string Facts(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return "<absent>";
  std::string text = std::to_string(info.st_size) + " mode " + std::to_string(info.st_mode & 07777) + " owner " +
                     std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " mtime " +
                     std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  char names[1024];
  ssize_t length = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < length; at += (ssize_t)strlen(names + at) + 1) text += std::string(" ") + (names + at);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text + " <unreadable>";
  std::string data;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, (size_t)got);
  close(fd);
  return text + " data " + std::to_string(std::hash<std::string>()(data));
}

// Every name in a directory, temporary files included.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir))
    if (!IsDotEntry(entry->d_name)) names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

size_t ThreadCount() { return Entries("/proc/self/task").size(); }

// A joined thread leaves /proc a moment after its join returns.
size_t ThreadCountSettledAt(size_t expected) {
  size_t count = ThreadCount();
  for (int i = 0; i < 500 && count != expected; ++i) {
    usleep(10000);
    count = ThreadCount();
  }
  return count;
}

std::function<void(const char*)> onWorker;

class HostCopyWorkersTest : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    fake::Install();  // the console that a copy's errors would go to
    fileServices = &walkCacheFileServices;
    copyBuffer = {buffer, sizeof buffer};
    options.quiet = true;
    SetCopyJobs(4);
  }
  void TearDown() override {
    EndWalk();
    workerOpenedSource = nullptr;
    onWorker = nullptr;
    copyBuffer = {};
    SetCopyJobs(CopyJobsFrom(getenv("SYNMIR_JOBS"), sysconf(_SC_NPROCESSORS_ONLN)));
    fileServices = &walkCacheFileServices;
    HostFilesTest::TearDown();
  }

  void MakeSource(const std::string& name, size_t size, mode_t mode, long nanoseconds) {
    std::string content(size, 'x');
    for (size_t i = 0; i < size; i += 97) content[i] = (char)('a' + i % 26);
    MakeFile(name, content, mode);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + (time_t)size, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(name).c_str(), times, 0), 0);
    // Root gives copies their source's owner: a source of another user shows it.
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(Host(name).c_str(), kNobody, kNobody), 0);
    }
  }

  // Within a walk, as the engine comes to a copy: a first one made at once
  // (the services learn the file systems by it), the source directory
  // searched, the target directory listed and probed.
  void BeginCopies(const std::string& from, const std::string& to) {
    MakeSource(from + "/primer", 10, 0644, 1);
    BeginWalk();
    ASSERT_EQ(CopyFile(walk.get(), Dos(from + "/primer").c_str(), Dos(to + "/primer").c_str(), 10, true),
              CopyResult::kCopied);
    Search(Dos(from + "/*.*"), kMaskAllFiles);
    FoldsCase(Dos(to).c_str());
  }
  // The walk's listing shows the target absent, as a copy apart requires.
  void ExpectListedAbsent(const std::string& target) {
    FileStatus status;
    EXPECT_TRUE(IsAbsence(ReadStatusAsListed(Dos(target).c_str(), &status))) << target;
  }

  static constexpr uid_t kNobody = 65534;
  SyncOptions options = {};
  // The copies' walk: too large for the stack, with the host's room for copies apart.
  std::unique_ptr<Walk> walk = [this] {
    auto made = std::make_unique<Walk>();
    made->options = &options;
    return made;
  }();
  uint8_t buffer[16384];
};

TEST_F(HostCopyWorkersTest, StartedCopiesMakeWhatTheCopyAtOnceMakes) {
  struct File {
    const char* name;
    size_t size;
    mode_t mode;
  };
  std::vector<File> files = {
      {"plain.txt", 4096, 0644},  {"empty", 0, 0644},      {"readonly", 100, 0444},
      {"group-only", 10, 0640},   {"private", 10, 0600},   {"program", 5000, 0755},
      {"set-user", 10, 04755},    {"big.bin", (3u << 20) + 7, 0644},
  };
  // No bits at all: only root can read it.
  if (geteuid() == 0) files.push_back({"no-bits", 7, 0});
  for (const char* directory : {"src", "ref", "dst"}) MakeDir(directory);
  long nanoseconds = 123456789;
  for (const auto& file : files) MakeSource(std::string("src/") + file.name, file.size, file.mode, nanoseconds++);
  BeginCopies("src", "dst");
  for (const auto& file : files) {
    const std::string name = file.name;
    ASSERT_EQ(CopyFile(walk.get(), Dos("src/" + name).c_str(), Dos("ref/" + name).c_str(), file.size, true),
              CopyResult::kCopied);
  }
  std::vector<int> tickets;
  for (const auto& file : files) {
    const std::string name = file.name;
    ExpectListedAbsent("dst/" + name);
    tickets.push_back(StartCopy(Dos("src/" + name).c_str(), Dos("dst/" + name).c_str(), file.size));
    EXPECT_GE(tickets.back(), 0) << name;
  }
  for (int ticket : tickets) EXPECT_EQ(EndCopy(ticket), 1);
  // Written into the walk's listing: its search shows them.
  Names expected = {"primer"};
  for (const auto& file : files) expected.push_back(file.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SearchNames(Dos("dst/*.*"), kMaskAllFiles), expected);
  EndWalk();
  for (const auto& file : files)
    EXPECT_EQ(Facts(Host(std::string("dst/") + file.name)), Facts(Host(std::string("ref/") + file.name)))
        << file.name;
  EXPECT_EQ(Entries(Host("dst")), expected);
}

TEST_F(HostCopyWorkersTest, ACopyOutOfThePlainCaseIsLeftUndoneWithNothingOnTheDisk) {
  struct Case {
    const char* what;
    const char* name;
    bool rootToo;     // root passes by permissions
    bool attributes;  // wants user extended attributes
    // After the walk listed both sides, before StartCopy; and on the worker,
    // once it opened the source.
    std::function<void()> before;
    std::function<void()> onWorker;
    const char* kept;  // what the target then holds, null for nothing
    bool placed;
  };
  const auto append = [](const std::string& path, const char* text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text, strlen(text)), (ssize_t)strlen(text));
    close(fd);
  };
  const Case cases[] = {
      {"nothing in the way", "f", true, false, nullptr, nullptr, nullptr, true},
      {"a name made after the listing", "f", true, false, [&] { append(Host("dst/f"), "theirs"); }, nullptr,
       "theirs", false},
      {"a name made while the worker copies", "f", true, false, nullptr,
       [&] { append(Host("dst/f"), "theirs"); }, "theirs", false},
      {"a source changed while it is copied", "f", true, false, nullptr,
       [&] { append(Host("src/f"), " and more"); }, nullptr, false},
      {"a source gone before the worker opens it", "f", true, false,
       [&] { ASSERT_EQ(unlink(Host("src/f").c_str()), 0); }, nullptr, nullptr, false},
      {"a source that became a fifo", "f", true, false,
       [&] {
         ASSERT_EQ(unlink(Host("src/f").c_str()), 0);
         ASSERT_EQ(mkfifo(Host("src/f").c_str(), 0644), 0);
       },
       nullptr, nullptr, false},
      {"an unreadable source", "f", false, false, [&] { chmod(Host("src/f").c_str(), 0); }, nullptr, nullptr,
       false},
      {"a read-only target directory", "f", false, false, [&] { chmod(Host("dst").c_str(), 0555); }, nullptr,
       nullptr, false},
      {"a source with a user attribute", "f", true, true,
       [&] { ASSERT_EQ(setxattr(Host("src/f").c_str(), "user.note", "kept", 4, 0), 0); }, nullptr, nullptr,
       false},
      {"a dot-file", ".f", true, false, nullptr, nullptr, nullptr, false},
  };
  const bool attributes = HasUserXattrs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.rootToo && geteuid() == 0) continue;  // an unprivileged run covers it
    if (c.attributes && !attributes) continue;
    chmod(Host("dst").c_str(), 0755);
    std::filesystem::remove_all(Host("src"));
    std::filesystem::remove_all(Host("dst"));
    MakeDir("src");
    MakeDir("dst");
    const std::string name = c.name;
    MakeSource("src/" + name, 6, 0644, 5);
    BeginCopies("src", "dst");
    ExpectListedAbsent("dst/" + name);
    if (c.before) c.before();
    if (c.onWorker) {
      onWorker = [&](const char* opened) {
        if (opened == name) c.onWorker();
      };
      workerOpenedSource = [](const char* opened) { onWorker(opened); };
    }
    const int ticket = StartCopy(Dos("src/" + name).c_str(), Dos("dst/" + name).c_str(), 6);
    const int ended = ticket >= 0 ? EndCopy(ticket) : -1;
    workerOpenedSource = nullptr;
    EndWalk();
    chmod(Host("dst").c_str(), 0755);
    if (c.placed) {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(Content("dst/" + name), Content("src/" + name));
    } else {
      EXPECT_NE(ended, 1) << "ticket " << ticket;
      EXPECT_EQ(Content("dst/" + name), c.kept != nullptr ? c.kept : "<absent>");
    }
    Names left = {"primer"};
    if (c.kept != nullptr || c.placed) left.push_back(name);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Entries(Host("dst")), left);
  }
}

// What a replacement or deletion apart meets, and what it must leave: the
// disk changed only where the name still held the plain file that the walk
// found, and never a temporary file behind.
struct TargetCase {
  const char* what;
  bool rootToo;  // root passes by permissions
  std::function<void()> before;    // before the walk lists the target
  std::function<void()> onWorker;  // on the worker, before it looks at the target
  bool started;
  bool done;
};

class HostWorkersOnFoundFilesTest : public HostCopyWorkersTest {
 protected:
  // src/f, a new version, dst/f and ref/f the old one (`targetMode`), and
  // outside/o, which a link may lead to.
  void LayOut(mode_t targetMode) {
    chmod(Host("dst").c_str(), 0755);
    for (const char* directory : {"src", "dst", "ref", "outside"}) {
      std::filesystem::remove_all(Host(directory));
      MakeDir(directory);
    }
    MakeSource("src/f", 6, 0644, 5);
    MakeFile("dst/f", "old version", targetMode);
    MakeFile("ref/f", "old version", targetMode);
    MakeFile("outside/o", "outside");
  }
  // The walk as it comes to the pair: the target listed, through the walk's
  // listing, and what it is.
  void ListTarget() {
    BeginCopies("src", "dst");
    FileStatus status;
    EXPECT_EQ(ReadStatusAsListed(Dos("dst/f").c_str(), &status), 0);
  }
  void OnWorker(const TargetCase& c) {
    if (!c.onWorker) return;
    onWorker = [&](const char* name) {
      if (strcmp(name, "f") == 0) c.onWorker();
    };
    workerOpenedSource = [](const char* name) { onWorker(name); };
  }
  void ExpectOutsideWhole() { EXPECT_EQ(Content("outside/o"), "outside"); }
  void ExpectNoTemporaryFile() {
    for (const std::string& name : Entries(Host("dst"))) EXPECT_FALSE(IsTempName(name.c_str())) << name;
  }
  // Another file, a link or a directory in the target's place.
  void PutFile() {
    MakeFile("dst/g", "theirs");
    ASSERT_EQ(rename(Host("dst/g").c_str(), Host("dst/f").c_str()), 0);
  }
  void PutLink() {
    ASSERT_EQ(unlink(Host("dst/f").c_str()), 0);
    MakeLink("../outside/o", "dst/f");
  }
  void PutDirectory() {
    ASSERT_EQ(unlink(Host("dst/f").c_str()), 0);
    MakeDir("dst/f");
  }
  // What is at dst/f now: a file's contents, a link, a directory, or absent.
  std::string TargetNow() {
    struct stat info;
    if (lstat(Host("dst/f").c_str(), &info) != 0) return "<absent>";
    if (S_ISLNK(info.st_mode)) return "<link>";
    if (S_ISDIR(info.st_mode)) return "<directory>";
    return Content("dst/f");
  }
};

TEST_F(HostWorkersOnFoundFilesTest, AReplacementApartReplacesOnlyTheFileFound) {
  const TargetCase cases[] = {
      {"nothing in the way", true, nullptr, nullptr, true, true},
      {"a read-only target", true, [&] { chmod(Host("dst/f").c_str(), 0444); }, nullptr, true, true},
      {"another file in its place", true, nullptr, [&] { PutFile(); }, true, false},
      {"a link in its place", true, nullptr, [&] { PutLink(); }, true, false},
      {"a directory in its place", true, nullptr, [&] { PutDirectory(); }, true, false},
      {"the target gone", true, nullptr, [&] { ASSERT_EQ(unlink(Host("dst/f").c_str()), 0); }, true, false},
      {"a source changed while it is copied", true, nullptr,
       [&] {
         const int fd = open(Host("src/f").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "more", 4), 4);
         close(fd);
       },
       true, false},
      // The walk lends such a directory its write bit for its own changes.
      {"a read-only target directory", false, [&] { chmod(Host("dst").c_str(), 0555); }, nullptr, false, false},
      {"a target listed as a link", true, [&] { PutLink(); }, nullptr, false, false},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.rootToo && geteuid() == 0) continue;  // an unprivileged run covers it
    LayOut(0644);
    if (c.before) c.before();
    const std::string old = TargetNow();
    ListTarget();
    // The same copy at once, beside it, for what a replacement makes.
    if (c.done) {
      chmod(Host("ref/f").c_str(), Mode("dst/f"));
      ASSERT_EQ(CopyFile(walk.get(), Dos("src/f").c_str(), Dos("ref/f").c_str(), 6, false), CopyResult::kCopied);
    }
    OnWorker(c);
    const int ticket = StartReplacement(Dos("src/f").c_str(), Dos("dst/f").c_str(), 6);
    EXPECT_EQ(ticket >= 0, c.started) << "ticket " << ticket;
    const int ended = ticket >= 0 ? EndCopy(ticket) : -1;
    workerOpenedSource = nullptr;
    const std::string after = TargetNow();
    FileStatus status;
    const int listed = ReadStatus(Dos("dst/f").c_str(), &status);
    EndWalk();
    chmod(Host("dst").c_str(), 0755);
    ExpectOutsideWhole();
    ExpectNoTemporaryFile();
    if (c.done) {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(Facts(Host("dst/f")), Facts(Host("ref/f")));
      // The walk's listing learnt it.
      EXPECT_EQ(listed, 0);
      EXPECT_EQ(status.size, 6u);
      continue;
    }
    EXPECT_NE(ended, 1);
    // Left as the other user left it, or as it was.
    if (!c.onWorker) {
      EXPECT_EQ(after, old);
    }
    EXPECT_NE(after, Content("src/f"));
  }
}

TEST_F(HostWorkersOnFoundFilesTest, ADeletionApartTakesOnlyTheFileFound) {
  const TargetCase cases[] = {
      {"a plain file", true, nullptr, nullptr, true, true},
      {"a read-only file", true, [&] { chmod(Host("dst/f").c_str(), 0444); }, nullptr, true, true},
      {"another file in its place", true, nullptr, [&] { PutFile(); }, true, false},
      {"a link in its place", true, nullptr, [&] { PutLink(); }, true, false},
      {"a directory in its place", true, nullptr, [&] { PutDirectory(); }, true, false},
      {"the file gone", true, nullptr, [&] { ASSERT_EQ(unlink(Host("dst/f").c_str()), 0); }, true, false},
      {"a read-only directory", false, [&] { chmod(Host("dst").c_str(), 0555); }, nullptr, false, false},
      {"a file listed as a link", true, [&] { PutLink(); }, nullptr, false, false},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.rootToo && geteuid() == 0) continue;
    LayOut(0644);
    if (c.before) c.before();
    ListTarget();
    std::string expected = TargetNow();
    onWorker = [&](const char* name) {
      if (strcmp(name, "f") != 0 || !c.onWorker) return;
      c.onWorker();
      expected = TargetNow();
    };
    workerOpenedSource = [](const char* name) { onWorker(name); };
    const int ticket = StartDeletion(Dos("dst/f").c_str());
    EXPECT_EQ(ticket >= 0, c.started) << "ticket " << ticket;
    const int ended = ticket >= 0 ? EndCopy(ticket) : -1;
    workerOpenedSource = nullptr;
    FileStatus status;
    const int listed = ReadStatus(Dos("dst/f").c_str(), &status);
    const std::string after = TargetNow();
    EndWalk();
    chmod(Host("dst").c_str(), 0755);
    ExpectOutsideWhole();
    ExpectNoTemporaryFile();
    if (c.done) {
      EXPECT_EQ(ended, 1);
      EXPECT_EQ(after, "<absent>");
      EXPECT_TRUE(IsAbsence(listed)) << listed;  // the walk's listing learnt it
      continue;
    }
    EXPECT_NE(ended, 1);
    EXPECT_EQ(after, expected);
  }
}

TEST_F(HostCopyWorkersTest, WorkersStartAtTheFirstCopyAndOneJobIsTheWalkAlone) {
  MakeDir("src");
  MakeDir("dst");
  MakeSource("src/f", 10, 0644, 7);
  SetCopyJobs(1);
  const size_t threads = ThreadCount();
  BeginCopies("src", "dst");
  ExpectListedAbsent("dst/f");
  EXPECT_EQ(StartCopy(Dos("src/f").c_str(), Dos("dst/f").c_str(), 10), -1);
  EXPECT_EQ(ThreadCount(), threads);
  SetCopyJobs(3);
  EXPECT_EQ(ThreadCount(), threads);
  const int ticket = StartCopy(Dos("src/f").c_str(), Dos("dst/f").c_str(), 10);
  EXPECT_EQ(ThreadCount(), threads + 3);
  EXPECT_EQ(EndCopy(ticket), 1);
  EndWalk();
  SetCopyJobs(1);
  EXPECT_EQ(ThreadCountSettledAt(threads), threads);
}

// A forked process has none of its parent's threads: it starts its own.
TEST_F(HostCopyWorkersTest, AForkedProcessCopiesWithWorkersOfItsOwn) {
  MakeDir("src");
  MakeDir("dst");
  MakeSource("src/f", 10, 0644, 7);
  MakeSource("src/g", 10, 0644, 8);
  BeginCopies("src", "dst");
  ExpectListedAbsent("dst/f");
  ASSERT_EQ(EndCopy(StartCopy(Dos("src/f").c_str(), Dos("dst/f").c_str(), 10)), 1);
  ExpectListedAbsent("dst/g");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(60);  // a child waiting for threads it does not have ends all the same
    const int ticket = StartCopy(Dos("src/g").c_str(), Dos("dst/g").c_str(), 10);
    _exit(ticket >= 0 && EndCopy(ticket) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Content("dst/g"), Content("src/g"));
}

// The workers' descriptors and the walk's listings push a copy's handles up:
// one there still tells a source that changed since it was opened.
TEST_F(HostCopyWorkersTest, ACopyOnAHighDescriptorStillTellsAChangedSource) {
  std::vector<int> held;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
    held.push_back(fd);
    if (fd >= 100) break;
  }
  MakeFile("source", std::string(5000, 's'));
  FileHandle from = OpenFile(Dos("source").c_str());
  ASSERT_GE(from, 100);
  char temp[kTempPathCapacity];
  FileHandle to = CreateTempFile(Dos("target").c_str(), from, temp, sizeof temp);
  ASSERT_NE(to, kNoHandle);
  const int appended = open(Host("source").c_str(), O_WRONLY | O_APPEND);
  EXPECT_EQ(::write(appended, "more", 4), 4);
  close(appended);
  EXPECT_NE(CopyData(from, to, buffer, sizeof buffer, false, 5000), 0);
  CloseFile(to);
  CloseFile(from);
  EXPECT_EQ(DeleteFile(temp), 0);
  for (int fd : held) close(fd);
}

TEST(CopyJobs, FromTheEnvironmentAndTheCores) {
  const struct {
    const char* value;
    long cores;
    int jobs;
  } cases[] = {
      {nullptr, 15, kDefaultCopyJobs}, {nullptr, 4, 4},  {nullptr, 0, 1},          {"1", 15, 1},
      {"3", 15, 3},                    {"16", 4, 16},    {"08", 2, 8},             {"1000", 4, kMostCopyJobs},
      {"99999999999999999999", 4, kMostCopyJobs},        {"0", 15, kDefaultCopyJobs},
      {"-2", 3, 3},                    {"abc", 3, 3},    {"4x", 15, kDefaultCopyJobs},
      {"", 15, kDefaultCopyJobs},      {" 4", 2, 2},     {"+4", 2, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CopyJobsFrom(c.value, c.cores), c.jobs) << (c.value != nullptr ? c.value : "unset") << ", "
                                                       << c.cores << " cores";
}

}  // namespace
