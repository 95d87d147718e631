// The follow map (common/follow_map.h) of a prefix tree: which frequent items follow which in
// enough sequences, counted once per call along the tree's paths (and through the tails of a
// hybrid tree) instead of per sequence. On sparse data with many items most candidates of a deep
// pattern cannot follow its last item, and a pattern none of whose candidates can is not walked.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/follow_map.h"
#include "common/sequences.h"
#include "tree/mdd_tree.h"
#include "tree/preorder.h"

namespace common::tree_follow {

// A plain tree holds no tails.
struct NoTails {
  template <class Index, class F>
  void operator()(Index, F&&) const {}
};

// Builds `map` for tree `T` (root at 0) laid out in preorder with `depths`, over the frequent
// item numbers `frequent` (in any order) at support `need`; `itemsets` tells whether an itemset of
// the database holds two items, where the map does not apply. A hybrid tree gives the tails
// hanging from arc x (the root included) as `tails(x, f)`, calling f(items) for each (a
// SequenceView of one sequence's rest).
//
// Along a path, places count from the first arc (1) on and go on into a tail. The sequences
// through a place of item b hold b after a's first place, for the first time, when that first
// place lies after b's previous place; and b follows itself at its second place. So each place
// adds its sequences (an arc's count, or 1 in a tail) to exactly those pairs, and every sequence
// counts once per pair.
template <class Shape, class Tree, class Tails = NoTails>
void Build(FollowMap& map, const Tree& T, const preorder::Depths& depths,
           const std::vector<std::uint32_t>& frequent, std::uint64_t need, bool itemsets,
           Tails&& tails = {}) {
  const std::size_t n = T.size();
  const bool applies = !itemsets && !frequent.empty() && depths.Covers(n);
  // The largest, not the last: a caller may list the items in its own order.
  const std::uint32_t largest = frequent.empty() ? 0 : *std::max_element(frequent.begin(), frequent.end());
  map.BuildWith(applies, largest, frequent, need, [&](const std::vector<std::uint32_t>& place, PairCounts& counts, std::size_t) {
    constexpr std::uint32_t kInfrequent = ~std::uint32_t{0};
    const std::size_t f = frequent.size();
    std::vector<std::uint32_t> place_of(place.size(), kInfrequent);
    for (const std::uint32_t item : frequent) place_of[item] = place[item];
    const auto place_of_value = [&](std::int32_t v) {
      const std::uint32_t k = mdd::Magnitude(v);
      return k <= largest ? place_of[k] : kInfrequent;
    };
    // Per frequent item: its last place on the current path, 0 for none, and its first place
    // there, read only while it has a last one.
    std::vector<std::uint32_t> first(f, 0), last(f, 0);
    struct First {
      std::uint32_t item, at;
    };
    std::vector<First> firsts;  // the items first met on the current path, by place
    // Counts the sequences through place `at` of item b.
    const auto meet = [&](std::uint32_t b, std::uint32_t at, std::uint64_t sequences) {
      const std::uint32_t before = last[b];
      for (std::size_t j = firsts.size(); j-- > 0 && firsts[j].at > before;) {
        counts.Add(firsts[j].item, b, sequences);
      }
      if (before == 0) {
        firsts.push_back({b, at});
        first[b] = at;
      } else if (first[b] == before) {
        counts.Add(b, b, sequences);
      }
      last[b] = at;
    };
    struct Met {
      std::uint32_t item, last;
    };
    std::vector<Met> met;  // in a tail: the items met there, with their last place before it
    const auto scan_tails = [&](std::size_t x, std::uint32_t at) {
      if constexpr (Shape::kTails) {
        const std::size_t kept = firsts.size();
        tails(x, [&](SequenceView items) {
          met.clear();
          for (std::size_t t = 0; t < items.size(); ++t) {
            const std::uint32_t b = place_of_value(items[t]);
            if (b == kInfrequent) continue;
            met.push_back({b, last[b]});
            meet(b, at + 1 + static_cast<std::uint32_t>(t), 1);
          }
          for (std::size_t m = met.size(); m-- > 0;) last[met[m].item] = met[m].last;  // oldest last
          firsts.resize(kept);
        });
      }
    };
    const std::uint32_t* depth = depths.depth.data();
    std::vector<std::size_t> path;  // the arcs of the current path, deepest last
    scan_tails(0, 0);
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t d = depth[i];
      while (!path.empty() && depth[path.back()] >= d) {
        const std::size_t up = path.back();
        path.pop_back();
        const std::uint32_t b = place_of_value(T[up].item);
        if (b == kInfrequent) continue;
        const auto anct = T[up].anct;
        last[b] = anct == 0 ? 0 : depth[anct];
        if (anct == 0) firsts.pop_back();
      }
      path.push_back(i);
      const std::uint32_t b = place_of_value(T[i].item);
      if (b != kInfrequent) meet(b, d, static_cast<std::uint64_t>(T[i].freq));
      scan_tails(i, d);
    }
  });
}

}  // namespace common::tree_follow
