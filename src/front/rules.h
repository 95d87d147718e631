// Sequential rules X => Y of a complete pattern list: for a pattern P of n >= 2 itemsets and a
// split 1 <= k < n, X is P's first k itemsets and Y the rest; confidence sup(P) / sup(X), lift
// confidence / (sup(Y) / N).
//
// Every part is in the list: a prefix or a suffix of a frequent pattern is frequent (an embedding
// cut short at either end is an embedding, under gaps too), and a list without single items is
// given them as extra entries. Each pattern's parent (P without its last itemset) and rest (P
// without its first) are looked up once; the antecedent at split k is the parent's parent ...
// (n - k times), the consequent the rest's rest ... (k times), so a pattern costs two look-ups
// whatever its number of splits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/collected.h"

namespace front {

struct Rules {
  // Per rule, in order of pattern, then of split: where in the values the pattern (so the
  // antecedent) begins, where the consequent begins and where the pattern ends, its support,
  // confidence and lift.
  common::MappedArray<std::int64_t> x_start, split, y_end, support;
  common::MappedArray<double> confidence, lift;
};

// The rules reaching min_confidence and min_lift of the patterns values[ends[i-1] .. ends[i]) in
// the signed encoding (a negative value opens an itemset) with supports, of which the first
// n_patterns are the list's own and the rest only parts (single items) to look up; the list must
// hold every part of every own pattern (std::runtime_error names one that is missing).
Rules FindRules(const std::int32_t* values, const std::uint64_t* ends,
                const std::uint64_t* supports, std::size_t n_entries, std::size_t n_patterns,
                std::uint64_t n_sequences, double min_confidence, double min_lift);

}  // namespace front
