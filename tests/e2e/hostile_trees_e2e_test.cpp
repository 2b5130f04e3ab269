// A run on a tree that another user can change while it runs: the user swaps
// a directory the walk is in, or is about to enter, for a link to a
// directory outside the trees. Nothing outside changes, however the walk
// meets the swap: at its descent, or after a failed call dropped what the
// walk had read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/hooked_host_fixture.h"
#include "text_match.h"

namespace {

using e2e::Exists;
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
      return hostFileServices.probePath(path);
    };
    table.createTempFile = [](const char* target, FileHandle like, char* temp, size_t capacity) {
      SwapAt(target);
      return hostFileServices.createTempFile(target, like, temp, capacity);
    };
    table.startCopy = [](const char* from, const char* to, FileSize size) {
      SwapAt(to);
      return hostFileServices.startCopy(from, to, size);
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

}  // namespace
