// The host's file services in a read-only directory of the user's own: each
// change inside it is made, and the directory keeps its mode, also when the
// change fails all the same. Run as an unprivileged user: root ignores the
// mode, so a root run does the calls in a child that drops to nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/host/host.h"
#include "host_fixture.h"

namespace {

constexpr uid_t kNobody = 65534;

struct ServiceCase {
  const char* name;
  // What is in the read-only directory "ro" besides "file" before the call.
  const char* subdirectory;  // a directory inside, or null
  bool subdirectoryFull;     // the subdirectory holds a file
  // The call, given the DOS path of "ro" with a trailing "\"; true when it
  // did what was asked.
  std::function<bool(const std::string& ro)> call;
  bool succeeds;
  // Names that must be in "ro" after the call, and names that must not.
  std::vector<std::string> present, absent;
};

void PrintTo(const ServiceCase& c, std::ostream* out) { *out << c.name; }

class ReadOnlyDirectoryServices : public HostDirectoryTest,
                                  public ::testing::WithParamInterface<ServiceCase> {
 protected:
  ReadOnlyDirectoryServices() : HostDirectoryTest("rodir") {}
};

// Runs `body` as an unprivileged user (in a child process when this one is
// root) and gives its result.
bool Unprivileged(const std::function<bool()>& body) {
  if (geteuid() != 0) return body();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(ReadOnlyDirectoryServices, ChangeIsMadeAndTheModeStays) {
  const ServiceCase& c = GetParam();
  const std::string ro = root + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  int fd = open((ro + "/file").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  if (c.subdirectory != nullptr) {
    ASSERT_EQ(mkdir((ro + "/" + c.subdirectory).c_str(), 0755), 0);
    if (c.subdirectoryFull) {
      fd = open((ro + "/" + c.subdirectory + "/inner").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      close(fd);
    }
  }
  if (geteuid() == 0) {
    for (auto& entry : std::filesystem::recursive_directory_iterator(root))
      ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(root.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(ro.c_str(), 0550), 0);

  std::string dos = "Z:" + ro + "\\";
  for (char& ch : dos)
    if (ch == '/') ch = '\\';
  fileServices = &walkCacheFileServices;
  EXPECT_EQ(Unprivileged([&] { return c.call(dos); }), c.succeeds);

  struct stat info;
  ASSERT_EQ(stat(ro.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0550u);
  for (const std::string& name : c.present)
    EXPECT_TRUE(std::filesystem::exists(ro + "/" + name)) << name;
  for (const std::string& name : c.absent)
    EXPECT_FALSE(std::filesystem::exists(ro + "/" + name)) << name;
}

// A temporary file beside `target`, written and closed; its DOS path.
std::string WriteTemp(const std::string& target) {
  char temp[4096];
  FileHandle handle = CreateTempFile(target.c_str(), kNoHandle, temp, sizeof temp);
  if (handle == kNoHandle) return "";
  size_t moved = 0;
  WriteFile(handle, "new", 3, &moved);
  CloseFile(handle);
  return temp;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyDirectoryServices,
    ::testing::Values(
        ServiceCase{"CopyInPlaceOfAFile", nullptr, false,
                    [](const std::string& ro) {
                      std::string temp = WriteTemp(ro + "file");
                      return !temp.empty() && ReplaceFile(temp.c_str(), (ro + "file").c_str()) == 0;
                    },
                    true, {"file"}, {}},
        ServiceCase{"CopyOfANewFile", nullptr, false,
                    [](const std::string& ro) {
                      std::string temp = WriteTemp(ro + "new");
                      return !temp.empty() && ReplaceFile(temp.c_str(), (ro + "new").c_str()) == 0;
                    },
                    true, {"new", "file"}, {}},
        ServiceCase{"DeleteAFile", nullptr, false,
                    [](const std::string& ro) { return DeleteFile((ro + "file").c_str()) == 0; },
                    true, {}, {"file"}},
        ServiceCase{"MakeADirectory", nullptr, false,
                    [](const std::string& ro) { return MakeDirectory((ro + "made").c_str()) == 0; },
                    true, {"made"}, {}},
        ServiceCase{"RemoveADirectory", "sub", false,
                    [](const std::string& ro) { return RemoveDirectory((ro + "sub").c_str()) == 0; },
                    true, {}, {"sub"}},
        // Writable for the retry, which fails for another reason: the mode
        // comes back all the same.
        ServiceCase{"RemoveAFullDirectory", "sub", true,
                    [](const std::string& ro) { return RemoveDirectory((ro + "sub").c_str()) == 0; },
                    false, {"sub", "sub/inner"}, {}},
        ServiceCase{"DeleteADirectoryAsAFile", "sub", false,
                    [](const std::string& ro) { return DeleteFile((ro + "sub").c_str()) == 0; },
                    false, {"sub"}, {}}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return info.param.name; });

}  // namespace
