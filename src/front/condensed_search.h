// Closed and maximal patterns searched for directly, without the frequent set: a prefix-growth
// search over databases whose itemsets hold one item each, which judges every pattern it reaches
// by the one-item extensions around it and leaves whole branches that can hold no closed pattern.
//
// For a pattern e1 .. en and a sequence holding it, take the earliest embedding f1 < .. < fn and
// the latest one r1 < .. < rn. An item x can go before ei (between ei-1 and ei) in that sequence
// exactly when it occurs strictly between f(i-1) and ri (f0 = -1), and after en when it occurs
// past fn. So the support of every one-item extension is counted from those stretches. A pattern
// is closed when no extension keeps its support, maximal when no extension is frequent (a longer
// pattern holding it passes through such an extension, with a support in between).
//
// A branch is left when, for some i, an item x occurs in every supporting sequence strictly
// between f(i-1) and the latest place of ei in an embedding ending at fn: every pattern that
// grows the branch's prefix keeps x as an extension of the same support there, so none of them
// is closed, nor maximal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/sequences.h"
#include "front/condense.h"

namespace front {

struct CondensedPatterns {
  std::vector<std::int32_t> values;  // the signed encoding: every item opens its itemset
  std::vector<std::uint64_t> ends;
  std::vector<std::uint64_t> supports;
  // "max_patterns", or the reason `poll` gave ("failed" while an error ends the search);
  // nullptr: complete
  const char* stopped = nullptr;
};

struct CondensedQuery {
  std::uint64_t threshold = 1;     // the least support of a frequent pattern (at least 1)
  common::Condensed mode = common::Condensed::kClosed;
  std::uint64_t min_length = 2;    // 1 or 2: the least number of items of a pattern reported
  std::uint64_t max_patterns = ~std::uint64_t{0};
  // The threads the search runs on, each taking the next frequent item's branch: the patterns
  // come in the same order on any number.
  std::size_t threads = 1;
  // Asked now and then during the search, on the calling thread: a reason to stop with what
  // was found, or nullptr. What it throws ends the search and goes on.
  std::function<const char*()> poll;
};

// The closed or maximal patterns of `seqs` (every itemset one item: any positive value continuing
// an itemset is refused with std::invalid_argument), in the order of a depth-first search that
// grows patterns by items in increasing order, each pattern before its extensions.
CondensedPatterns SearchCondensed(const common::SequenceList& seqs, const CondensedQuery& query);

// The number of frequent patterns of `seqs` (of one item per itemset) estimated by random
// descents of the search tree (Knuth's estimator): each descent starts at each frequent item in
// turn and draws one frequent extension at every level, and the pattern it reaches stands for
// 1 / (the product of the chances drawn) patterns. The mean over descents is the number of
// patterns, unbiased; its spread gives the error (too small where rare large branches were
// missed).
struct PatternEstimate {
  double patterns = 0;     // of two or more items
  double values = 0;       // their items in all
  double error = 0;        // the standard error of `patterns`
  std::uint64_t descents = 0;
  std::uint64_t frequent_items = 0;
};

// Descends at most `descents` times, until `poll` (asked after each descent) says to stop.
PatternEstimate EstimatePatterns(const common::SequenceList& seqs, std::uint64_t threshold,
                                 std::uint64_t descents, std::uint64_t seed,
                                 const std::function<bool()>& poll);

// A signed-format file read into a list (std::invalid_argument naming a bad token and its line,
// std::runtime_error when it cannot be read).
common::SequenceList ReadSequences(const std::string& path);

}  // namespace front
