// A search divided into tasks run side by side: each thread takes the next task from a shared
// queue and runs it on its own search over the one shared database. A thread that finds the queue
// empty while others still search is handed work by them: a running search gives away the
// pattern at the bottom of its stack, the one a single search would take last. What the tasks
// report is then put back in the order of a single search.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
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

  // After the search: the processor seconds of each task (0 for a task not run here), to see how
  // evenly the work divides.
  std::vector<double> task_seconds;
};

// Where a task's reports lie: a range of the collected list of the thread that ran it.
struct TaskOutput {
  static constexpr std::size_t kNotRun = std::numeric_limits<std::size_t>::max();
  std::size_t worker = kNotRun;
  std::size_t begin = 0, end = 0;
  double seconds = 0;
  // Tasks split off this one while it ran, in the order they were split off. A single search
  // takes the bottom of its stack last, so each comes after this task's own reports, the last
  // split off first.
  std::vector<std::size_t> handed_on;
};

namespace parallel_detail {

// The processor time of the calling thread, which a busy machine does not inflate.
inline double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

template <class Task>
struct TaskQueue {
  std::mutex mutex;
  std::condition_variable work;  // a task is ready, or none will come
  // Deques: a thread keeps its task and output by address while others add to them.
  std::deque<Task> tasks;         // tasks[t] is the work of outputs[t]
  std::deque<TaskOutput> outputs;
  std::deque<std::size_t> ready;  // tasks not yet taken, in the order to take them
  std::size_t running = 0, waiting = 0;
  // Threads waiting beyond the tasks ready for them; read without the lock between steps.
  std::atomic<std::ptrdiff_t> wanted{0};

  void Update() {
    wanted.store(static_cast<std::ptrdiff_t>(waiting) - static_cast<std::ptrdiff_t>(ready.size()),
                 std::memory_order_relaxed);
  }
};

}  // namespace parallel_detail

// What a running task's search may do for a thread that has nothing to do.
template <class Task>
class TaskShare {
 public:
  TaskShare(parallel_detail::TaskQueue<Task>& queue, std::size_t task)
      : queue_(queue), task_(task) {}

  // Whether a thread waits for work: cheap enough to ask between any two steps.
  bool Wanted() const { return queue_.wanted.load(std::memory_order_relaxed) > 0; }

  // Makes take() a task of its own when a thread still waits for one (else calls nothing and
  // returns false). take() must give the pattern a single search would take last from the stack
  // of this task: its reports are put after everything this task still reports.
  template <class Take>
  bool HandOn(Take&& take) {
    std::lock_guard<std::mutex> lock(queue_.mutex);
    if (queue_.waiting <= queue_.ready.size()) return false;
    const std::size_t t = queue_.outputs.size();
    queue_.tasks.push_back(take());
    queue_.outputs.emplace_back();
    queue_.outputs[task_].handed_on.push_back(t);
    queue_.ready.push_back(t);
    queue_.Update();
    queue_.work.notify_one();
    return true;
  }

  // Between two steps of a search with stack `stack`: hands the bottom on (take_bottom()) when a
  // thread waits and the stack holds more than the pattern about to be taken.
  template <class Stack, class Take>
  void Offer(const Stack& stack, Take&& take_bottom) {
    if (Wanted() && stack.size() > 1) HandOn(take_bottom);
  }

 private:
  parallel_detail::TaskQueue<Task>& queue_;
  std::size_t task_;
};

// The bottom of a search's stack, taken off it: the pattern a single search takes last.
template <class Stack>
auto TakeBottom(Stack& stack) {
  auto bottom = std::move(stack.front());
  stack.erase(stack.begin());
  return bottom;
}

namespace parallel_detail {

// Patterns [begin, end) of a thread's list.
struct Piece {
  const Collected* list;
  std::size_t begin, end;
};

// Appends the pieces to `out` in their order. Their patterns are copied by `threads` threads at
// once, each into its own part of the room made for them: a large result is thus copied, and its
// fresh pages touched, in a fraction of the time, which would otherwise add to every divided call.
inline void CopyInOrder(const std::vector<Piece>& pieces, std::size_t threads, Collected& out) {
  const ResultLimits& limits = out.limits();
  if (limits.with_sequences || limits.top_k != ResultLimits::kNone) {
    for (const Piece& piece : pieces) {
      for (std::size_t i = piece.begin; i < piece.end; ++i) {
        const SequenceView p = (*piece.list)[i];
        out.Add(p.values, p.length, piece.list->support(i));
      }
    }
    return;
  }
  // Where each piece goes.
  std::vector<std::size_t> at(pieces.size() + 1, 0), value_at(pieces.size() + 1, 0);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    at[k + 1] = at[k] + (piece.end - piece.begin);
    value_at[k + 1] = value_at[k] + piece.list->ValuesIn(piece.begin, piece.end);
  }
  const Collected::Room room = out.Extend(at.back(), value_at.back());
  // Thread j copies the pieces that begin in its share of the values (and patterns).
  const std::size_t copiers = std::max<std::size_t>(1, std::min(threads, pieces.size()));
  const std::size_t weight = at.back() + value_at.back();
  auto copy = [&](std::size_t j) {
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const std::size_t start = at[k] + value_at[k];
      if (start * copiers / std::max<std::size_t>(1, weight) != j) continue;
      pieces[k].list->CopyTo(pieces[k].begin, pieces[k].end, room, at[k], value_at[k]);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t j = 1; j < copiers; ++j) {
    try {
      helpers.emplace_back(copy, j);
    } catch (const std::system_error&) {
      break;
    }
  }
  copy(0);
  // The shares of helpers that could not start are copied here.
  for (std::size_t j = helpers.size() + 1; j < copiers; ++j) copy(j);
  for (std::thread& t : helpers) t.join();
}

}  // namespace parallel_detail

