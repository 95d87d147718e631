// The search for the K most frequent patterns: the frequent pattern of highest support is
// extended first. Its children are reported, which raises the floor (the K-th highest support
// found); a pattern below the floor cannot be among the K nor lead to one (support only falls as
// a pattern grows), and once the best pattern left is below it, so is every other: the search
// ends having extended only the patterns that reach the final floor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/driver.h"
#include "common/projection_search.h"

namespace common {

// Below this many patterns waiting, their projections are not worth a purge.
constexpr std::size_t kFewWaiting = 1024;

// Extends the patterns on DFS most frequent first, until none left reaches the engine's
// threshold (which rises with the floor) or the time budget is used up. `extend` extends the last
// pattern of DFS, replacing it there by its reported frequent children.
template <class E, class P>
void MostFrequentFirst(E& e, void (*extend)(E&)) {
  // The patterns waiting stay in place; a heap orders their places by support (moving a pattern
  // at each step of the heap would cost more than the search's bookkeeping).
  std::vector<P> waiting = std::move(e.DFS);
  e.DFS.clear();
  std::vector<std::size_t> free_places;
  struct Entry {
    std::uint64_t support;
    std::size_t place;
    bool operator<(const Entry& other) const { return support < other.support; }
  };
  std::vector<Entry> heap;
  for (std::size_t k = 0; k < waiting.size(); ++k) heap.push_back({waiting[k].freq, k});
  std::make_heap(heap.begin(), heap.end());
  std::size_t kept = heap.size();  // waiting after the last purge
  Budget<double> budget(e.start_time, e.time_limit);
  while (!heap.empty() && !budget.Exhausted()) {
    std::pop_heap(heap.begin(), heap.end());
    const Entry best = heap.back();
    heap.pop_back();
    if (!e.Frequent(best.support)) break;
    P& pattern = waiting[best.place];
    if (MayExtend(e, pattern.seq)) {
      e.DFS.push_back(std::move(pattern));
      extend(e);
    }
    pattern = P();
    free_places.push_back(best.place);
    for (P& child : e.DFS) {
      // Reporting the children raised the floor: those below it are given back at once.
      if (!e.Frequent(child.freq)) continue;
      std::size_t place = waiting.size();
      if (free_places.empty()) {
        waiting.push_back(std::move(child));
      } else {
        place = free_places.back();
        free_places.pop_back();
        waiting[place] = std::move(child);
      }
      heap.push_back({waiting[place].freq, place});
      std::push_heap(heap.begin(), heap.end());
    }
    e.DFS.clear();
    // Patterns left below the risen floor hold their projections until dropped: whenever those
    // waiting have doubled, the ones below it go.
    if (heap.size() >= 2 * kept && heap.size() > kFewWaiting) {
      std::vector<Entry> still;
      for (const Entry& entry : heap) {
        if (e.Frequent(entry.support)) {
          still.push_back(entry);
        } else {
          waiting[entry.place] = P();
          free_places.push_back(entry.place);
        }
      }
      heap.swap(still);
      std::make_heap(heap.begin(), heap.end());
      kept = heap.size();
    }
  }
}

// The search of a call: most frequent first when it wants the top_k patterns, else depth first.
template <class E>
void SearchPatterns(E& e, void (*extend)(E&)) {
  if (GetCollected(e).limits().top_k != ResultLimits::kNone) {
    MostFrequentFirst<E, typename decltype(e.DFS)::value_type>(e, extend);
  } else {
    projection::Search(e, extend);
  }
}

}  // namespace common
