// Fault injection: a representative sync runs once for every file-service
// call failing in turn. Whatever call fails, the run ends normally (or, when
// the source test itself fails, fatally before anything is done), reports
// the failure, leaves no file under a real name that is neither its old nor
// its new version, and does every file that the failed call was not about.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fake/fake_platform.h"
#include "fake/fake_run.h"
#include "platform/console.h"
#include "platform/system.h"
#include "platform/wildcard.h"

namespace {

using fake::Op;

// ---- A recording layer over the fake's file services: for every call that
// can fail, which path it is about (a handle's file, a search's pattern).

struct CallRecord {
  Op op;
  std::string path;
};

struct Recorder {
  const FileServices* inner = nullptr;
  FileServices table = {};
  std::vector<CallRecord> calls;
  std::map<FileHandle, std::string> handles;
  std::map<const FindRecord*, std::string> searches;
  std::map<std::string, std::string> temps;  // temporary file -> target
};

Recorder recorder;

// A temporary file stands for its target.
void Note(Op op, const std::string& path) {
  auto temp = recorder.temps.find(path);
  recorder.calls.push_back({op, temp == recorder.temps.end() ? path : temp->second});
}
std::string HandlePath(FileHandle handle) {
  auto found = recorder.handles.find(handle);
  return found == recorder.handles.end() ? std::string() : found->second;
}

void InstallRecorder() {
  recorder = Recorder{};
  recorder.inner = fileServices;
  FileServices& t = recorder.table;
  t = *fileServices;
  t.findFirst = [](const char* pattern, uint16_t mask, FindRecord* record) {
    Note(Op::FindFirst, pattern);
    recorder.searches[record] = pattern;
    return recorder.inner->findFirst(pattern, mask, record);
  };
  t.findNext = [](FindRecord* record) {
    Note(Op::FindNext, recorder.searches[record]);
    return recorder.inner->findNext(record);
  };
  t.readStatus = [](const char* path, FileStatus* status) {
    Note(Op::ReadStatus, path);
    return recorder.inner->readStatus(path, status);
  };
  t.getAttributes = [](const char* path, FileAttributes* attributes) {
    Note(Op::GetAttributes, path);
    return recorder.inner->getAttributes(path, attributes);
  };
  t.setAttributes = [](const char* path, const FileAttributes* attributes) {
    Note(Op::SetAttributes, path);
    return recorder.inner->setAttributes(path, attributes);
  };
  t.carryMetadata = [](const char* from, const char* to) {
    Note(Op::CarryMetadata, to);
    return recorder.inner->carryMetadata(from, to);
  };
  t.getFileStamp = [](FileHandle handle, FileStamp* stamp) {
    Note(Op::GetFileStamp, HandlePath(handle));
    return recorder.inner->getFileStamp(handle, stamp);
  };
  t.setFileStamp = [](FileHandle handle, const FileStamp* stamp) {
    Note(Op::SetFileStamp, HandlePath(handle));
    return recorder.inner->setFileStamp(handle, stamp);
  };
  t.makeDirectory = [](const char* path) {
    Note(Op::MakeDirectory, path);
    return recorder.inner->makeDirectory(path);
  };
  t.removeDirectory = [](const char* path) {
    Note(Op::RemoveDirectory, path);
    return recorder.inner->removeDirectory(path);
  };
  t.deleteFile = [](const char* path) {
    Note(Op::DeleteFile, path);
    return recorder.inner->deleteFile(path);
  };
  t.openFile = [](const char* path) {
    Note(Op::OpenFile, path);
    FileHandle handle = recorder.inner->openFile(path);
    if (handle != kNoHandle) recorder.handles[handle] = path;
    return handle;
  };
  t.createFile = [](const char* path) {
    Note(Op::CreateFile, path);
    FileHandle handle = recorder.inner->createFile(path);
    if (handle != kNoHandle) recorder.handles[handle] = path;
    return handle;
  };
  t.createTempFile = [](const char* target, FileHandle like, char* temp, size_t capacity) {
    Note(Op::CreateTempFile, target);
    FileHandle handle = recorder.inner->createTempFile(target, like, temp, capacity);
    if (handle != kNoHandle) {
      recorder.handles[handle] = target;
      recorder.temps[temp] = target;
    }
    return handle;
  };
  t.replaceFile = [](const char* temp, const char* target) {
    Note(Op::ReplaceFile, target);
    return recorder.inner->replaceFile(temp, target);
  };
  t.placeNewFile = [](const char* temp, const char* target) {
    Note(Op::ReplaceFile, target);
    return recorder.inner->placeNewFile(temp, target);
  };
  t.readFile = [](FileHandle handle, void* buffer, size_t count, size_t* moved) {
    Note(Op::ReadFile, HandlePath(handle));
    return recorder.inner->readFile(handle, buffer, count, moved);
  };
  t.writeFile = [](FileHandle handle, const void* buffer, size_t count, size_t* moved) {
    Note(Op::WriteFile, HandlePath(handle));
    return recorder.inner->writeFile(handle, buffer, count, moved);
  };
  t.atEndOfFile = [](FileHandle handle) {
    Note(Op::AtEndOfFile, HandlePath(handle));
    return recorder.inner->atEndOfFile(handle);
  };
  fileServices = &recorder.table;
}

// ---- The tree and its snapshots.

bool IsTempName(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  return MatchesPattern("~SM?????.TMP", path.substr(cut + 1).c_str());
}

struct Entry {
  bool directory = false;
  uint16_t attrib = 0;
  fake::DosStamp stamp;
  std::string contents;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

Snapshot Take() {
  Snapshot snapshot;
  std::istringstream lines(fake::Listing());
  for (std::string line; std::getline(lines, line);) {
    size_t cut = line.find(' ');
    std::string path = line.substr(0, cut);
    Entry entry;
    entry.directory = line.compare(cut + 1, 3, "dir") == 0;
    entry.attrib = fake::Attributes(path);
    entry.stamp = fake::Stamp(path);
    if (!entry.directory) entry.contents = fake::Contents(path);
    snapshot[path] = entry;
  }
  return snapshot;
}

void BuildTree() {
  using fake::AddDirectory;
  using fake::AddFile;
  using fake::MakeStamp;
  const fake::DosStamp t1 = MakeStamp(1995, 3, 1, 9), t2 = MakeStamp(1999, 8, 2, 17, 30);
  AddFile("C:\\SRC\\NEW.TXT", "new file", t2);
  AddFile("C:\\SRC\\SAME.TXT", "same", t1);
  AddFile("D:\\DST\\SAME.TXT", "same", t1);
  AddFile("C:\\SRC\\CHANGED.TXT", "changed, newer in the source", t2);
  AddFile("D:\\DST\\CHANGED.TXT", "changed, older", t1);
  AddFile("C:\\SRC\\OLDER.TXT", "older in the source", t1);
  AddFile("D:\\DST\\OLDER.TXT", "newer in the destination", t2);
  AddFile("C:\\SRC\\BIG.BIN", std::string(40000, 'b') + "end", t2);  // three buffers
  AddFile("D:\\DST\\BIG.BIN", std::string(20000, 'o'), t1);
  AddFile("C:\\SRC\\RO.TXT", "read-only", t2, kAttrReadOnly | kAttrArchive);
  AddFile("C:\\SRC\\HID.SYS", "hidden system", t2, kAttrHidden | kAttrSystem);
  AddFile("D:\\DST\\HID.SYS", "old hidden", t1, kAttrHidden | kAttrSystem | kAttrReadOnly);
  AddFile("C:\\SRC\\EMPTY.DAT", "", t2);
  AddFile("D:\\DST\\EXTRA.TXT", "only in the destination", t1);
  AddFile("D:\\DST\\EXTRARO.TXT", "read-only, only in the destination", t1,
          kAttrReadOnly | kAttrArchive);
  AddFile("C:\\SRC\\SUB\\A.TXT", "sub a, newer", t2);
  AddFile("D:\\DST\\SUB\\A.TXT", "sub a", t1);
  AddFile("D:\\DST\\SUB\\B.TXT", "sub b, only in the destination", t1);
  AddFile("C:\\SRC\\SUB\\NEWSUB\\DEEP.TXT", "deep", t1);
  AddDirectory("C:\\SRC\\HIDDIR", kAttrDirectory | kAttrHidden);
  AddFile("C:\\SRC\\HIDDIR\\IN.TXT", "in a hidden directory", t1);
  AddFile("D:\\DST\\DSTONLY\\Y.TXT", "y", t1);
  AddFile("D:\\DST\\DSTONLY\\Z\\W.TXT", "w", t1, kAttrReadOnly);
}

// The other tree's path of the same name.
std::string Mirror(const std::string& path) {
  if (path.rfind("C:\\SRC", 0) == 0) return "D:\\DST" + path.substr(6);
  if (path.rfind("D:\\DST", 0) == 0) return "C:\\SRC" + path.substr(6);
  return path;
}

bool Within(const std::string& path, const std::string& scope) {
  return path == scope || (path.size() > scope.size() && path.rfind(scope, 0) == 0 &&
                           path[scope.size()] == '\\');
}

using fake::RunOutcome;
using fake::RunWords;

struct Scenario {
  const char* name;
  std::vector<std::string> words;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class FaultInjection : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultInjection, EveryCallFailingInTurnLosesNothing) {
  const Scenario& scenario = GetParam();
  fake::Install();
  BuildTree();
  const Snapshot before = Take();
  InstallRecorder();
  const RunOutcome clean = RunWords(scenario.words);
  ASSERT_EQ(clean.exitCode, 0) << clean.console;
  const Snapshot expected = Take();
  const int total = fake::Calls(Op::Any);
  ASSERT_EQ((size_t)total, recorder.calls.size()) << "the recorder counts the calls the fake counts";
  ASSERT_GT(total, 100);

  int fatalRuns = 0, differingRuns = 0;
  for (int n = 1; n <= total; ++n) {
    fake::Install();
    BuildTree();
    InstallRecorder();
    fake::FailCall(Op::Any, n);
    const RunOutcome run = RunWords(scenario.words);
    const CallRecord failed = recorder.calls.at(n - 1);
    const std::string where = "call " + std::to_string(n) + " of " + std::to_string(total) + " (op " +
                              std::to_string((int)failed.op) + " on " + failed.path + ")";
    ASSERT_EQ(fake::InjectedFailures(), 1) << where;
    const Snapshot after = Take();

    if (run.fatal) {
      // Only the test of the source can end the run, before it changed anything.
      ++fatalRuns;
      EXPECT_EQ(run.exitCode, 1) << where;
      EXPECT_NE(run.console.find("not found"), std::string::npos) << where << run.console;
      EXPECT_EQ(after, before) << where;
      continue;
    }
    EXPECT_EQ(fake::OpenHandles(), 0) << where;
    EXPECT_EQ(fake::OpenSearches(), 0) << where;
    EXPECT_EQ(fake::OpenAllocations(), 0) << where;

    // What the failed call was about: a search its directory, anything else
    // its path; on both sides, with everything below, and the directories
    // above it that a removal then had to leave.
    std::string scope = fake::CanonicalPath(failed.path);
    if ((failed.op == Op::FindFirst || failed.op == Op::FindNext) && HasWildcard(scope.c_str()))
      scope = scope.substr(0, scope.find_last_of('\\'));
    auto concerned = [&](const std::string& path) {
      bool directory = after.count(path) != 0 && after.at(path).directory;
      return Within(path, scope) || Within(path, Mirror(scope)) ||
             (directory && (Within(scope, path) || Within(Mirror(scope), path)));
    };

    std::set<std::string> paths;
    for (const auto& [path, entry] : after) paths.insert(path);
    for (const auto& [path, entry] : expected) paths.insert(path);
    bool differs = false;
    for (const std::string& path : paths) {
      auto got = after.find(path);
      auto want = expected.find(path);
      if (got != after.end() && want != expected.end() && got->second == want->second) continue;
      differs = true;
      EXPECT_TRUE(concerned(path)) << where << ": " << path << " is not as a clean run leaves it";
      if (got == after.end()) continue;
      // Under a real name: the old version or the new one, nothing between.
      if (IsTempName(path)) {
        EXPECT_TRUE(failed.op == Op::DeleteFile || failed.op == Op::SetAttributes)
            << where << ": a temporary file " << path << " is left";
        continue;
      }
      if (got->second.directory) continue;
      auto old = before.find(path);
      bool isOld = old != before.end() && old->second.contents == got->second.contents;
      bool isNew = want != expected.end() && want->second.contents == got->second.contents;
      EXPECT_TRUE(isOld || isNew) << where << ": " << path << " holds " << got->second.contents.size()
                                  << " bytes: \"" << got->second.contents.substr(0, 40) << "\"";
    }
    if (differs) {
      ++differingRuns;
      EXPECT_GT(run.exitCode, 0) << where << ": the tree differs and no error was reported\n"
                                 << run.console;
    }
  }
  EXPECT_GT(differingRuns, total / 4);
  RecordProperty("calls", total);
  RecordProperty("fatal", fatalRuns);
  std::printf("[ figures  ] %s: %d faults injected, %d changed the result, %d fatal\n",
              scenario.name, total, differingRuns, fatalRuns);
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, FaultInjection,
    ::testing::Values(Scenario{"OneWayDelete", {"C:\\SRC", "D:\\DST", "/S", "/D", "/V"}},
                      Scenario{"TwoWay", {"C:\\SRC", "D:\\DST", "/E", "/S", "/V"}},
                      Scenario{"TwoWayDelete", {"C:\\SRC", "D:\\DST", "/E", "/D", "/S", "/V"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// ---- Stop requests: the same syncs asked to stop before each call in turn.

// The fake's system services with a stop request that a hook sets; the run
// it stops ends as a fatal end does, with this code.
constexpr int kStoppedCode = -2;
bool stopAsked = false;
SystemServices stoppingServices;
const SystemServices* unstoppedServices = nullptr;

void InstallStopRequests() {
  stopAsked = false;
  unstoppedServices = systemServices;
  stoppingServices = *systemServices;
  stoppingServices.stopRequested = [] { return stopAsked ? 1 : 0; };
  stoppingServices.exitStopped = [] {
    FlushConsole();
    throw fake::ProgramExit{kStoppedCode};
  };
  systemServices = &stoppingServices;
}

struct StopScenario {
  Scenario sync;
  fake::CopiesApart apart;
};

void PrintTo(const StopScenario& scenario, std::ostream* out) { *out << scenario.sync.name; }

class StopInjection : public ::testing::TestWithParam<StopScenario> {};

// Whenever the stop comes, the run ends at its next safe point: no temporary
// file left (the fake's have names), every file under a real name its old or
// its new version, no error reported, the line that says so last; a rerun
// then leaves the tree as a clean run does.
TEST_P(StopInjection, AStopBeforeAnyCallLosesNothing) {
  const StopScenario& scenario = GetParam();
  fake::Install();
  BuildTree();
  const Snapshot before = Take();
  fake::SetCopiesApart(scenario.apart);
  ASSERT_EQ(RunWords(scenario.sync.words).exitCode, 0);
  const Snapshot expected = Take();
  const int total = fake::Calls(Op::Any);

  int stopped = 0;
  for (int n = 1; n <= total; ++n) {
    fake::Install();
    BuildTree();
    fake::SetCopiesApart(scenario.apart);
    InstallStopRequests();
    fake::BeforeCall(Op::Any, n, [] { stopAsked = true; });
    const RunOutcome run = RunWords(scenario.sync.words);
    const std::string where = "stop before call " + std::to_string(n) + " of " + std::to_string(total);
    const Snapshot after = Take();
    if (run.exitCode == kStoppedCode) {
      ++stopped;
      const std::string line = "Interrupted: the run stopped before its end";
      EXPECT_EQ(run.console.substr(run.console.size() - std::min(run.console.size(), line.size())), line)
          << where;
      EXPECT_EQ(run.console.find("Error "), std::string::npos) << where << run.console;
    } else {
      // Asked after the last safe point: the run is whole.
      EXPECT_EQ(run.exitCode, 0) << where;
      EXPECT_EQ(after, expected) << where;
    }
    for (const auto& [path, entry] : after) {
      EXPECT_FALSE(IsTempName(path)) << where << ": a temporary file " << path << " is left";
      if (entry.directory || IsTempName(path)) continue;
      auto old = before.find(path);
      auto want = expected.find(path);
      const bool isOld = old != before.end() && old->second.contents == entry.contents;
      const bool isNew = want != expected.end() && want->second.contents == entry.contents;
      EXPECT_TRUE(isOld || isNew) << where << ": " << path << " holds " << entry.contents.size() << " bytes";
    }
    systemServices = unstoppedServices;
    ASSERT_EQ(RunWords(scenario.sync.words).exitCode, 0) << where;
    EXPECT_EQ(Take(), expected) << where << ": the rerun";
  }
  EXPECT_GT(stopped, total / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, StopInjection,
    ::testing::Values(
        StopScenario{{"OneWayDelete", {"C:\\SRC", "D:\\DST", "/S", "/D", "/V"}}, fake::CopiesApart::kNone},
        StopScenario{{"TwoWayDelete", {"C:\\SRC", "D:\\DST", "/E", "/D", "/S", "/V"}}, fake::CopiesApart::kNone},
        StopScenario{{"OneWayCopiesApart", {"C:\\SRC", "D:\\DST", "/S", "/D"}}, fake::CopiesApart::kDone}),
    [](const ::testing::TestParamInfo<StopScenario>& info) { return std::string(info.param.sync.name); });

}  // namespace
