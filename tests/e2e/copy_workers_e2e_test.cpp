// The copies that the host runs on worker threads change nothing but the
// time a run takes: the same commands over the same trees with SYNMIR_JOBS=1
// (the walk copies every file itself) and SYNMIR_JOBS=8 give the same
// console, output, exit codes and trees, to the modes, owners, nanoseconds of
// the stamps and extended attributes.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"

namespace {

using e2e::kBaseTime;
using e2e::TempDir;
using e2e::WriteFile;

constexpr uid_t kNobody = 65534;

void Make(const std::string& path, size_t size, mode_t mode, long nanoseconds) {
  std::string content(size, 'x');
  for (size_t i = 0; i < size; i += 89) content[i] = (char)('a' + (i / 89 + nanoseconds) % 26);
  WriteFile(path, content);
  e2e::SetMtimeNs(path, kBaseTime + (time_t)(nanoseconds % 1000) * 2, nanoseconds);
  chmod(path.c_str(), mode);
  // Root's copies keep the owner: a source of another user shows it.
  if (geteuid() == 0) lchown(path.c_str(), kNobody, kNobody);
}

// Directories of more files than one worker takes at once, one of more than
// a walk's listing takes in, in every mode a copy carries, beside the cases that the walk copies itself: a dot-file, a
// file with a user attribute, and a read-only directory.
void BuildTrees(const std::string& root, bool attributes) {
  const mode_t modes[] = {0644, 0444, 0640, 0600, 0755, 04755};
  long stamp = 100000001;
  for (int d = 0; d < 3; ++d)
    for (int f = 0; f < 40; ++f)
      Make(root + "/src/d" + std::to_string(d) + "/f" + std::to_string(f), (size_t)(f * 131 % 5000),
           modes[f % 6], stamp++);
  // More new files in one directory than its listing takes in: the later
  // copies rest on a fresh look-up of the absent target.
  for (int f = 0; f < 1300; ++f)
    Make(root + "/src/wide/w" + std::to_string(f), (size_t)(f % 97), modes[f % 6], stamp++);
  Make(root + "/src/big.bin", (2u << 20) + 3, 0644, stamp++);
  Make(root + "/src/empty", 0, 0644, stamp++);
  Make(root + "/src/.dotted", 10, 0644, stamp++);
  Make(root + "/src/ro/inside", 10, 0644, stamp++);
  Make(root + "/src/ro/also", 20, 0444, stamp++);
  chmod((root + "/src/ro").c_str(), 0555);
  if (attributes) {
    Make(root + "/src/noted", 30, 0644, stamp++);
    setxattr((root + "/src/noted").c_str(), "user.note", "kept", 4, 0);
  }
  Make(root + "/dst/d1/f3", 5, 0644, 1);  // an older version
}

// Changes for the runs that follow: some files newer, some new, some gone (of
// them read-only ones, and one in a read-only directory), and on the
// destination a file of its own and a newer version. The replacements and
// deletions of the wide directory run on the workers.
void ChangeTrees(const std::string& root) {
  for (int f = 0; f < 40; f += 3) Make(root + "/src/d0/f" + std::to_string(f), 777, 0644, 900000000 + f);
  for (int f = 0; f < 20; ++f) Make(root + "/src/d3/n" + std::to_string(f), 64, 0640, 800000000 + f);
  for (int f = 0; f < 1300; f += 5) Make(root + "/src/wide/w" + std::to_string(f), 50, 0644, 950000000 + f);
  for (int f = 1; f < 1300; f += 7) std::filesystem::remove(root + "/src/wide/w" + std::to_string(f));
  for (int f = 1; f < 40; f += 6) std::filesystem::remove(root + "/src/d1/f" + std::to_string(f));
  chmod((root + "/src/ro").c_str(), 0755);
  std::filesystem::remove(root + "/src/ro/also");
  chmod((root + "/src/ro").c_str(), 0555);
  std::filesystem::remove(root + "/src/d2/f7");
  Make(root + "/dst/d1/own", 9, 0600, 700000001);
  Make(root + "/dst/d2/f9", 11, 0644, 999999999);
}

bool KeepsUserAttributes(const std::string& directory) {
  const std::string probe = directory + "/probe";
  WriteFile(probe, "");
  const bool kept = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return kept;
}

// Every step's exit code, console and output, and the trees after it.
std::vector<std::string> RunSteps(const char* jobs) {
  TempDir dir;
  BuildTrees(dir.path(), KeepsUserAttributes(dir.path()));
  const std::vector<std::vector<std::string>> steps = {
      {"src", "dst", "/S"}, {"src", "dst", "/S", "/D"}, {"src", "dst", "/E", "/S"}, {"src", "dst", "/S", "/D"}};
  std::vector<std::string> seen;
  for (size_t step = 0; step < steps.size(); ++step) {
    if (step == 1) ChangeTrees(dir.path());
    const e2e::RunResult run = e2e::RunSynmir(steps[step], dir.path(), {{"SYNMIR_JOBS", jobs}});
    seen.push_back("exit " + std::to_string(run.exitCode) + "\n" + run.err + "\n" + run.out);
    seen.push_back(e2e::TreeSnapshot(dir / "src"));
    seen.push_back(e2e::TreeSnapshot(dir / "dst"));
    EXPECT_TRUE(e2e::TempLeftovers(dir.path()).empty()) << jobs << " jobs, step " << step;
  }
  chmod((dir / "src/ro").c_str(), 0755);
  chmod((dir / "dst/ro").c_str(), 0755);
  return seen;
}

TEST(CopyWorkers, EightJobsMakeWhatOneMakes) {
  const std::vector<std::string> one = RunSteps("1");
  const std::vector<std::string> eight = RunSteps("8");
  ASSERT_EQ(one.size(), eight.size());
  for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(eight[i], one[i]) << "step " << i / 3 << ", part " << i % 3;
  // The runs did copy: the first made the destination's files; the second
  // replaced and deleted.
  EXPECT_NE(one[2].find("f d2/f39 "), std::string::npos);
  EXPECT_NE(one[2].find("f wide/w8 "), std::string::npos);
  EXPECT_EQ(one[5].find("f wide/w8 "), std::string::npos);
  EXPECT_EQ(one[5].find("f ro/also "), std::string::npos);
  EXPECT_NE(one[3].find("# Files deleted : 196\n"), std::string::npos) << one[3];
}

}  // namespace
