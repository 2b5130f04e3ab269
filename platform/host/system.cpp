// System services of the Linux host.
//
// The master environment is reached the DOS way, through a chain of program
// segment prefixes. The host emulates one PSP for each process from this
// program up to the root command interpreter: the program's parent and its
// ancestors up to the session leader (or the last process below PID 1). A
// PSP's environment is the process's initial environment from
// /proc/<pid>/environ; when that cannot be read its environment segment is 0.
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_rules.h"
#include "platform/host/host.h"

namespace {

std::string environmentBlock;

uint16_t HostFreeHeapBytes() { return 0xFFFF; }
void* HostAllocate(size_t bytes) { return malloc(bytes); }
void HostRelease(void* block) { free(block); }

void HostExitProgram(int code) {
  FinishConsole();
  _exit(code);
}

const char* HostOwnEnvironment() { return environmentBlock.c_str(); }

// The signal that asked the run to stop, 0 before any did. The handler only
// notes it; the engine stops at its next safe point. The first signal's own
// action is back once it came, so that a second one ends the program at once
// (a run waiting on a call that does not come back).
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

void NoteStop(int signal) {
  int none = 0;
  stopSignal.compare_exchange_strong(none, signal);
}


// The shell and whoever waits for the program see it killed by the signal
// that stopped it (status 130 for SIGINT in a shell), so that a script that
// runs it stops too.
void HostExitStopped() {
  FinishConsole();
  const int signal = stopSignal.load();
  if (signal == 0) _exit(1);
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal);
  pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// The emulated PSP chain: entry 0 is the program, the last entry the root,
// which is its own parent.
constexpr uint16_t kPspBase = 0x0100;
constexpr uint16_t kEnvironmentBase = 0x4000;
constexpr uint16_t kSegmentStep = 0x10;
constexpr size_t kChainLimit = 64;

struct EmulatedPsp {
  pid_t pid;  // 0 when there is no such process
  bool environmentRead;
  bool hasEnvironment;
  std::string environment;  // a DOS block: entries, each zero-terminated, then an empty one
};

std::vector<EmulatedPsp> pspChain;

uint16_t PspSegment(size_t index) { return (uint16_t)(kPspBase + index * kSegmentStep); }
uint16_t EnvironmentSegment(size_t index) {
  return (uint16_t)(kEnvironmentBase + index * kSegmentStep);
}

// The parent and session of a process from /proc/<pid>/stat; false when it
// cannot be read.
bool ReadProcessLinks(pid_t pid, pid_t* parent, pid_t* session) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks and parentheses itself.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long parentId = 0, group = 0, sessionId = 0;
  if (!(fields >> state >> parentId >> group >> sessionId)) return false;
  *parent = (pid_t)parentId;
  *session = (pid_t)sessionId;
  return true;
}

void BuildPspChain() {
  if (!pspChain.empty()) return;
  pspChain.push_back({getpid(), true, true, environmentBlock});
  pid_t process = getppid();
  while (pspChain.size() < kChainLimit) {
    pspChain.push_back({process > 0 ? process : 0, false, false, std::string()});
    pid_t parent = 0, session = 0;
    if (process <= 1 || !ReadProcessLinks(process, &parent, &session)) break;
    if (session == process || parent <= 1) break;
    process = parent;
  }
}

bool ReadProcessEnvironment(pid_t pid, std::string* block) {
  if (pid <= 0) return false;
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!file) return false;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  // A process may have overwritten its area: make sure the block ends.
  if (!text.empty() && text.back() != '\0') text += '\0';
  text += '\0';
  *block = text;
  return true;
}

EmulatedPsp* PspAt(uint16_t segment) {
  BuildPspChain();
  for (size_t i = 0; i < pspChain.size(); ++i)
    if (PspSegment(i) == segment) return &pspChain[i];
  return nullptr;
}

uint16_t HostOwnPspSegment() {
  BuildPspChain();
  return PspSegment(0);
}

uint16_t HostReadSegmentWord(uint16_t segment, uint16_t offset) {
  EmulatedPsp* psp = PspAt(segment);
  if (psp == nullptr) return 0;
  size_t index = (size_t)(psp - pspChain.data());
  if (offset == kPspParentOffset) return PspSegment(index + 1 < pspChain.size() ? index + 1 : index);
  if (offset == kPspEnvironmentOffset) {
    if (!psp->environmentRead) {
      psp->environmentRead = true;
      psp->hasEnvironment = ReadProcessEnvironment(psp->pid, &psp->environment);
    }
    return psp->hasEnvironment ? EnvironmentSegment(index) : 0;
  }
  return 0;
}

const char* HostSegmentText(uint16_t segment, uint16_t offset) {
  BuildPspChain();
  for (size_t i = 0; i < pspChain.size(); ++i) {
    const EmulatedPsp& psp = pspChain[i];
    if (EnvironmentSegment(i) != segment || !psp.hasEnvironment) continue;
    return offset < psp.environment.size() ? psp.environment.data() + offset : nullptr;
  }
  return nullptr;
}

void HostReadLocalClock(uint8_t clock[7]) {
  HostClockAt(time(nullptr), clock);
}

// The name of the account the program runs as, as a login shell knows it.
void HostReadLocalUserName(char* name, size_t capacity) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  const char* text = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    text = found->pw_name;
  if (text == nullptr) text = getenv("LOGNAME");
  if (text == nullptr || capacity == 0) return;
  snprintf(name, capacity, "%s", text);
}

}  // namespace

int HostStopRequested() { return stopSignal.load(std::memory_order_relaxed); }

const SystemServices hostSystemServices = {
    .freeHeapBytes = HostFreeHeapBytes,
    .allocate = HostAllocate,
    .release = HostRelease,
    .exitProgram = HostExitProgram,
    .ownEnvironment = HostOwnEnvironment,
    .ownPspSegment = HostOwnPspSegment,
    .readSegmentWord = HostReadSegmentWord,
    .segmentText = HostSegmentText,
    .readLocalClock = HostReadLocalClock,
    .readLocalUserName = HostReadLocalUserName,
    .stopRequested = HostStopRequested,
    .exitStopped = HostExitStopped,
};

void InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  // System calls go on where they were; the walk notices at its next step.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored at the start stays so (a background job, nohup).
    struct sigaction found;
    if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  // A stream whose reader has gone fails its writes instead (EPIPE).
  signal(SIGPIPE, SIG_IGN);
}

void SetHostEnvironment(char** environment) {
  environmentBlock.clear();
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    environmentBlock += *entry;
    environmentBlock += '\0';
  }
  environmentBlock += '\0';
  pspChain.clear();
}
