// Where the engines' messages go: the standard streams, or nowhere while a call on this thread
// asked for quiet. Only this thread's messages are silenced, so calls running side by side on
// other threads print (or stay quiet) as each of them asked, and the process-wide streams are
// never touched.
#pragma once

#include <iostream>
#include <ostream>

namespace common {

namespace console_detail {
inline thread_local int quiet_depth = 0;
// A stream without a buffer drops whatever is written to it; one per thread, as its state is
// written on every failed output.
inline std::ostream& Nowhere() {
  static thread_local std::ostream nowhere(nullptr);
  return nowhere;
}
}  // namespace console_detail

inline std::ostream& Out() {
  return console_detail::quiet_depth > 0 ? console_detail::Nowhere() : std::cout;
}
inline std::ostream& Err() {
  return console_detail::quiet_depth > 0 ? console_detail::Nowhere() : std::cerr;
}

// Silences this thread's engine messages while it lives (scopes nest).
class QuietScope {
 public:
  QuietScope() { ++console_detail::quiet_depth; }
  ~QuietScope() { --console_detail::quiet_depth; }
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;
};

}  // namespace common
