// A search divided into tasks run side by side: each thread takes the next task from a shared
// queue and runs it on its own search over the one shared database. A thread that finds the queue
// empty while others still search is handed work by them: a running search gives away the
// pattern at the bottom of its stack, the one a single search would take last. What the tasks
// report moves into one result, in the order of a single search, while they run.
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
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/collected.h"
#include "common/interrupt.h"
#include "common/limits.h"
#include "common/phases.h"

namespace common {

// A pattern a search stopped at before extending it: what is left below it is unexplored.
struct Unexplored {
  std::vector<std::int32_t> pattern;
  std::uint64_t support = 0;
};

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
  // What the threads may hold of reports not yet in the result before they wait for it to take
  // them: a call that writes its patterns out as they come sets a bound, so that the threads
  // wait for the writing instead of holding what it has not written.
  std::uint64_t backlog_bytes = std::numeric_limits<std::uint64_t>::max();
  // A search that hands back what it has not explored (0: none does): after this many seconds
  // every thread stops between two steps, once it has taken one, and the patterns left on its
  // stack and those of the tasks not taken go to `unexplored`, in no particular order. What was
  // reported stays reported: every pattern whose subtree was searched, and the unexplored ones.
  double time_slice = 0;
  std::vector<Unexplored> unexplored;
};

// Thrown between two steps of a search that hands back the rest of its stack.
struct SliceEnded {};

namespace parallel_detail {

// The processor time of the calling thread, which a busy machine does not inflate.
inline double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Reports of a thread kept for the waiting thread to move into the result: a thread parks its
// list (takes a spare in its place) when it passes a piece's size, and when it stops, so that
// no thread holds much and the result needs no second copy of the patterns.
struct Piece {
  Collected::Arrays reports;
  bool parked = false;    // the thread has let go of it
  std::size_t users = 0;  // segments not moved yet
  std::size_t bytes = 0;  // its reports' flat bytes
};

// Reports [begin, end) of piece `piece`, all of one task.
struct Segment {
  std::size_t piece, begin, end;
  std::size_t bytes;  // their flat bytes
};

// What a task reported, in order, and the tasks split off it while it ran, in the order they
// were split off. A single search takes the bottom of its stack last, so each comes after this
// task's own reports, the last split off first.
struct TaskOutput {
  static constexpr std::size_t kNotRun = std::numeric_limits<std::size_t>::max();
  std::size_t worker = kNotRun;
  double seconds = 0;
  bool taken = false, done = false;
  std::vector<Segment> segments;
  std::size_t moved = 0;  // segments moved into the result
  std::size_t unmoved_bytes = 0;  // of the segments parked and not moved
  std::vector<std::size_t> handed_on;
};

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
  std::deque<Piece> pieces;
  // Arrays of moved pieces, their pages kept: a thread's next list maps nothing new. Two a
  // thread serve, more would hold memory for nothing.
  std::vector<Collected::Arrays> spares;
  std::size_t spare_limit = 0;
  std::size_t piece_bytes = 0;  // a thread parks its list past this size,
  std::uint64_t piece_patterns = 0;  // or with this many patterns (the cap, which it then meets)
  // The piece the result waits for, parked at its thread's next step.
  std::atomic<std::size_t> wanted_piece{std::numeric_limits<std::size_t>::max()};
  std::atomic<bool> stop{false};
  // The time slice is over: no thread takes a new task or step, once it has taken one.
  std::atomic<bool> slice_over{false};
  double slice_seconds = 0;  // 0: no slice
  std::vector<Task> unexplored;  // taken off the threads' stacks at the slice's end
  // Parked reports not yet in the result, and the bound past which threads wait for them to move
  // (the task whose reports come next never waits, nor any while that task waits for a thread).
  std::uint64_t backlog = 0, backlog_limit = std::numeric_limits<std::uint64_t>::max();
  std::size_t head = 0;           // the task whose reports come next
  std::condition_variable moved;  // reports moved into the result

