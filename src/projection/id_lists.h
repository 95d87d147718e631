// Where each item occurs: per item the increasing positions of its values in the flat database,
// and per position where its sequence ends. For databases without multi-item itemsets, whose
// patterns grow only by sequence extensions: the extension of a pattern by item x exists in a
// sequence iff x occurs after the projection point and before the sequence's end, and its point
// there is x's first position after the old one. With few candidates (a listed search deep in
// the tree), stepping through each candidate's positions beside the projection reads a few
// values per (entry, candidate) pair, while a scan reads every value of every suffix, most of
// which can extend nothing (sparse data with many items, long sequences).
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/memory.h"
#include "common/parallel.h"
#include "common/sequences.h"
#include "common/shared_view.h"
#include "projection/projection_load.h"

namespace common {
namespace projection {

class IdLists : public SharedOf<IdLists> {
 public:
  // The index takes at most this share of the memory available when it is built.
  static constexpr std::uint64_t kMemoryShareDivisor = 4;
  // A join of one (entry, candidate) pair costs about this many suffix values scanned: a
  // compare, a step or a short gallop through the candidate's positions, and a branch the
  // processor often misses.
  static constexpr std::uint64_t kPairCost = 4;
  // Suffixes shorter than this on average are read faster than joined, whatever the
  // candidates: their values sit in the cache lines fetched for the points, while a join's
  // steps through long position lists of common items miss the cache.
  static constexpr std::uint64_t kMinSuffix = 16;
  // Values a building thread takes at least.
  static constexpr std::size_t kGrain = std::size_t{1} << 16;

  // Indexes `items`, whose item numbers are at most L; leaves the index empty where it does not
  // apply: multi-item itemsets, positions beyond 32 bits, or more memory than its share. Built
  // in `parts` runs of whole sequences side by side (fewer where a run's item counts would
  // take more than its positions), each counting its items, then placing them after the
  // earlier runs' places of the same item.
  void Build(const FlatSequences& items, std::uint32_t L) {
    Build(items, L, StepParts(items.total_values(), kGrain));
  }
  void Build(const FlatSequences& items, std::uint32_t L, std::size_t parts) {
    Release();
    const std::size_t n = items.total_values();
    if (items.has_itemsets() || n >= std::numeric_limits<std::uint32_t>::max()) return;
    const std::size_t slots = static_cast<std::size_t>(L) + 2;
    const std::uint64_t bytes = 2 * n * sizeof(std::uint32_t) + slots * sizeof(std::uint32_t);
    if (bytes > AvailableMemory() / kMemoryShareDivisor) return;
    const std::int32_t* v = items.values();
    const std::vector<std::size_t> cuts = FlatCuts(v, n, std::min(parts, std::max<std::size_t>(1, n / slots)));
    const std::size_t runs = cuts.size() - 1;
    // next[r][a]: run r's count of item a, then where its next place of a goes.
    std::vector<std::vector<std::uint32_t>> next(runs);
    RunParts(runs, [&](std::size_t r) {
      next[r].assign(slots, 0);
      for (std::size_t k = cuts[r]; k < cuts[r + 1]; ++k) {
        if (v[k] != 0) ++next[r][ItemOf(v[k])];
      }
    });
    first_.assign(slots, 0);
    std::uint32_t place = 0;
    for (std::size_t a = 0; a + 1 < slots; ++a) {
      first_[a] = place;
      for (std::vector<std::uint32_t>& counts : next) {
        const std::uint32_t count = counts[a];
        counts[a] = place;
        place += count;
      }
    }
    first_[slots - 1] = place;
    positions_.resize(place);
    end_.resize(n);
    RunParts(runs, [&](std::size_t r) {
      std::uint32_t* to = next[r].data();
      std::size_t start = cuts[r];
      for (std::size_t k = cuts[r]; k < cuts[r + 1]; ++k) {
        if (v[k] != 0) {
          positions_[to[ItemOf(v[k])]++] = static_cast<std::uint32_t>(k);
          continue;
        }
        for (std::size_t p = start; p <= k; ++p) end_[p] = static_cast<std::uint32_t>(k);
        start = k + 1;
      }
    });
  }

  bool built() const { return self().first_.size() != 0; }
  // The positions of item a, increasing: [Begin(a), End(a)).
  const std::uint32_t* Begin(std::uint32_t a) const {
    const IdLists& s = self();
    return s.positions_.data() + s.first_[a];
  }
  const std::uint32_t* End(std::uint32_t a) const {
    const IdLists& s = self();
    return s.positions_.data() + s.first_[a + 1];
  }
  // The position of the 0 that closes the sequence of position k.
  std::uint32_t EndOf(std::uint64_t k) const { return self().end_[k]; }

  void Release() {
    std::vector<std::uint32_t>().swap(first_);
    std::vector<std::uint32_t>().swap(positions_);
    std::vector<std::uint32_t>().swap(end_);
    ForgetShared();
  }

 private:

  std::vector<std::uint32_t> first_;      // per item number a, where its positions begin; a + 1 ends them
  std::vector<std::uint32_t> positions_;  // every item's positions, item after item
  std::vector<std::uint32_t> end_;        // per position, its sequence's closing 0
};

// The first of the increasing positions [p, end) above `point`, found by doubling steps from p
// and then halving: cheap when it is near, logarithmic when far.
inline const std::uint32_t* FirstAbove(const std::uint32_t* p, const std::uint32_t* end,
                                       std::uint64_t point) {
  if (p == end || *p > point) return p;
  std::size_t step = 1;
  const std::uint32_t* low = p;  // *low <= point
  while (static_cast<std::size_t>(end - low) > step && low[step] <= point) {
    low += step;
    step *= 2;
  }
  // The answer is in (low, min(low + step, end)].
  std::size_t count = std::min<std::size_t>(step, static_cast<std::size_t>(end - low - 1));
  const std::uint32_t* first = low + 1;
  while (count > 0) {
    const std::size_t half = count / 2;
    if (first[half] <= point) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

}  // namespace projection
}  // namespace common
