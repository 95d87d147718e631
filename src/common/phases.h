// Wall seconds of a call's steps, to see what of a call no number of threads shortens: the call
// marks the end of each step (reading the file's facts, loading, indexing the loaded database,
// planning the tasks, the divided search, gathering, the result's copy) on the thread that runs
// it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace common {

class PhaseClock {
 public:
  PhaseClock() : last_(std::chrono::steady_clock::now()) {}
  // The time since the previous mark (or the start) goes to `phase`.
  void Mark(const char* phase) {
    const auto now = std::chrono::steady_clock::now();
    phases.emplace_back(phase, std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  std::vector<std::pair<std::string, double>> phases;

 private:
  std::chrono::steady_clock::time_point last_;
};

// The clock of the call running on this thread, or nullptr (a public engine function keeps none).
inline PhaseClock*& CurrentPhaseClock() {
  thread_local PhaseClock* clock = nullptr;
  return clock;
}

inline void MarkPhase(const char* phase) {
  if (PhaseClock* clock = CurrentPhaseClock()) clock->Mark(phase);
}

// Makes `clock` this thread's for a scope.
class PhaseScope {
 public:
  explicit PhaseScope(PhaseClock& clock) : previous_(CurrentPhaseClock()) {
    CurrentPhaseClock() = &clock;
  }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;
  ~PhaseScope() { CurrentPhaseClock() = previous_; }

 private:
  PhaseClock* previous_;
};

}  // namespace common