  // Whether the time slice is over for a thread whose first step that explores began at its
  // processor seconds `started` (-1: none yet). A thread's own processor time, which a busy
  // machine does not stretch; loading and the way down to the scope's patterns not counted.
  bool SliceOver(double started) {
    if (slice_over.load(std::memory_order_relaxed)) return true;
    if (slice_seconds <= 0 || started < 0 || ThreadSeconds() - started < slice_seconds) {
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    slice_over = true;
    work.notify_all();
    return true;
  }
  void Update() {
    wanted.store(static_cast<std::ptrdiff_t>(waiting) - static_cast<std::ptrdiff_t>(ready.size()),
                 std::memory_order_relaxed);
  }
  // A new piece for a thread's list; with the lock held.
  std::size_t NewPiece() {
    pieces.emplace_back();
    return pieces.size() - 1;
  }
  // Ends task t's reports [begin, end) in piece p; with the lock held.
  void Close(std::size_t t, std::size_t p, std::size_t begin, const Collected& list) {
    const std::size_t end = list.size();
    if (begin == end) return;
    const std::size_t bytes = sizeof(std::int32_t) * list.ValuesIn(begin, end) +
                              (sizeof(std::size_t) + sizeof(std::uint64_t)) * (end - begin);
    outputs[t].segments.push_back({p, begin, end, bytes});
    outputs[t].unmoved_bytes += bytes;
    ++pieces[p].users;
  }
  // Parks piece p, held in `list`, where task t has reported since `begin`: the list goes on
  // in a new piece, returned, where the task's reports begin at 0.
  // With `may_wait`, waits while the backlog is past its bound.
  std::size_t Park(std::size_t t, std::size_t p, std::size_t begin, Collected& list,
                   bool may_wait) {
    std::unique_lock<std::mutex> lock(mutex);
    Close(t, p, begin, list);
    Collected::Arrays spare;
    if (!spares.empty()) {
      spare = std::move(spares.back());
      spares.pop_back();
    }
    pieces[p].bytes = list.FlatBytes();
    backlog += pieces[p].bytes;
    list.Exchange(spare);
    pieces[p].reports = std::move(spare);
    pieces[p].parked = true;
    if (pieces[p].users == 0) Recycle(p);
    const std::size_t next = NewPiece();
    while (may_wait && !stop && Behind(t)) moved.wait_for(lock, std::chrono::milliseconds(10));
    return next;
  }
  // Whether task t must wait for the result to take what was parked: past the bound, the task
  // whose reports come next waits for its own to move, any other for all (unless that task is
  // not taken yet: a thread must be free to take it).
  bool Behind(std::size_t t) const {
    if (head == t) return outputs[t].unmoved_bytes > backlog_limit;
    return backlog > backlog_limit && outputs[head].taken;
  }
  // Keeps the pages of a piece moved into the result for a thread's next list, unless it grew
  // large (a piece that outgrew its size by a long step).
  void Recycle(std::size_t p) {
    backlog -= pieces[p].bytes;
    Collected::Arrays reports = std::move(pieces[p].reports);
    if (reports.values.capacity_bytes() > 4 * piece_bytes || spares.size() >= spare_limit) return;
    reports.values.truncate();
    reports.ends.truncate();
    reports.supports.truncate();
    spares.push_back(std::move(reports));
  }
};

}  // namespace parallel_detail

namespace parallel_detail {

// Where a thread reports: its list, the piece the list holds, where its task's reports begin.
struct Worker {
  Collected* list;
  std::size_t piece = 0, begin = 0;
  bool stepped = false;  // it has taken a step: at the slice's end it takes no more
  double slice_start = -1;  // its processor seconds at that step, with a time slice
  std::uint32_t steps = 0;  // since then
};

}  // namespace parallel_detail

// What a running task's search may do for a thread that has nothing to do, and for the result.
// A thread reads its clock for the time slice every this many steps: a step may take well under
// a microsecond, the clock a fraction of one.
constexpr std::uint32_t kSliceSteps = 16;

template <class Task>
class TaskShare {
 public:
  struct Always {
    bool operator()() const { return true; }
  };

