// What may end a search before it is complete, other than its time budget: a cap on the patterns
// reported, on their length, and on the memory the collected result takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>

namespace common {

struct ResultLimits {
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_patterns = kNone;
  // Patterns longer than this many items are neither reported nor extended.
  std::uint64_t max_length = kNone;
  // Patterns shorter than this are searched through but not reported.
  std::uint64_t min_length = 0;
  // Bytes the collected result may take; 0 takes half of the memory available when a call starts.
  std::uint64_t memory_budget = 0;
  // The result becomes a list of Python lists: each pattern then costs far more than its flat
  // values, and the budget counts that too, so that the conversion cannot exhaust memory either.
  bool as_python_lists = true;
};

// Thrown through the engine when a call's limit ends its search; the patterns collected so far
// are a correct, incomplete result.
class SearchStopped : public std::exception {
 public:
  enum class Reason { kTimeLimit, kMaxPatterns };
  explicit SearchStopped(Reason reason) : reason_(reason) {}
  Reason reason() const { return reason_; }
  const char* what() const noexcept override {
    return reason_ == Reason::kTimeLimit ? "time limit reached" : "pattern limit reached";
  }

 private:
  Reason reason_;
};

}  // namespace common
