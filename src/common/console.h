// Where the engines' messages go: the standard streams, or nowhere while a call on this thread
// asked for quiet. Only this thread's messages are silenced, so calls running side by side on
// other threads print (or stay quiet) as each of them asked, and the process-wide streams are
// never touched.
#pragma once

#include <cstdint>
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

// The load lines of a file loader, on standard output: how long building the database took, in
// seconds as the engine's give_time gives them (a float prints as the double it widens to)...
inline void PrintBuildTime(double seconds) {
  Out() << "\nMDD Database built in " << seconds << " seconds\n\n";
}
// ...and what was read: lines, the longest line, items and values.
inline void PrintFound(std::uint64_t N, std::uint64_t M, std::uint64_t L, std::uint64_t E) {
  Out() << "Found " << N << " sequence, with max line len " << M << ", and " << L << " items, and "
        << E << " enteries\n";
}

}  // namespace common
