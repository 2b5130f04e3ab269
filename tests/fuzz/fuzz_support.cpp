#include "fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <set>

#include "driver/driver.h"
#include "expand/expand.h"
#include "netware/netware.h"
#include "fake/fake_platform.h"
#include "fake/fake_run.h"
#include "platform/system.h"

namespace fuzz {
namespace {

// The fake's system services with the heap tracked here, so that blocks a
// fatal end leaves behind can be released before the next input.
SystemServices trackedServices;
std::set<void*> liveBlocks;

void* TrackedAllocate(size_t bytes) {
  void* block = malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) liveBlocks.insert(block);
  return block;
}

void TrackedRelease(void* block) {
  if (block == nullptr) return;
  Check(liveBlocks.erase(block) == 1, "released a block that was not allocated");
  free(block);
}

void ReleaseLeftovers() {
  for (void* block : liveBlocks) free(block);
  liveBlocks.clear();
}

}  // namespace

void Check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

void InstallTree() {
  ReleaseLeftovers();
  fake::Install();
  trackedServices = *systemServices;
  trackedServices.allocate = TrackedAllocate;
  trackedServices.release = TrackedRelease;
  systemServices = &trackedServices;
  fake::SetEnvironment({"PATH=C:\\DOS", "SRC=C:\\SRC", "DST=D:\\DST", "EMPTY=", "LONG=" + std::string(300, 'x')});

  const fake::DosStamp old = fake::MakeStamp(1994, 5, 1, 12);
  const fake::DosStamp newer = fake::MakeStamp(2001, 7, 2, 8, 30);
  fake::AddFile("C:\\SRC\\A.TXT", "alpha", old);
  fake::AddFile("C:\\SRC\\B.DOC", "bravo bravo", newer, kAttrReadOnly | kAttrArchive);
  fake::AddFile("C:\\SRC\\H.SYS", "hidden", old, kAttrHidden | kAttrSystem);
  fake::AddFile("C:\\SRC\\SUB\\C.TXT", "charlie", old);
  fake::AddFile("C:\\SRC\\SUB\\DEEP\\D.TXT", "", newer);
  fake::AddFile("D:\\DST\\A.TXT", "alpha, older", fake::MakeStamp(1990, 1, 1));
  fake::AddFile("D:\\DST\\B.DOC", "bravo", old);
  fake::AddFile("D:\\DST\\EXTRA.TXT", "extra", old, kAttrReadOnly);
  fake::AddFile("D:\\DST\\GONE\\E.TXT", "echo", old);
  fake::AddFile("C:\\CMD\\INNER.CMD", "C:\\SRC\\SUB D:\\DST\\SUB /S\n", old);
}

Outcome RunProgramOn(const std::vector<std::string>& words) {
  const fake::RunOutcome run = fake::RunWords(words);
  Outcome outcome{run.exitCode, run.fatal};
  Check(outcome.exitCode >= 0 && outcome.exitCode <= 255, "exit code out of range");
  if (!outcome.fatal) {
    Check(fake::OpenHandles() == 0, "a handle left open");
    Check(fake::OpenSearches() == 0, "a search left open");
    Check(liveBlocks.empty(), "a heap block left allocated");
    Check(runCounters.errorCount == 0 || outcome.exitCode != 0, "errors but exit code 0");
  } else {
    Check(outcome.exitCode == 1, "a fatal end with a code other than 1");
  }
  ReleaseLeftovers();
  return outcome;
}

void RunNetWareClient() {
  InitRequester();
  // Each output in a buffer of exactly its documented size.
  uint16_t handle = 0, number = 0, version = 0;
  char name[kObjectNameBytes], server[kServerNameBytes];
  uint8_t type[kObjectTypeBytes], id[kObjectIdBytes], login[kLoginTimeBytes];
  uint8_t address[kStationAddressBytes], clock[kServerDateTimeBytes];
  char text[kPropertyTextBytes], item[kItemTextBytes + 1];
  ReadDefaultConnection(&handle);
  ReadConnectionNumber(handle, &number);
  ReadServerVersion(handle, &version);
  ReadConnectionInfo(handle, number, name, type, id, login);
  ReadStationAddress(handle, number, address);
  ReadServerDateTime(handle, clock);
  ReadServerName(handle, server);
  char property[] = "IDENTIFICATION";
  ReadUserProperty(handle, property, text);
  char groups[] = "GROUPS_I'M_IN";
  ReadUserPropertyItem(handle, groups, 2, item);

  char line[] =
      "%LOGIN_NAME %FULL_NAME %USER_ID %FILE_SERVER %STATION %P_STATION %NETWORK_ADDRESS "
      "%OS_VERSION %YEAR %DAY_OF_WEEK %HOUR24 %[IDENTIFICATION] %[!UID] %[EMAIL_ADDRESSES,1] "
      "%[SUPERVISOR,1][IDENTIFICATION] %[x]\n";
  char* expanded = ExpandLine(line, 0);
  if (expanded != nullptr) ReleaseMemory(expanded);
}

std::vector<std::string> Split(const uint8_t* data, size_t size, char separator, size_t limit) {
  std::vector<std::string> pieces;
  std::string piece;
  for (size_t i = 0; i < size && pieces.size() < limit; ++i) {
    if ((char)data[i] == separator) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back((char)data[i]);
    }
  }
  if (pieces.size() < limit && (!piece.empty() || size == 0)) pieces.push_back(piece);
  return pieces;
}

}  // namespace fuzz
