// A run on a tree that another user can change while it runs: the user swaps
// a directory the walk is in, or is about to enter, for a link to a
// directory outside the trees. Nothing outside changes, however the walk
// meets the swap: at its descent, or after a failed call dropped what the
// walk had read.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/folding_mount.h"
#include "e2e/hooked_host_fixture.h"
#include "platform/host/plain_files.h"
#include "text_match.h"

namespace {

using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;

// Where the swap comes: the first call of its kind that names `at`.
struct Swap {
  std::string at;
  std::function<void()> make;
};
Swap* swap = nullptr;

void SwapAt(const char* path) {
  if (swap == nullptr || !swap->make || swap->at != path) return;
  auto make = swap->make;
  swap->make = nullptr;
  make();
}

class HostileTrees : public HookedHostTest {
 protected:
  void SetUp() override {
    HookedHostTest::SetUp();
    swap = &pending;
    table.probePath = [](const char* path) {
      SwapAt(path);
      return walkCacheFileServices.probePath(path);
    };
    table.createTempFile = [](const char* target, FileHandle like, char* temp, size_t capacity) {
      SwapAt(target);
      return walkCacheFileServices.createTempFile(target, like, temp, capacity);
    };
    table.startCopy = [](const char* from, const char* to, FileSize size) {
      SwapAt(to);
      return walkCacheFileServices.startCopy(from, to, size);
    };
    table.startReplacement = [](const char* from, const char* to, FileSize size) {
      SwapAt(to);
      return walkCacheFileServices.startReplacement(from, to, size);
    };
    table.startDeletion = [](const char* path) {
      SwapAt(path);
      return walkCacheFileServices.startDeletion(path);
    };
  }
  void TearDown() override {
    swap = nullptr;
    HookedHostTest::TearDown();
  }
  // dst/a goes to dst/a_old, and a link to the victim takes its name.
  void SwapForLink() {
    std::filesystem::rename(dir / "dst/a", dir / "dst/a_old");
    std::filesystem::create_directory_symlink(dir / "victim", dir / "dst/a");
  }
  std::string VictimTree() { return e2e::Listing(dir / "victim", true); }
  Swap pending;
};

TEST_F(HostileTrees, ADirectorySwappedForALinkLeadsNowhereOutside) {
  struct Case {
    const char* what;
    const char* at;  // where the swap comes, below dst
    bool plant;      // a directory where the source has a file: a replacement fails
  };
  const Case cases[] = {
      {"as the walk is about to enter dst\\a\\b", "a\\b", false},
      {"as the first file goes into dst\\a, one replacement failing after it", "a\\x1.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    WriteFile(dir / "src/a/x1.txt", "one");
    WriteFile(dir / "src/a/x2.txt", "two");
    WriteFile(dir / "src/a/y.txt", "why");
    WriteFile(dir / "src/a/b/keep.txt", "new");
    WriteFile(dir / "dst/a/b/precious.txt", "the user's own, to be deleted by the mirror");
    if (c.plant) e2e::MakeDir(dir / "dst/a/y.txt");
    WriteFile(dir / "victim/b/precious.txt", "root's own");
    WriteFile(dir / "victim/x2.txt", "root's own too");
    e2e::MakeDir(dir / "victim/b/inner");
    chmod((dir / "victim").c_str(), 0700);
    const std::string before = VictimTree();
    pending = {dst + "\\" + c.at, [this] { SwapForLink(); }};

    const std::string console = Sync({src, dst, "/S", "/D"});
    EXPECT_EQ(VictimTree(), before) << console;
    EXPECT_EQ(e2e::ReadFile(dir / "victim/b/precious.txt"), "root's own");
    EXPECT_EQ(e2e::ReadFile(dir / "victim/x2.txt"), "root's own too");
    EXPECT_FALSE(pending.make) << "the swap never came";
    EXPECT_NE(exitCode, 0) << console;
    if (!c.plant) {
      EXPECT_TRUE(Has(console, "Directory " + dst + "\\a\\b is a link: not entered")) << console;
    }
  }
}

// The swap comes as the walk gives a directory it made the attributes of its
// source, after it checked that the name holds that directory: the first or
// the second change of it (what the host keeps beside the bits, the bits and
// mode). What the link leads to keeps its mode and attributes.
TEST_F(HostileTrees, ADirectorySwappedAsItsAttributesAreSetLeadsNowhereOutside) {
  for (int at : {1, 2}) {
    SCOPED_TRACE(at == 1 ? "at the first change" : "at the second");
    std::filesystem::remove_all(dir.path());
    WriteFile(dir / "src/a/x.txt", "one");
    WriteFile(dir / "victim/v.txt", "root's own");
    chmod((dir / "victim").c_str(), 0700);
    chmod((dir / "src/a").c_str(), 0750);
    const bool attributes = setxattr((dir / "src/a").c_str(), "user.note", "src", 3, 0) == 0 &&
                            setxattr((dir / "victim").c_str(), "user.victim", "v", 1, 0) == 0;
    static int calls;
    static std::function<void()> swapNow;
    calls = 0;
    swapNow = [this, at] {
      if (++calls == at) SwapForLink();
    };
    hostfs::attributesEntryChecked = [](const char* hostPath) {
      const std::string path = hostPath;
      if (path.size() >= 6 && path.compare(path.size() - 6, 6, "/dst/a") == 0) swapNow();
    };
    e2e::MakeDir(dir / "dst");
    const std::string console = Sync({src, dst, "/S"});
    hostfs::attributesEntryChecked = nullptr;
    EXPECT_GE(calls, at) << "the swap never came\n" << console;
    EXPECT_EQ(e2e::Mode(dir / "victim") & 07777, 0700u) << console;
    if (attributes) {
      char value[16];
      EXPECT_EQ(getxattr((dir / "victim").c_str(), "user.note", value, sizeof value), -1) << console;
      EXPECT_EQ(getxattr((dir / "victim").c_str(), "user.victim", value, sizeof value), 1) << console;
    }
    EXPECT_EQ(e2e::ReadFile(dir / "victim/v.txt"), "root's own");
    EXPECT_FALSE(Exists(dir / "victim/x.txt")) << console;
  }
}

// A root run reads through a link that another user owns only where the
// copy keeps the owner and mode of what the link leads to: the destination's
// file system keeps modes. Onto one that keeps none (FUSE here), the link,
// to a file or to a directory, is reported and skipped.
TEST(HostileLinks, AnotherUsersLinkIsFollowedOnlyWhereModesAreKept) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root run follows links with care";
  e2e::FoldingMount mount;
  struct Case {
    const char* what;
    bool keepsModes;
  };
  const Case cases[] = {{"onto a disk that keeps modes", true}, {"onto FUSE, which may keep none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.keepsModes && !mount.mounted()) GTEST_SKIP() << mount.reason();
    e2e::TempDir dir;
    WriteFile(dir / "vault/key", "root's key");
    WriteFile(dir / "vault/dir/inner", "root's too");
    chmod((dir / "vault/key").c_str(), 0600);
    chmod((dir / "vault/dir/inner").c_str(), 0600);
    WriteFile(dir / "src/plain.txt", "copied as ever");
    ASSERT_EQ(symlink((dir / "vault/key").c_str(), (dir / "src/.secret").c_str()), 0);
    ASSERT_EQ(symlink((dir / "vault/dir").c_str(), (dir / "src/linked").c_str()), 0);
    ASSERT_EQ(symlink((dir / "vault/key").c_str(), (dir / "src/mine").c_str()), 0);
    ASSERT_EQ(lchown((dir / "src/.secret").c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown((dir / "src/linked").c_str(), 65534, 65534), 0);
    const std::string dest = c.keepsModes ? dir / "dst" : mount / "dst";
    e2e::RunResult run = e2e::RunSynmir({"src", "Z:" + dest, "/S"}, dir.path());
    EXPECT_EQ(ReadFile(dest + "/plain.txt"), "copied as ever");
    EXPECT_EQ(ReadFile(dest + "/mine"), "root's key");  // root's own link
    if (c.keepsModes) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(ReadFile(dest + "/.secret"), "root's key");
      EXPECT_EQ(e2e::Mode(dest + "/.secret") & 0777, 0600u);
      EXPECT_EQ(ReadFile(dest + "/linked/inner"), "root's too");
    } else {
      EXPECT_EQ(run.exitCode, 2) << run.err;
      EXPECT_TRUE(Has(run.err, "Link src\\.secret belongs to another user: not followed")) << run.err;
      EXPECT_TRUE(Has(run.err, "Link src\\linked belongs to another user: not followed")) << run.err;
      EXPECT_FALSE(Exists(dest + "/.secret"));
      EXPECT_FALSE(Exists(dest + "/linked/inner"));
    }
  }
}

}  // namespace
