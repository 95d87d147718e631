// The search for the K most frequent patterns: the frequent pattern of highest support is
// extended first. Its children are reported, which raises the floor (the K-th highest support
// found); a pattern below the floor cannot be among the K nor lead to one (support only falls as
// a pattern grows), and once the best pattern left is below it, so is every other: the search
// ends having extended only the patterns that reach the final floor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/driver.h"
#include "projection/projection_load.h"
#include "projection/projection_search.h"

namespace common {

// Below this many patterns waiting, their projections are not worth a purge.
constexpr std::size_t kFewWaiting = 1024;

// Extends the patterns on DFS most frequent first, until none left reaches the engine's
// threshold (which rises with the floor) or the time budget is used up. `extend` extends the last
// pattern of DFS, replacing it there by its reported frequent children.
template <class E, class P>
void MostFrequentFirst(E& e, void (*extend)(E&)) {
  const auto by_support = [](const P& a, const P& b) { return a.freq < b.freq; };
  std::vector<P> waiting = std::move(e.DFS);  // a heap by support
  e.DFS.clear();
  std::make_heap(waiting.begin(), waiting.end(), by_support);
  std::size_t kept = waiting.size();  // waiting after the last purge
  Budget<double> budget(e.start_time, e.time_limit);
  while (!waiting.empty() && !budget.Exhausted()) {
    std::pop_heap(waiting.begin(), waiting.end(), by_support);
    if (!e.Frequent(waiting.back().freq)) break;
    if (MayExtend(e, waiting.back().seq)) {
      e.DFS.push_back(std::move(waiting.back()));
      extend(e);
    }
    waiting.pop_back();
    for (P& child : e.DFS) {
      // Reporting the children raised the floor: those below it are given back at once.
      if (!e.Frequent(child.freq)) continue;
      waiting.push_back(std::move(child));
      std::push_heap(waiting.begin(), waiting.end(), by_support);
    }
    e.DFS.clear();
    // Patterns left below the risen floor hold their projections until dropped: whenever those
    // waiting have doubled, the ones below it go.
    if (waiting.size() >= 2 * kept && waiting.size() > kFewWaiting) {
      waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                   [&e](const P& p) { return !e.Frequent(p.freq); }),
                    waiting.end());
      std::make_heap(waiting.begin(), waiting.end(), by_support);
      kept = waiting.size();
    }
  }
}