  TaskShare(parallel_detail::TaskQueue<Task>& queue, std::size_t task,
            parallel_detail::Worker& worker)
      : queue_(queue), task_(task), worker_(worker) {}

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
  // thread waits and the stack holds more than the pattern about to be taken; parks the
  // thread's list when it has grown to a piece. Once the time slice is over and the thread has
  // taken a step that `explores()` (one not only on the way to the scope's patterns), takes
  // the whole stack off for the unexplored and ends the task (SliceEnded).
  template <class Stack, class Take, class Explores = Always>
  void Offer(const Stack& stack, Take&& take_bottom, Explores&& explores = {}) {
    // The clock is read at a thread's first step that explores and every kSliceSteps after.
    if (worker_.stepped && (queue_.slice_over.load(std::memory_order_relaxed) ||
                            (worker_.steps++ % kSliceSteps == 0 &&
                             queue_.SliceOver(worker_.slice_start)))) {
      std::lock_guard<std::mutex> lock(queue_.mutex);
      while (!stack.empty()) queue_.unexplored.push_back(take_bottom());
      throw SliceEnded{};
    }
    if (!worker_.stepped && explores()) {
      worker_.stepped = true;
      if (queue_.slice_seconds > 0) worker_.slice_start = parallel_detail::ThreadSeconds();
    }
    if (Wanted() && stack.size() > 1) HandOn(take_bottom);
    if (worker_.list->FlatBytes() >= queue_.piece_bytes ||
        worker_.list->size() >= queue_.piece_patterns ||
        worker_.piece == queue_.wanted_piece.load(std::memory_order_relaxed)) {
      Park();
    }
  }
  void Park() {
    worker_.piece = queue_.Park(task_, worker_.piece, worker_.begin, *worker_.list, true);
    worker_.begin = 0;
  }

 private:
  parallel_detail::TaskQueue<Task>& queue_;
  std::size_t task_;
  parallel_detail::Worker& worker_;
};

// The bottom of a search's stack, taken off it: the pattern a single search takes last.
template <class Stack>
auto TakeBottom(Stack& stack) {
  auto bottom = std::move(stack.front());
  stack.erase(stack.begin());
  return bottom;
}

// What a divided search leaves besides its reports: the processor seconds of each task (0 for
// a task not run), to see how evenly the work divides, and why it ended early, if it did.
struct TaskReport {
  std::vector<double> task_seconds;
  std::exception_ptr failure;  // the waiter's (Ctrl-C, a deadline), else a thread's
  bool capped = false;         // the pattern cap was reached
  // Rethrows the failure, else SearchStopped(kMaxPatterns) when capped.
  void Rethrow() const {
    if (failure) std::rethrow_exception(failure);
    if (capped) throw SearchStopped(SearchStopped::Reason::kMaxPatterns);
  }
};

// A list parked past this size: large enough that parking costs nothing beside the search (a
// few hundred parks for a result of a hundred megabytes), small enough that the threads' lists
// and their spares hold little of the result (with 1 MiB, 15 threads held 7-10 MB more at the
// peak on the large-output rows).
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

// Runs tasks on threads, each thread taking the next task from the queue, and moves what they
// report into one result in the order of a single search while they run.
template <class Task>
class TaskPool {
 public:
  // Worker w reports into *lists[w]; at most `max_patterns` reports reach `out`.
  TaskPool(std::vector<Task>&& tasks, const std::vector<Collected*>& lists, ParallelWaiter& waiter,
           std::uint64_t max_patterns, Collected& out, std::size_t piece_bytes)
      : lists_(lists), waiter_(waiter), out_(out), found_(lists.size()),
        room_(max_patterns - std::min<std::uint64_t>(max_patterns, out.size())),
        max_patterns_(max_patterns) {
    queue_.piece_bytes = piece_bytes;
    queue_.piece_patterns = max_patterns;
    queue_.backlog_limit = waiter.backlog_bytes;
    queue_.slice_seconds = waiter.time_slice;
    queue_.spare_limit = 2 * lists.size();
    for (std::size_t t = 0; t < tasks.size(); ++t) {
      queue_.ready.push_back(t);
      queue_.tasks.push_back(std::move(tasks[t]));
      queue_.outputs.emplace_back();
    }
    for (std::size_t t = tasks.size(); t-- > 0;) pending_.push_back(t);
    queue_.Update();
  }

