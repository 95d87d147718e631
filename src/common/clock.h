// Processor-time clock and the time budget every loader and miner checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "common/interrupt.h"

namespace common {

// Seconds from a difference of clock() readings, at the precision an engine reports.
template <class Real>
Real GiveTime(std::clock_t kk) {
  return static_cast<Real>(kk) / static_cast<Real>(1000000);
}

// The time budget of a call: processor seconds since start_time. Reading the processor clock is
// a system call, so it is read at most once per millisecond of wall time (processor time cannot
// advance faster than wall time on one thread); the same beat polls for Ctrl-C.
template <class Real>
class Budget {
 public:
  Budget(std::clock_t start_time, std::uint32_t time_limit)
      : start_time_(start_time), time_limit_(time_limit) {}

  bool Exhausted() {
    auto now = std::chrono::steady_clock::now();
    if (now < next_check_) return exhausted_;
    next_check_ = now + std::chrono::milliseconds(1);
    PollInterrupt();
    exhausted_ = !(GiveTime<Real>(std::clock() - start_time_) < static_cast<Real>(time_limit_));
    return exhausted_;
  }

 private:
  std::clock_t start_time_;
  std::uint32_t time_limit_;
  std::chrono::steady_clock::time_point next_check_{};
  bool exhausted_ = false;
};

}  // namespace common
