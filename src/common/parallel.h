// A search divided into tasks run side by side: each thread takes the next task from a shared
// counter and runs it on its own search over the one shared database; what the tasks report is
// then put back in task order, which the caller makes the order of a single search.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "common/collected.h"
#include "common/interrupt.h"
#include "common/limits.h"

namespace common {

// The thread that waits while the search threads work: it lets go of what they must not hold (the
// interpreter lock) and checks every few milliseconds whether they should stop.
class ParallelWaiter {
 public:
  virtual ~ParallelWaiter() = default;
  virtual void Begin() {}
  // Called about every 10 ms with the patterns found so far; throws to stop every thread.
  virtual void Poll(std::uint64_t patterns_found) { (void)patterns_found; }
  virtual void End() {}

  // After the search: the seconds each task took, in task order (0 for a task not run here), to
  // see how evenly the work divides.
  std::vector<double> task_seconds;
};

// Where a task's reports lie: a range of the collected list of the thread that ran it.
struct TaskOutput {
  static constexpr std::size_t kNotRun = std::numeric_limits<std::size_t>::max();
  std::size_t worker = kNotRun;
  std::size_t begin = 0, end = 0;
  double seconds = 0;
};

// Runs every task whose output is still kNotRun as run(worker, task) on `threads` threads, worker
// w reporting into *lists[w]. Then copies the reports of all tasks, in task order, into `out`, at
// most `max_patterns` of them. A task cut short keeps what it reported (each pattern is true).
// Rethrows the first failure: the waiter's (Ctrl-C, a deadline), else a thread's; then
// SearchStopped(kMaxPatterns) when the cap was reached.
template <class Run>
void RunTasks(std::vector<TaskOutput>& outputs, const std::vector<Collected*>& lists, Run&& run,
              ParallelWaiter& waiter, std::uint64_t max_patterns, Collected& out) {
  const std::size_t threads = lists.size();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::vector<std::atomic<std::uint64_t>> found(threads);
  std::mutex mutex;
  std::condition_variable finished_one;
  std::size_t finished = 0;
  std::exception_ptr thread_failure, waiter_failure;
  bool capped = false;

  auto body = [&](std::size_t w) {
    Collected& list = *lists[w];
    {
      ThreadInterruptHook hook([&] {
        found[w].store(list.size(), std::memory_order_relaxed);
        if (stop.load(std::memory_order_relaxed)) {
          throw SearchStopped(SearchStopped::Reason::kCancelled);
        }
      });
      while (!stop.load(std::memory_order_relaxed)) {
        const std::size_t t = next.fetch_add(1);
        if (t >= outputs.size()) break;
        if (outputs[t].worker != TaskOutput::kNotRun) continue;
        const std::size_t begin = list.size();
        const auto started = std::chrono::steady_clock::now();
        bool cut = false;
        try {
          run(w, t);
        } catch (const SearchStopped&) {
          cut = true;
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!thread_failure) thread_failure = std::current_exception();
          stop = true;
          cut = true;
        }
        outputs[t] = {w, begin, list.size(),
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
        found[w].store(list.size(), std::memory_order_relaxed);
        if (cut) break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++finished;
    finished_one.notify_one();
  };

  std::vector<std::thread> pool;
  waiter.Begin();
  try {
    for (std::size_t w = 0; w < threads; ++w) pool.emplace_back(body, w);
  } catch (...) {
    // No thread for every worker: what the started ones cannot do is left to nobody.
    std::lock_guard<std::mutex> lock(mutex);
    if (!thread_failure) thread_failure = std::current_exception();
    stop = true;
    finished += threads - pool.size();
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < threads) {
      finished_one.wait_for(lock, std::chrono::milliseconds(10));
      if (stop) continue;
      lock.unlock();
      std::uint64_t total = 0;
      for (const auto& f : found) total += f.load(std::memory_order_relaxed);
      try {
        if (total >= max_patterns) {
          capped = true;
          stop = true;
        } else {
          waiter.Poll(total);
        }
      } catch (...) {
        waiter_failure = std::current_exception();
        stop = true;
      }
      lock.lock();
    }
  }
  for (std::thread& t : pool) t.join();
  waiter.End();

  waiter.task_seconds.clear();
  for (const TaskOutput& task : outputs) {
    waiter.task_seconds.push_back(task.seconds);
    if (task.worker == TaskOutput::kNotRun) continue;
    const Collected& list = *lists[task.worker];
    for (std::size_t i = task.begin; i < task.end && out.size() < max_patterns; ++i) {
      const SequenceView p = list[i];
      out.Add(p.values, p.length, list.support(i));
    }
  }
  if (waiter_failure) std::rethrow_exception(waiter_failure);
  if (thread_failure) std::rethrow_exception(thread_failure);
  if (capped || out.size() >= max_patterns) throw SearchStopped(SearchStopped::Reason::kMaxPatterns);
}

}  // namespace common