  // Runs every task as run(worker, task, share) (a TaskShare<Task>& lets the task's search hand
  // work on). A task cut short keeps what it reported (each pattern is true).
  template <class Search>
  TaskReport Run(Search&& run) {
    const std::size_t threads = lists_.size();
    std::vector<std::thread> pool;
    MarkPhase("plan");
    waiter_.Begin();
    try {
      for (std::size_t w = 0; w < threads; ++w) pool.emplace_back([this, w, &run] { Work(w, run); });
    } catch (...) {
      // No thread for every worker: what the started ones cannot do is left to nobody.
      Fail(thread_failure_);
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ += threads - pool.size();
    }
    Wait();
    for (std::thread& t : pool) t.join();
    MarkPhase("search");
    waiter_.End();
    Gather(true);
    TaskReport report;
    for (const parallel_detail::TaskOutput& task : queue_.outputs) {
      report.task_seconds.push_back(task.seconds);
    }
    report.failure = waiter_failure_ ? waiter_failure_ : thread_failure_;
    report.capped = capped_ || out_.size() >= max_patterns_;
    return report;
  }

  // After Run: the patterns a time slice left unexplored, those of the tasks not taken first.
  std::vector<Task> TakeUnexplored() {
    std::vector<Task> left;
    for (std::size_t t : queue_.ready) left.push_back(std::move(queue_.tasks[t]));
    queue_.ready.clear();
    for (Task& task : queue_.unexplored) left.push_back(std::move(task));
    queue_.unexplored.clear();
    return left;
  }

