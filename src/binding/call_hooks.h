// What the interpreter lends one call of the package's entry: the deadline, the memory budget,
// the progress reports and the writing out of patterns, polled with Ctrl-C on the engines' beat,
// and the interpreter lock let go while the threads of a divided search work.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "binding/values.h"
#include "common/collected.h"
#include "common/interrupt.h"
#include "common/limits.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "common/run.h"
#include "front/call.h"
#include "front/database_facts.h"

namespace binding {

using Clock = std::chrono::steady_clock;

// Hands the patterns a call has found so far to a Python callable, sink(values, ends, supports)
// with flat arrays as the result has them, items mapped back, and forgets them: a call that
// writes its patterns to a file holds the memory of its search alone.
class PatternSink {
 public:
  explicit PatternSink(py::object sink) : sink_(std::move(sink)) {}
  bool active() const { return !sink_.is_none(); }
  // The engine numbers items 1, 2, ...: `frequent` are their file numbers.
  void MapBackTo(const std::vector<std::int32_t>* frequent) { frequent_ = frequent; }
  void Write(common::Collected& patterns) {
    front::WriteOut(patterns, frequent_, [this](common::Collected::Arrays&& a) { Call(std::move(a)); });
  }
  void Call(common::Collected::Arrays&& arrays) {
    sink_(FlatArray(std::move(arrays.values), "i"), FlatArray(std::move(arrays.ends), "Q"),
          FlatArray(std::move(arrays.supports), "Q"));
  }

 private:
  py::object sink_;
  const std::vector<std::int32_t>* frequent_ = nullptr;
};

// The wall-clock deadline, the memory budget, the progress reports and the writing out of one
// call of the package's entry, checked on the beat at which engines poll for Ctrl-C (about once
// a millisecond).
class CallControl {
 public:
  CallControl(common::Collected& collected, double time_limit, py::object progress,
              double progress_interval, std::uint64_t memory_budget, PatternSink& sink);
  ~CallControl() { active_ = previous_; }
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  // Throws SearchStopped at the deadline and past the memory budget; writes the patterns out
  // and reports progress when it is due. `found`: the patterns found so far, when they are not
  // all in the collected list yet (a divided search).
  void Poll(std::uint64_t found);
  common::CallBudget& budget() { return budget_; }
  // The control of the call running on this thread, if any.
  static CallControl* Active() { return active_; }

 private:
  static constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
  static inline thread_local CallControl* active_ = nullptr;
  common::Collected& collected_;
  Clock::time_point start_;
  Clock::time_point deadline_ = Clock::time_point::max();
  py::object progress_;
  std::chrono::duration<double> interval_;
  Clock::time_point next_progress_;
  common::CallBudget budget_;
  Clock::time_point next_memory_check_{};
  PatternSink& sink_;
  Clock::time_point next_write_{};
  CallControl* previous_;  // a call made from a signal handler during another one
};

// Ctrl-C and the control of the call running on this thread, if any: the engines' interrupt poll.
void PollCall();

// While the threads of a divided search work, the calling thread lets go of the interpreter lock
// and takes it back every few milliseconds to check for Ctrl-C, the deadline and progress.
class InterpreterWaiter : public common::ParallelWaiter {
 public:
  explicit InterpreterWaiter(CallControl& control) : control_(control) {}
  void Begin() override { saved_ = PyEval_SaveThread(); }
  void Poll(std::uint64_t found) override;
  void End() override { PyEval_RestoreThread(saved_); }

 private:
  CallControl& control_;
  PyThreadState* saved_ = nullptr;
};

// What a call of the package's entry lends its run: the deadline and the progress reports (the
// control, made when the search begins), the waiter of a divided search, and Ctrl-C as a reason
// to stop with what was found when the call asked for that.
class CallHooks : public front::Hooks {
 public:
  CallHooks(double time_limit, py::object progress, double progress_interval, bool interrupt_returns,
            std::uint64_t memory_budget, py::object write)
      : time_limit_(time_limit), progress_(std::move(progress)), interval_(progress_interval),
        interrupt_returns_(interrupt_returns), budget_(memory_budget), sink_(std::move(write)) {}
  void Begin(const common::Collected& collected) override;
  bool Writing(const std::vector<std::int32_t>* frequent,
               const std::vector<std::int32_t>& single_items,
               const common::DatabaseFacts& facts) override;
  std::size_t Written(common::Collected& collected) override {
    sink_.Write(collected);
    return written_ + collected.reported();
  }
  // What the call held: at the stop, or now.
  std::uint64_t Held(const char* stopped);
  common::ParallelWaiter& Waiter() override { return *waiter_; }
  const char* StopReason(std::exception_ptr error) override;
  double Seconds() const { return control_ ? control_->Seconds() : 0.0; }

 private:
  double time_limit_;
  py::object progress_;
  double interval_;
  bool interrupt_returns_;
  std::uint64_t budget_;
  PatternSink sink_;
  std::size_t written_ = 0;
  std::optional<CallControl> control_;
  std::optional<InterpreterWaiter> waiter_;
};

}  // namespace binding
