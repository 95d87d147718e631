/*
 * Derives rules by linking each pattern to two smaller ones and following the links for the
 * supports at every split. A first pass fills parent and rest through an index over all entries; a
 * second follows them and keeps the splits reaching both thresholds. The passes are separate
 * because a chain runs through other patterns' links, which may stand later in the list.
 */
#include "front/rules.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "front/pattern_index.h"

namespace front {
namespace {

constexpr std::int64_t kNone = -1;

std::int64_t PartOf(const common::PatternIndex& index, const std::int32_t* begin,
                    const std::int32_t* end) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  const std::int64_t found = index.Find(begin, n, common::Hash(begin, n));
  if (found < 0) {
    std::string shown;
    for (const std::int32_t* v = begin; v != end; ++v) {
      shown += (v == begin ? "" : ", ") + std::to_string(*v);
    }
    throw std::runtime_error("a part of a pattern is missing from the result: values [" + shown +
                             "]");
  }
  return found;
}

}  // namespace

Rules FindRules(const std::int32_t* values, const std::uint64_t* ends,
                const std::uint64_t* supports, std::size_t n_entries, std::size_t n_patterns,
                std::uint64_t n_sequences, double min_confidence, double min_lift) {
  const common::PatternIndex index(values, ends, n_entries);
  // Each pattern's parent and rest (kNone for a pattern of one itemset), all looked up first.
  std::vector<std::int64_t> parent(n_entries, kNone), rest(n_entries, kNone);
  for (std::size_t i = 0; i < n_patterns; ++i) {
    const std::int32_t* begin = index.Begin(i);
    const std::int32_t* end = begin + index.Length(i);
    const std::int32_t* second = begin + 1;
    while (second != end && *second > 0) ++second;
    if (second == end) continue;
    // The scan needs no lower bound, as the negative value at second stops it at the latest. For
    // -1 2 -3 -4 the parent is -1 2 -3 and the rest -3 -4.
    const std::int32_t* last = end - 1;
    while (*last > 0) --last;
    parent[i] = PartOf(index, begin, last);
    rest[i] = PartOf(index, second, end);
  }
  Rules out;
  std::vector<double> x_support, y_support;  // one pattern's, by split
  std::vector<std::int64_t> splits;
  for (std::size_t i = 0; i < n_patterns; ++i) {
    if (parent[i] == kNone) continue;
    const std::int32_t* begin = index.Begin(i);
    const std::size_t length = index.Length(i);
    splits.clear();
    for (std::size_t at = 1; at < length; ++at) {
      if (begin[at] < 0) splits.push_back(static_cast<std::int64_t>(begin - values + at));
    }
    const std::size_t n_splits = splits.size();
    x_support.resize(n_splits);
    y_support.resize(n_splits);
    std::int64_t x = static_cast<std::int64_t>(i), y = x;
    // Each step drops one itemset, the last from x and the first from y, so x_support fills
    // backwards. For (1 2) > 3 > 4, step 0 sets x_support[1] from (1 2) > 3 and y_support[0] from
    // 3 > 4. Parts of several itemsets must be among the first n_patterns, since later entries
    // have no links.
    for (std::size_t j = 0; j < n_splits; ++j) {
      x = parent[x];
      y = rest[y];
      x_support[n_splits - 1 - j] = static_cast<double>(supports[x]);
      y_support[j] = static_cast<double>(supports[y]);
    }
    const double support = static_cast<double>(supports[i]);
    for (std::size_t k = 0; k < n_splits; ++k) {
      const double confidence = support / x_support[k];
      // With supports 20 for the pattern, 40 for X and 50 for Y among 200 sequences, confidence is
      // 0.5 and lift 0.5 * 200 / 50 = 2.
      const double lift = confidence * static_cast<double>(n_sequences) / y_support[k];
      // The negated test also drops a split whose confidence or lift is NaN.
      if (!(confidence >= min_confidence && lift >= min_lift)) continue;
      out.x_start.push_back(static_cast<std::int64_t>(begin - values));
      out.split.push_back(splits[k]);
      out.y_end.push_back(static_cast<std::int64_t>(begin - values + length));
      out.support.push_back(static_cast<std::int64_t>(supports[i]));
      out.confidence.push_back(confidence);
      out.lift.push_back(lift);
    }
  }
  return out;
}

}  // namespace front
