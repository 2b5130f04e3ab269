// What the host's and Windows' thread pools share: how many threads a run
// takes (SYNMIR_JOBS), and how a pool's threads start and stop. A pool holds
// `lock`, `work` (its threads wait there), `done` (the starter waits there),
// `threads`, `started` (each thread raises it under the lock as it enters
// its loop) and `stopping`.
#pragma once
#include <mutex>
#include <system_error>
#include <thread>

// How many threads copy and read ahead, from the value of SYNMIR_JOBS (null
// when unset) and the count of online cores: a positive integer as it is (at
// most kMostCopyJobs), anything else as unset, which is the cores, at most
// kDefaultCopyJobs. 1 is the walk alone.
constexpr int kDefaultCopyJobs = 8;
constexpr int kMostCopyJobs = 64;
inline int CopyJobsFrom(const char* value, long cores) {
  if (value != nullptr && value[0] != '\0') {
    long jobs = 0;
    const char* at = value;
    for (; *at >= '0' && *at <= '9'; ++at)
      if (jobs <= kMostCopyJobs) jobs = jobs * 10 + (*at - '0');
    if (*at == '\0' && jobs > 0) return jobs < kMostCopyJobs ? (int)jobs : kMostCopyJobs;
  }
  if (cores < 1) return 1;
  return cores < kDefaultCopyJobs ? (int)cores : kDefaultCopyJobs;
}

// Starts up to `count` threads running `work(pool)` and waits until each is
// in its loop (a thread still starting may hold the allocator's lock, which
// a process forked then would never see released); false when none started.
template <typename Pool, typename Work>
bool StartWorkers(Pool* pool, int count, Work work) {
  for (int i = 0; i < count; ++i) {
    try {
      pool->threads.emplace_back(work, pool);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool->threads.empty()) return false;
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->done.wait(hold, [pool] { return pool->started == pool->threads.size(); });
  return true;
}

// Has the threads leave their loop and waits for each.
template <typename Pool>
void StopWorkers(Pool* pool) {
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->stopping = true;
  }
  pool->work.notify_all();
  for (std::thread& thread : pool->threads) thread.join();
}
