// Closed and maximal patterns of a complete pattern list, found in one pass over it.
//
// A pattern Q is not closed when some longer pattern holding it has the same support, and not
// maximal when some longer pattern holding it is in the list at all. It is enough to look one item
// further: between Q and any pattern holding it lies a chain of patterns that each add one item,
// and their supports lie between the two ends' (support only falls as a pattern grows). So each
// pattern of n + 1 items judges the patterns of n items it leaves when one of its items is
// deleted, looked up by hashing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/collected.h"

namespace common {

enum class Condensed { kClosed, kMaximal };

// The indices, in increasing order, of the patterns that are closed (no pattern of the list that
// holds them has the same support) or maximal (no pattern of the list holds them). The n patterns
// are given flat: pattern i is values[ends[i-1] .. ends[i]) in the signed encoding (a negative
// value opens an itemset; the first value opens one whatever its sign), with support supports[i].
// The list must hold every pattern of the search space judged against: each pattern's one-item
// super-patterns that the search would report. Patterns in the list once each.
std::vector<std::uint64_t> KeptPatterns(const std::int32_t* values, const std::uint64_t* ends,
                                        const std::uint64_t* supports, std::size_t n,
                                        Condensed mode);

// The numbers of the patterns whose support reaches `floor`, in increasing order.
std::vector<std::uint64_t> Reaching(const Collected::Arrays& patterns, std::uint64_t floor);

// The arrays of the patterns numbered in `kept` (increasing), in their order.
Collected::Arrays KeepOnly(const Collected::Arrays& patterns,
                           const std::vector<std::uint64_t>& kept);

}  // namespace common
