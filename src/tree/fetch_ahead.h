// Fetching ahead over a pattern's projection points. Once a tree or a tail pool outgrows the
// caches, the walk from each point starts by waiting on memory: consecutive points lie far apart,
// and the hardware cannot guess the next address. So each point's record is requested a few
// points before its walk, and what the record leads to (its first child, its tail) a few points
// later, when the record itself has arrived and can be read without waiting.
#pragma once

#include <cstddef>

namespace common {

constexpr std::size_t kRecordAhead = 16;  // points between a record's request and its walk
constexpr std::size_t kTargetAhead = 8;   // the same for what the record leads to

// Whether fetching ahead pays over a structure of `bytes`. A smaller one stays in the caches,
// where the requests only cost instructions (some 8 % of a run over a 1.4 MiB tree); larger ones
// gain 20-40 % (trees of 5 MiB up to a few hundred).
inline bool FetchAheadPays(std::size_t bytes) { return bytes >= (std::size_t{4} << 20); }

// Before walking point `i` of `n`: `record_of(j)` gives the address of point j's record,
// `target_of(j)` reads that record and gives the address it leads to, or nullptr for none.
// Always inlined: otherwise the compiler may find the call free of effects (a prefetch changes
// nothing it can see) and drop it whole.
template <class RecordOf, class TargetOf>
__attribute__((always_inline)) inline void FetchAhead(std::size_t i, std::size_t n,
                                                      RecordOf&& record_of, TargetOf&& target_of) {
  if (i + kRecordAhead < n) __builtin_prefetch(record_of(i + kRecordAhead));
  if (i + kTargetAhead < n) {
    if (const void* target = target_of(i + kTargetAhead)) __builtin_prefetch(target);
  }
}

}  // namespace common