// The limits of each thread's list in a search on `threads` threads: every thread may fill its
// list up to a share of the call's memory budget, and the lists are copied into the call's at the
// end, so both count against it; the pattern cap is the call's, checked over all lists.
inline ResultLimits ThreadLimits(ResultLimits limits, std::size_t threads) {
  limits.max_patterns = ResultLimits::kNone;
  limits.memory_budget = std::max<std::uint64_t>(1, limits.memory_budget / (2 * threads));
  return limits;
}

// Runs every task as run(worker, task, share) on `threads` threads (a TaskShare<Task>& lets the
// task's search hand work on), worker w reporting into *lists[w], the tasks taken in order. Then
// copies the reports of all tasks in the order of a single search into `out`, at most
// `max_patterns` of them. A task cut short keeps what it reported (each pattern is true).
// Rethrows the first failure: the waiter's (Ctrl-C, a deadline), else a thread's; then
// SearchStopped(kMaxPatterns) when the cap was reached.
template <class Task, class Run>
void RunTasks(std::vector<Task>&& tasks, const std::vector<Collected*>& lists, Run&& run,
              ParallelWaiter& waiter, std::uint64_t max_patterns, Collected& out) {
  const std::size_t threads = lists.size();
  const std::size_t top_level = tasks.size();
  parallel_detail::TaskQueue<Task> queue;
  for (std::size_t t = 0; t < top_level; ++t) {
    queue.ready.push_back(t);
    queue.tasks.push_back(std::move(tasks[t]));
    queue.outputs.emplace_back();
  }
  queue.Update();

  std::atomic<bool> stop{false};
  std::vector<std::atomic<std::uint64_t>> found(threads);
  std::mutex mutex;
  std::condition_variable finished_one;
  std::size_t finished = 0;
  std::exception_ptr thread_failure, waiter_failure;
  bool capped = false;

  // The next task for worker w, or none when every task is done (or the search stops).
  auto next_task = [&](std::size_t& t) {
    std::unique_lock<std::mutex> lock(queue.mutex);
    if (queue.ready.empty() && queue.running > 0 && !stop) {
      ++queue.waiting;
      queue.Update();
      while (queue.ready.empty() && queue.running > 0 && !stop) {
        queue.work.wait_for(lock, std::chrono::milliseconds(10));
      }
      --queue.waiting;
    }
    const bool got = !stop && !queue.ready.empty();
    if (got) {
      t = queue.ready.front();
      queue.ready.pop_front();
      ++queue.running;
    }
    queue.Update();
    return got;
  };
  auto task_done = [&] {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (--queue.running == 0 && queue.ready.empty()) queue.work.notify_all();
  };

  auto body = [&](std::size_t w) {
    Collected& list = *lists[w];
    {
      ThreadInterruptHook hook([&] {
        found[w].store(list.size(), std::memory_order_relaxed);
        if (stop.load(std::memory_order_relaxed)) {
          throw SearchStopped(SearchStopped::Reason::kCancelled);
        }
      });
      std::size_t t = 0;
      while (next_task(t)) {
        Task* task;
        TaskOutput* output;
        {
          std::lock_guard<std::mutex> lock(queue.mutex);
          task = &queue.tasks[t];
          output = &queue.outputs[t];
        }
        const std::size_t begin = list.size();
        const double started = parallel_detail::ThreadSeconds();
        bool cut = false;
        try {
          TaskShare<Task> share(queue, t);
          run(w, *task, share);
        } catch (const SearchStopped&) {
          cut = true;
        } catch (...) {
          std::lock_guard<std::mutex> lock(mutex);
          if (!thread_failure) thread_failure = std::current_exception();
          stop = true;
          cut = true;
        }
        output->worker = w;
        output->begin = begin;
        output->end = list.size();
        output->seconds = parallel_detail::ThreadSeconds() - started;
        found[w].store(list.size(), std::memory_order_relaxed);
        task_done();
        if (cut) {
          stop = true;
          break;
        }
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
  for (const TaskOutput& task : queue.outputs) waiter.task_seconds.push_back(task.seconds);
  // Each top-level task, then what was split off it, the last split off first, each followed by
  // what was split off it in turn; cut at max_patterns.
  std::vector<parallel_detail::Piece> pieces;
  std::vector<std::size_t> pending;
  std::uint64_t room = max_patterns - std::min<std::uint64_t>(max_patterns, out.size());
  for (std::size_t top = top_level; top-- > 0;) pending.push_back(top);
  while (!pending.empty() && room > 0) {
    const TaskOutput& task = queue.outputs[pending.back()];
    pending.pop_back();
    pending.insert(pending.end(), task.handed_on.begin(), task.handed_on.end());
    if (task.worker == TaskOutput::kNotRun || task.begin == task.end) continue;
    const std::size_t end = task.begin + std::min<std::uint64_t>(room, task.end - task.begin);
    pieces.push_back({lists[task.worker], task.begin, end});
    room -= end - task.begin;
  }
  parallel_detail::CopyInOrder(pieces, threads, out);
  if (waiter_failure) std::rethrow_exception(waiter_failure);
  if (thread_failure) std::rethrow_exception(thread_failure);
  if (capped || out.size() >= max_patterns) throw SearchStopped(SearchStopped::Reason::kMaxPatterns);
}

}  // namespace common