 private:
  void Fail(std::exception_ptr& failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure) failure = std::current_exception();
    queue_.stop = true;
  }

  // The next task, or none when every task is done (or the search stops). A thread that must
  // wait for one parks its list first: the result may wait for what it holds.
  bool NextTask(std::size_t& t, parallel_detail::Worker& worker) {
    if (worker.stepped) queue_.SliceOver(worker.slice_start);
    std::unique_lock<std::mutex> lock(queue_.mutex);
    if (queue_.ready.empty() && !worker.list->empty()) {
      lock.unlock();
      worker.piece = queue_.Park(0, worker.piece, worker.list->size(), *worker.list, false);
      lock.lock();
    }
    const bool over = queue_.slice_over && worker.stepped;
    if (queue_.ready.empty() && queue_.running > 0 && !queue_.stop && !over) {
      ++queue_.waiting;
      queue_.Update();
      while (queue_.ready.empty() && queue_.running > 0 && !queue_.stop &&
             !(queue_.slice_over && worker.stepped)) {
        queue_.work.wait_for(lock, std::chrono::milliseconds(10));
      }
      --queue_.waiting;
    }
    const bool got = !queue_.stop && !queue_.ready.empty() && !(queue_.slice_over && worker.stepped);
    if (got) {
      t = queue_.ready.front();
      queue_.ready.pop_front();
      queue_.outputs[t].taken = true;
      ++queue_.running;
    }
    queue_.Update();
    return got;
  }

  template <class Search>
  void Work(std::size_t w, Search& run) {
    parallel_detail::Worker worker{lists_[w]};
    {
      std::lock_guard<std::mutex> lock(queue_.mutex);
      worker.piece = queue_.NewPiece();
    }
    {
      ThreadInterruptHook hook([&] {
        found_[w].store(worker.list->reported(), std::memory_order_relaxed);
        if (queue_.stop.load(std::memory_order_relaxed)) {
          throw SearchStopped(SearchStopped::Reason::kCancelled);
        }
      });
      std::size_t t = 0;
      while (NextTask(t, worker)) {
        worker.begin = worker.list->size();
        const double started = parallel_detail::ThreadSeconds();
        bool cut = false;
        try {
          TaskShare<Task> share(queue_, t, worker);
          Task* task;
          {
            std::lock_guard<std::mutex> lock(queue_.mutex);
            task = &queue_.tasks[t];
          }
          run(w, *task, share);
        } catch (const SearchStopped&) {
          cut = true;
        } catch (const SliceEnded&) {
        } catch (...) {
          Fail(thread_failure_);
          cut = true;
        }
        const double seconds = parallel_detail::ThreadSeconds() - started;
        found_[w].store(worker.list->reported(), std::memory_order_relaxed);
        {
          std::lock_guard<std::mutex> lock(queue_.mutex);
          parallel_detail::TaskOutput& output = queue_.outputs[t];
          queue_.Close(t, worker.piece, worker.begin, *worker.list);
          output.worker = w;
          output.seconds = seconds;
          output.done = true;
          if (--queue_.running == 0 && queue_.ready.empty()) queue_.work.notify_all();
        }
        if (cut) {
          queue_.stop = true;
          break;
        }
      }
    }
    queue_.Park(0, worker.piece, worker.list->size(), *worker.list, false);  // closes nothing
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
    finished_one_.notify_one();
  }

  // The waiting thread: moves reports into the result and polls the waiter every 10 ms, and
  // stops the threads on the waiter's failure and once the reports in order reach the pattern
  // cap (not when the threads together have found that many: the first reports may be missing).
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (finished_ < lists_.size()) {
      finished_one_.wait_for(lock, std::chrono::milliseconds(10));
      if (queue_.stop) continue;
      lock.unlock();
      std::uint64_t total = 0;
      for (const auto& f : found_) total += f.load(std::memory_order_relaxed);
      try {
        Gather(false);
        if (room_ == 0) {
          capped_ = true;
          queue_.stop = true;
        } else {
          waiter_.Poll(total);
        }
      } catch (...) {
        Fail(waiter_failure_);
      }
      lock.lock();
    }
  }

  // Moves the reports that are next in the order of a single search into the result: each
  // top-level task, then what was split off it, the last split off first, each followed by what
  // was split off it in turn; cut at the pattern cap. `final`: every thread has ended.
  void Gather(bool final) {
    while (!pending_.empty() && room_ > 0) {
      const std::size_t t = pending_.back();
      parallel_detail::Segment segment{};
      parallel_detail::Piece* piece = nullptr;
      {
        std::lock_guard<std::mutex> lock(queue_.mutex);
        parallel_detail::TaskOutput& task = queue_.outputs[t];
        queue_.head = t;
        if (task.moved < task.segments.size()) {
          segment = task.segments[task.moved];
          if (!queue_.pieces[segment.piece].parked) {
            queue_.wanted_piece.store(segment.piece, std::memory_order_relaxed);
            return;
          }
          piece = &queue_.pieces[segment.piece];
        } else if (task.done || final) {
          pending_.pop_back();
          pending_.insert(pending_.end(), task.handed_on.begin(), task.handed_on.end());
          continue;
        } else {
          return;
        }
      }
      const std::size_t end =
          segment.begin + std::min<std::uint64_t>(room_, segment.end - segment.begin);
      try {
        out_.Append(piece->reports, segment.begin, end);
      } catch (...) {
        if (!final) throw;
        Fail(waiter_failure_);  // past the budget while the last reports move in
        return;
      }
      room_ -= end - segment.begin;
      std::lock_guard<std::mutex> lock(queue_.mutex);
      ++queue_.outputs[t].moved;
      queue_.outputs[t].unmoved_bytes -= segment.bytes;
      if (--piece->users == 0) queue_.Recycle(segment.piece);
      queue_.moved.notify_all();
    }
  }

  const std::vector<Collected*>& lists_;
  ParallelWaiter& waiter_;
  Collected& out_;
  parallel_detail::TaskQueue<Task> queue_;
  std::vector<std::atomic<std::uint64_t>> found_;  // each thread's reports
  std::vector<std::size_t> pending_;  // tasks whose reports come next, the next one last
  std::uint64_t room_;                // reports the result may still take
  std::uint64_t max_patterns_;
  bool capped_ = false;
  std::mutex mutex_;
  std::condition_variable finished_one_;  // a thread ended
  std::size_t finished_ = 0;
  std::exception_ptr thread_failure_, waiter_failure_;
};

// The limits of each thread's list in a search on `threads` threads: the lists take pieces of
// the result on their way into it, so the call's budget is the result's (and the process's
// memory, which the waiter watches); the pattern cap is the call's, checked over all lists.
inline ResultLimits ThreadLimits(ResultLimits limits, std::size_t threads) {
  (void)threads;
  limits.max_patterns = ResultLimits::kNone;
  limits.memory_budget = ResultLimits::kNone;
  return limits;
}

// A family's policy for handing back a task: the pattern it stands for, with its support.
struct PatternOfTask {
  template <class Task>
  Unexplored operator()(const Task& task) const {
    return {task.seq, static_cast<std::uint64_t>(task.freq)};
  }
};