// The K-th highest support among some patterns the search will report, counted in one pass
// over the database: the single items the call reports besides (`known`), and the pairs of the
// most frequent items (one after the other, or together in an itemset). Those are among the most
// frequent patterns, and the K-th highest of them cannot exceed the K-th of all; 0 when they are
// fewer than K.
template <class E>
std::uint64_t PairsFloor(const E& e, std::uint64_t k, const std::vector<std::uint64_t>& known) {
  // Enough items for about 4K pairs.
  std::size_t m = 16;
  while (m * m < 4 * k && m < e.DFS.size()) m *= 2;
  m = std::min(m, e.DFS.size());
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_support;  // (support, item)
  for (const auto& root : e.DFS) by_support.push_back({root.freq, projection::ItemOf(root.seq[0])});
  std::partial_sort(by_support.begin(), by_support.begin() + m, by_support.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::int32_t> rank(e.L, -1);
  for (std::size_t r = 0; r < m; ++r) rank[by_support[r].second - 1] = static_cast<std::int32_t>(r);

  // Per pair of ranks (a, b): sequences holding a before b (apart) and together (joined).
  std::vector<std::uint64_t> apart(m * m, 0), joined(m * m, 0), apart_seen(m * m, 0),
      joined_seen(m * m, 0);
  std::vector<bool> is_before(m, false);
  std::vector<std::int32_t> before, current;  // ranks in earlier itemsets, in the current one
  const std::int32_t* v = e.items.values();
  std::uint64_t seq = 1;  // sequence number plus one
  for (std::size_t p = 0; p < e.items.total_values(); ++p) {
    if (v[p] == 0 || v[p] < 0 || p == 0 || v[p - 1] == 0) {
      for (std::int32_t r : current) {
        if (!is_before[r]) before.push_back(r);
        is_before[r] = true;
      }
      current.clear();
    }
    if (v[p] == 0) {
      for (std::int32_t r : before) is_before[r] = false;
      before.clear();
      ++seq;
      continue;
    }
    const std::int32_t r = rank[projection::ItemOf(v[p]) - 1];
    if (r < 0) continue;
    for (std::int32_t a : before) {
      const std::size_t pair = static_cast<std::size_t>(a) * m + r;
      apart[pair] += apart_seen[pair] != seq;
      apart_seen[pair] = seq;
    }
    for (std::int32_t a : current) {
      const std::size_t pair = static_cast<std::size_t>(a) * m + r;
      joined[pair] += joined_seen[pair] != seq;
      joined_seen[pair] = seq;
    }
    current.push_back(r);
  }
  std::vector<std::uint64_t> supports(known);
  for (std::size_t pair = 0; pair < m * m; ++pair) {
    if (apart[pair] != 0) supports.push_back(apart[pair]);
    if (joined[pair] != 0) supports.push_back(joined[pair]);
  }
  if (supports.size() < k) return 0;
  std::nth_element(supports.begin(), supports.begin() + (k - 1), supports.end(), std::greater<>());
  return supports[k - 1];
}

// Drops the values of items below the floor from the database, and the roots of those items:
// the scans then read only what can still count. The other roots' projections follow their
// values to their new places.
template <class E>
void DropItemsBelowFloor(E& e) {
  std::vector<bool> keep(e.L, false);
  bool dropped = false;
  std::size_t kept_roots = 0;
  for (std::size_t r = 0; r < e.DFS.size(); ++r) {
    const bool frequent = e.Frequent(e.DFS[r].freq);
    keep[projection::ItemOf(e.DFS[r].seq[0]) - 1] = frequent;
    dropped = dropped || !frequent;
    if (frequent && kept_roots++ != r) e.DFS[kept_roots - 1] = std::move(e.DFS[r]);
  }
  if (!dropped) return;
  e.DFS.resize(kept_roots);
  const std::int32_t* v = e.items.values();
  std::vector<std::uint64_t> moved(e.items.total_values());
  std::uint64_t to = 0;
  for (std::size_t p = 0; p < moved.size(); ++p) {
    moved[p] = to;
    to += v[p] == 0 || keep[projection::ItemOf(v[p]) - 1];
  }
  // Dropping values makes no item repeat that did not.
  const bool repeats = e.items.repeats_items();
  e.items.Filter([&keep](std::int32_t x) { return keep[projection::ItemOf(x) - 1]; });
  e.items.NoteRepeats(repeats);
  for (auto& root : e.DFS) {
    for (std::uint64_t& p : root.str_pnt) p = moved[p];
  }
}

// Before a search for the top_k patterns: raises the floor to what the pairs of frequent items
// show and drops the items below it (an engine then builds its candidate lists from the roots
// left). Does nothing for other searches.
template <class E>
void StartFromFloor(E& e) {
  Collected& collected = GetCollected(e);
  const ResultLimits& limits = collected.limits();
  if (limits.top_k == ResultLimits::kNone) return;
  // Pairs count only where the search reports every pattern of two items.
  if (limits.scope.all() && limits.max_length >= 2 && limits.min_length <= 2) {
    collected.RaiseFloor(PairsFloor(e, limits.top_k, limits.top_k_known));
  }
  DropItemsBelowFloor(e);
}

// The search of a call: most frequent first when it wants the top_k patterns, else depth first.
template <class E>
void SearchPatterns(E& e, void (*extend)(E&)) {
  if (GetCollected(e).limits().top_k == ResultLimits::kNone) {
    projection::Search(e, extend);
  } else {
    MostFrequentFirst<E, typename decltype(e.DFS)::value_type>(e, extend);
  }
}

// The miner of a prefix-projection engine (its Freq_miner): its own candidate tables, the top_k
// floor, its roots (Prepare_roots), then the search of the call with `extend`.
template <class E>
void Mine(E& e, void (*extend)(E&)) {
  Reset_scratch(e);
  StartFromFloor(e);  // top-k: the items below its first floor leave the roots
  Prepare_roots(e);
  SearchPatterns(e, extend);
}

}  // namespace common
