// The walk's cache changes nothing but the calls a run costs: the engine runs
// the same commands over the same trees on the host's services with the
// cache and on the plain services beneath it, and the trees, the console,
// standard output and the exit codes come out alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "fake_fixture.h"
#include "platform/host/host.h"
#include "platform/host/plain_files.h"

namespace {

using e2e::kBaseTime;
using e2e::WriteFile;

// Files in every state a pass tells apart: newer on either side, alike, on
// one side only, hidden by a dot, read-only, and directories on one side.
void BuildTrees(const std::string& root) {
  WriteFile(root + "/src/newer.txt", "newer in the source", kBaseTime + 100);
  WriteFile(root + "/dst/newer.txt", "older", kBaseTime);
  WriteFile(root + "/src/same.txt", "same", kBaseTime);
  WriteFile(root + "/dst/same.txt", "same", kBaseTime);
  WriteFile(root + "/src/older.txt", "older in the source", kBaseTime);
  WriteFile(root + "/dst/older.txt", "newer in the destination", kBaseTime + 200);
  WriteFile(root + "/src/size.txt", "same stamp, longer", kBaseTime);
  WriteFile(root + "/dst/size.txt", "same stamp", kBaseTime);
  WriteFile(root + "/src/only.txt", "only in the source");
  WriteFile(root + "/dst/extra.txt", "only in the destination");
  WriteFile(root + "/src/.dot", "a dot file");
  WriteFile(root + "/src/ro.txt", "read-only");
  chmod((root + "/src/ro.txt").c_str(), 0444);
  WriteFile(root + "/src/sub/a.txt", "sub a", kBaseTime + 100);
  WriteFile(root + "/dst/sub/a.txt", "sub a, old", kBaseTime);
  WriteFile(root + "/dst/sub/b.txt", "sub b, destination only");
  WriteFile(root + "/src/sub/deep/c.txt", "deep");
  WriteFile(root + "/dst/gone/g.txt", "a tree only in the destination");
  WriteFile(root + "/dst/gone/inner/h.txt", "deeper");
}

// What changes between runs: a file rewritten, one deleted, one added, a
// directory made, and a change on the destination side.
void ChangeTrees(const std::string& root) {
  WriteFile(root + "/src/only.txt", "rewritten", kBaseTime + 500);
  std::filesystem::remove(root + "/src/same.txt");
  WriteFile(root + "/src/sub/added.txt", "added");
  WriteFile(root + "/src/fresh/x.txt", "a new directory");
  WriteFile(root + "/dst/newer.txt", "changed on the destination", kBaseTime + 900);
}

struct Outcome {
  std::vector<std::string> runs;  // per run: exit code, console, standard output
  std::string tree;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The runs of `switches` on fresh trees through `services`: once, again
// after changes, and once more with nothing to do.
Outcome RunAll(const FileServices* services, const std::vector<std::string>& switches) {
  e2e::TempDir dir;
  BuildTrees(dir.path());
  const std::string src = "Z:" + dir.path() + "/src";
  const std::string dst = "Z:" + dir.path() + "/dst";
  std::vector<std::string> words = {src, dst};
  words.insert(words.end(), switches.begin(), switches.end());
  Outcome outcome;
  for (int step = 0; step < 3; ++step) {
    if (step == 1) ChangeTrees(dir.path());
    fake::Install();  // console capture and system services
    fileServices = services;
    RunOutcome run = RunWords(words);
    std::string text = std::to_string(run.exitCode) + "\n" + run.console + "\n--- stdout\n" + fake::StdoutText();
    outcome.runs.push_back(Replaced(text, dir.path(), "<root>"));
    fileServices->endWalk();
  }
  chmod((dir.path() + "/src/ro.txt").c_str(), 0644);
  chmod((dir.path() + "/dst/ro.txt").c_str(), 0644);
  outcome.tree = e2e::Listing(dir.path(), true);
  return outcome;
}

TEST(WalkCache, RunsWithAndWithoutTheCacheComeOutAlike) {
  const std::vector<std::vector<std::string>> switchSets = {
      {},
      {"/S"},
      {"/S", "/D"},
      {"/S", "/E"},
      {"/S", "/E", "/D"},
      {"/V", "/S", "/E", "/D"},
      {"/V", "/S", "/D", "/P"},
      // The reverse pass meets what the forward pass copied: with /P a stale
      // status would copy it back.
      {"/V", "/S", "/E", "/P"},
      {"/L", "/V", "/S", "/E", "/D"},
      {"/V", "/S", "/O", "/U"},
  };
  for (const std::vector<std::string>& switches : switchSets) {
    std::string label;
    for (const std::string& word : switches) label += word + " ";
    SCOPED_TRACE(label);
    const Outcome cached = RunAll(&walkCacheFileServices, switches);
    const Outcome plain = RunAll(&plainFileServices, switches);
    ASSERT_EQ(cached.runs.size(), plain.runs.size());
    for (size_t i = 0; i < cached.runs.size(); ++i) EXPECT_EQ(cached.runs[i], plain.runs[i]) << "run " << i;
    EXPECT_EQ(cached.tree, plain.tree);
  }
  fileServices = &walkCacheFileServices;
}

}  // namespace