// Runs every task on `threads` = lists.size() threads (see TaskPool), the tasks taken in order,
// into `out` in the order of a single search; the task seconds go to the waiter, and with a time
// slice the unexplored patterns, as `unexplored_of(task)` names a task's. Rethrows the first
// failure: the waiter's, else a thread's; then SearchStopped(kMaxPatterns) when the cap was
// reached.
// (nullptr: the tasks stand for no pattern, and no time slice ends their search).
template <class Task, class Run, class UnexploredOf = std::nullptr_t>
void RunTasks(std::vector<Task>&& tasks, const std::vector<Collected*>& lists, Run&& run,
              ParallelWaiter& waiter, std::uint64_t max_patterns, Collected& out,
              std::size_t piece_bytes = kPieceBytes, UnexploredOf unexplored_of = nullptr) {
  constexpr bool kHandsBack = !std::is_same_v<UnexploredOf, std::nullptr_t>;
  const double time_slice = waiter.time_slice;
  if (!kHandsBack) waiter.time_slice = 0;
  TaskPool<Task> pool(std::move(tasks), lists, waiter, max_patterns, out, piece_bytes);
  const TaskReport report = pool.Run(run);
  waiter.time_slice = time_slice;
  waiter.task_seconds = report.task_seconds;
  waiter.unexplored.clear();
  if constexpr (kHandsBack) {
    if (time_slice > 0 && !report.failure && !report.capped) {
      for (const Task& task : pool.TakeUnexplored()) waiter.unexplored.push_back(unexplored_of(task));
    }
  }
  report.Rethrow();
}


// The threads the steps of a call around its divided search (reading, indexing, assembling the
// result) may use: the call's threads while a StepThreads scope lasts on this thread, else one.
// A scope and not an argument, since the engines' own steps (Prepare_roots) take only their state.
class StepThreads {
 public:
  explicit StepThreads(std::size_t threads) : previous_(Slot()) { Slot() = std::max<std::size_t>(threads, 1); }
  StepThreads(const StepThreads&) = delete;
  StepThreads& operator=(const StepThreads&) = delete;
  ~StepThreads() { Slot() = previous_; }
  static std::size_t Now() { return Slot(); }

 private:
  static std::size_t& Slot() {
    thread_local std::size_t threads = 1;
    return threads;
  }
  std::size_t previous_;
};

// The most parts a step on `threads` threads is cut into: a few per thread, so that RunParts
// can even out threads that wait for a core; one on one thread.
inline std::size_t MostParts(std::size_t threads) { return threads <= 1 ? 1 : 4 * threads; }

// Parts to cut `n` units of a step into: one per `grain` units (a thread's start costs about
// what a few thousand units do), at most MostParts of the step's threads.
inline std::size_t StepParts(std::size_t n, std::size_t grain) {
  return std::max<std::size_t>(1, std::min(MostParts(StepThreads::Now()), n / std::max<std::size_t>(grain, 1)));
}

// Runs body(part) for every part in [0, parts) on up to `threads` threads, the calling thread
// one of them; rethrows the first part's failure once every part is done. Each thread takes the
// next part not yet taken, and the call waits only for parts begun: on a busy machine a thread
// that gets no core for a while leaves its parts to the others (and, started late, finds none),
// where a fixed share of the parts would wait for it. Best with a few parts per thread.
template <class Body>
void RunParts(std::size_t parts, Body&& body, std::size_t threads = StepThreads::Now()) {
  struct Shared {
    std::atomic<std::size_t> next{0};
    std::size_t parts = 0, done = 0;  // done: with the mutex held
    std::mutex mutex;
    std::condition_variable all_done;
    std::vector<std::exception_ptr> failures;
    std::remove_reference_t<Body>* body = nullptr;  // read only for a part taken before the end
    void Work() {
      for (std::size_t p; (p = next.fetch_add(1)) < parts;) {
        try {
          (*body)(p);
        } catch (...) {
          failures[p] = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (++done == parts) all_done.notify_all();
      }
    }
  };
  const auto shared = std::make_shared<Shared>();
  shared->parts = parts;
  shared->failures.resize(parts);
  shared->body = &body;
  // Detached: a thread started after the last part needs nothing of this call.
  for (std::size_t t = 1; t < std::min(threads, parts); ++t) {
    try {
      std::thread([shared] { shared->Work(); }).detach();
    } catch (const std::system_error&) {
      break;  // the threads started and this one do the rest
    }
  }
  shared->Work();
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->all_done.wait(lock, [&] { return shared->done == parts; });
  for (const std::exception_ptr& failure : shared->failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace common
