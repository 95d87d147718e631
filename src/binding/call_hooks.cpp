// What the interpreter lends one call of the package's entry (see call_hooks.h).
#include "binding/call_hooks.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace binding {

CallControl::CallControl(common::Collected& collected, double time_limit, py::object progress,
                         double progress_interval, std::uint64_t memory_budget, PatternSink& sink)
    : collected_(collected), start_(Clock::now()), progress_(std::move(progress)),
      interval_(std::chrono::duration<double>(progress_interval)),
      next_progress_(start_ + std::chrono::duration_cast<Clock::duration>(interval_)),
      budget_(memory_budget), sink_(sink), previous_(active_) {
  // A limit beyond what the clock can count from now is no limit (it would overflow).
  const double most = std::chrono::duration<double>(Clock::time_point::max() - start_).count();
  if (time_limit > 0 && time_limit < most / 2) {
    deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(time_limit));
  }
  active_ = this;
}

void CallControl::Poll(std::uint64_t found) {
  const Clock::time_point now = Clock::now();
  if (now >= deadline_) throw common::SearchStopped(common::SearchStopped::Reason::kTimeLimit);
  // Resident memory is read every 2 ms: a search adds at most a few MB in that time.
  if (now >= next_memory_check_) {
    next_memory_check_ = now + std::chrono::milliseconds(2);
    if (budget_.Exceeded()) {
      throw common::SearchStopped(common::SearchStopped::Reason::kMemoryBudget);
    }
  }
  if (sink_.active() && (collected_.FlatBytes() >= kWriteBytes || now >= next_write_)) {
    next_write_ = now + std::chrono::milliseconds(100);
    sink_.Write(collected_);
  }
  if (!progress_.is_none() && now >= next_progress_) {
    next_progress_ = now + std::chrono::duration_cast<Clock::duration>(interval_);
    progress_(std::max<std::uint64_t>(found, collected_.reported()), Seconds());
  }
}

void InterpreterWaiter::Poll(std::uint64_t found) {
  PyEval_RestoreThread(saved_);
  struct LetGo {
    PyThreadState*& saved;
    ~LetGo() { saved = PyEval_SaveThread(); }
  } let_go{saved_};
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  control_.Poll(found);
}

void CallHooks::Begin(const common::Collected& collected) {
  // The list the search fills is the session's own; the sink empties it as it writes.
  auto& patterns = const_cast<common::Collected&>(collected);
  control_.emplace(patterns, time_limit_, progress_, interval_, budget_, sink_);
  waiter_.emplace(*control_);
  // Writing out, the threads hold at most this much that is not written yet.
  if (sink_.active()) waiter_->backlog_bytes = std::uint64_t{16} << 20;
}

bool CallHooks::Writing(const std::vector<std::int32_t>* frequent,
                        const std::vector<std::int32_t>& single_items,
                        const common::DatabaseFacts& facts) {
  if (!sink_.active()) return false;
  sink_.MapBackTo(frequent);
  if (!single_items.empty()) sink_.Call(front::SingleItemArrays(single_items, facts));
  written_ = single_items.size();
  return true;
}

std::uint64_t CallHooks::Held(const char* stopped) {
  if (!control_) return 0;
  if (stopped == nullptr || std::strcmp(stopped, "memory_budget") != 0) {
    control_->budget().Exceeded();
  }
  return control_->budget().held();
}

const char* CallHooks::StopReason(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    if (interrupt_returns_ && e.matches(PyExc_KeyboardInterrupt)) return "interrupted";
  } catch (...) {
  }
  return nullptr;
}

void PollCall() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (CallControl* control = CallControl::Active()) control->Poll(0);
}

}  // namespace binding
