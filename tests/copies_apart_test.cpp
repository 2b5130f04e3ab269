// Copies, replacements and deletions that run apart from the walk: whether
// the platform makes them at their end, leaves them all undone, or takes
// none, a run prints, counts, numbers its errors and leaves its trees
// exactly as a run that copies and deletes each file at once.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_fixture.h"

namespace {

using fake::CopiesApart;
using fake::Op;

const fake::DosStamp kOlder = fake::MakeStamp(1995, 1, 1);
const fake::DosStamp kNewer = fake::MakeStamp(2000, 1, 1);

struct Scenario {
  const char* name;
  std::vector<std::string> words;
  std::function<void()> setUp;
};

// Listing() with each file's contents, so that data shows as well.
std::string TreesWithContents() {
  std::istringstream lines(fake::Listing());
  std::string line, text;
  while (std::getline(lines, line)) {
    text += line + "\n";
    const size_t kind = line.find(" file ");
    if (kind != std::string::npos) text += "  [" + fake::Contents(line.substr(0, kind)) + "]\n";
  }
  return text;
}

struct Result {
  RunOutcome run;
  std::string standardOutput;
  std::string trees;
  int started = 0;
  int ended = 0;
  std::string kinds;
};

Result RunWith(const Scenario& scenario, CopiesApart mode) {
  fake::Install();
  fake::SetCopiesApart(mode);
  scenario.setUp();
  Result result;
  result.run = RunWords(scenario.words);
  result.standardOutput = fake::StdoutText();
  result.trees = TreesWithContents();
  result.started = fake::CopiesStarted();
  result.ended = fake::CopiesEnded();
  result.kinds = fake::StartedKinds();
  EXPECT_EQ(fake::OpenHandles(), 0) << scenario.name;
  return result;
}

void SourceTree() {
  fake::AddFile("C:\\SRC\\A.TXT", "a, new", kOlder);
  fake::AddFile("C:\\SRC\\B.TXT", "b, new", kOlder);
  fake::AddFile("C:\\SRC\\C.DAT", "c, newer than the target", kNewer);
  fake::AddFile("C:\\SRC\\D.TXT", "d, new", kOlder);
  fake::AddFile("C:\\SRC\\SUB\\E.TXT", "e, new", kOlder);
  fake::AddFile("C:\\SRC\\SUB\\F.TXT", "f, new", kOlder);
  fake::AddFile("C:\\SRC\\SUB\\DEEP\\G.TXT", "g, new", kOlder);
  fake::AddFile("D:\\DST\\C.DAT", "c, old", kOlder);
  fake::AddFile("D:\\DST\\X.TXT", "x, only on the destination", kOlder);
  fake::AddFile("D:\\DST\\SUB\\Y.TXT", "y, only on the destination", kNewer);
}

const Scenario kScenarios[] = {
    {"plain tree", {"C:\\SRC", "D:\\DST", "/S"}, SourceTree},
    {"errors among the copies",
     {"C:\\SRC", "D:\\DST", "/S"},
     [] {
       SourceTree();
       fake::FailPath(Op::OpenFile, "C:\\SRC\\B.TXT");
       fake::FailPath(Op::ReadStatus, "D:\\DST\\SUB\\F.TXT");
       fake::FailPath(Op::CreateTempFile, "D:\\DST\\SUB\\DEEP\\G.TXT");
     }},
    {"quiet, with errors",
     {"C:\\SRC", "D:\\DST", "/S", "/Q"},
     [] {
       SourceTree();
       fake::FailPath(Op::SetFileStamp, "D:\\DST\\A.TXT");
     }},
    {"mirror, a deletion failing", {"C:\\SRC", "D:\\DST", "/S", "/D"},
     [] {
       SourceTree();
       fake::FailPath(Op::DeleteFile, "D:\\DST\\X.TXT");
       fake::FailPath(Op::OpenFile, "C:\\SRC\\D.TXT");
     }},
    {"mirror, read-only files to delete and replace", {"C:\\SRC", "D:\\DST", "/S", "/D"},
     [] {
       SourceTree();
       fake::AddFile("D:\\DST\\X.TXT", "x, read-only", kOlder, kAttrReadOnly);
       fake::AddFile("D:\\DST\\C.DAT", "c, old and read-only", kOlder, kAttrReadOnly | kAttrHidden);
     }},
    {"a replacement failing, a deletion after it", {"C:\\SRC", "D:\\DST", "/S", "/D"},
     [] {
       SourceTree();
       fake::FailPath(Op::ReplaceFile, "D:\\DST\\C.DAT");
     }},
    {"two ways", {"C:\\SRC", "D:\\DST", "/S", "/E"},
     [] {
       SourceTree();
       fake::FailPath(Op::OpenFile, "D:\\DST\\SUB\\Y.TXT");
     }},
    {"a full disk", {"C:\\SRC", "D:\\DST", "/S"},
     [] {
       SourceTree();
       fake::SetDiskCapacity('D', 40);
     }},
    {"a pattern", {"C:\\SRC\\*.TXT", "D:\\DST", "/S"}, SourceTree},
    {"verbose", {"C:\\SRC", "D:\\DST", "/S", "/V"},
     [] {
       SourceTree();
       fake::FailPath(Op::OpenFile, "C:\\SRC\\B.TXT");
     }},
};

TEST(CopiesApart, ARunIsTheRunThatCopiesAtOnce) {
  for (const Scenario& scenario : kScenarios) {
    const Result atOnce = RunWith(scenario, CopiesApart::kNone);
    EXPECT_EQ(atOnce.started, 0) << scenario.name;
    for (CopiesApart mode : {CopiesApart::kDone, CopiesApart::kUndone}) {
      const char* modeName = mode == CopiesApart::kDone ? "made apart" : "left undone";
      const Result apart = RunWith(scenario, mode);
      EXPECT_EQ(apart.run.exitCode, atOnce.run.exitCode) << scenario.name << ", " << modeName;
      EXPECT_EQ(apart.run.console, atOnce.run.console) << scenario.name << ", " << modeName;
      EXPECT_EQ(apart.standardOutput, atOnce.standardOutput) << scenario.name << ", " << modeName;
      EXPECT_EQ(apart.trees, atOnce.trees) << scenario.name << ", " << modeName;
      EXPECT_EQ(apart.ended, apart.started) << scenario.name << ", " << modeName;
      // Verbose lines keep each copy in its place; every other run here has
      // new targets to copy apart.
      const bool verbose = scenario.words.back() == "/V";
      EXPECT_EQ(apart.started > 0, !verbose) << scenario.name << ", " << modeName;
      // C.DAT, where the pattern takes it, is replaced; a mirror deletes
      // X.TXT and SUB\Y.TXT.
      const bool mirror = scenario.words.back() == "/D";
      const bool replaces = !verbose && scenario.words[0].find('*') == std::string::npos;
      EXPECT_EQ(apart.kinds.find('r') != std::string::npos, replaces) << scenario.name << ", " << modeName;
      EXPECT_EQ(apart.kinds.find('d') != std::string::npos, mirror) << scenario.name << ", " << modeName;
    }
  }
}

}  // namespace
