// The hybrid tree of ZIZodiz and its 64-bit sibling VozevIVIvira: a prefix tree of arcs whose
// deep parts are cut off and kept whole as tails hanging from the arc where the tree part ends.
// Written once here: the arc and the scan of one tail. What really differs between the two is
// named by small policies: the width of links and counts, how an arc that holds tails is marked,
// and each engine's own candidate tables and ancestor table, which a tail scan reads through a
// Scan policy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tree/mdd_tree.h"
#include "common/sequences.h"
#include "common/width.h"

namespace common::hybrid {

// Links of a hybrid tree at width W: 0 is the empty link, since the root is nobody's child,
// sibling or same-item ancestor.
template <class W>
struct Links {
  using Index = typename W::Index;
  using Count = typename W::Count;
  static constexpr Index kNone = 0;
  template <class Tree>
  static const auto& At(const Tree& tree, Index i) {
    return tree[i];
  }
};

template <class W>
using Arc = mdd::Arc<Links<W>>;

using mdd::Magnitude;

// ZIZodiz marks an arc holding tails by negating its itemset number; chld then indexes CTree.
// Its root starts at itemset 1 so that it takes a first tail the same way (and reads -0 after).
struct NegatedItemset {
  template <class A>
  static bool HasTail(const A& a) {
    return a.itmset < 0;
  }
  template <class A>
  static auto Tail(const A& a) {
    return a.chld;
  }
  // Something below the arc, a child or a tail, so that it can carry a pattern further.
  template <class A>
  static bool HasBelow(const A& a) {
    return a.chld != 0 || a.itmset < 0;
  }
  // A child arc, not a tail: the root holding tails reads itemset -0, the only arc at 0.
  template <class A>
  static bool HasChildren(const A& a) {
    return a.chld != 0 && a.itmset > 0;
  }
  // The itemset number of arc i; the root, "no arc", ranks with the first itemset.
  template <class Tree, class Index>
  static std::int32_t Itemset(const Tree& T, Index i) {
    return i == 0 ? 1 : static_cast<std::int32_t>(Magnitude(T[i].itmset));
  }
};

// VozevIVIvira marks it in chld itself: the top bit set means the low bits index CTree. Negating
// the itemset number cannot mark its root (itemset 0), which carries the tails of a split point
// 0, and CTree index 0 would read as "no child"; no Tree index reaches 2^63.
struct ChildTopBit {
  static constexpr std::uint64_t kTail = std::uint64_t{1} << 63;
  template <class A>
  static bool HasTail(const A& a) {
    return (a.chld & kTail) != 0;
  }
  template <class A>
  static auto Tail(const A& a) {
    return a.chld & ~kTail;
  }
  template <class A>
  static bool HasBelow(const A& a) {
    return a.chld != 0;
  }
  template <class A>
  static bool HasChildren(const A& a) {
    return a.chld != 0 && (a.chld & kTail) == 0;
  }
  template <class Tree, class Index>
  static std::int32_t Itemset(const Tree& T, Index i) {
    return T[i].itmset;
  }
};

// Before the walk below projection point `points[i]`: fetches the arcs of later points and what
// nearer ones lead to, their first tail record in `ctree` or their first child. Always inlined,
// as FetchAhead is.
template <class Mark, class Tree, class CTree, class Points>
__attribute__((always_inline)) inline void FetchWalkAhead(const Tree& T, const CTree& ctree,
                                                          const Points& points, std::size_t i) {
  FetchAhead(
      i, points.size(), [&](std::size_t j) { return &T[points[j]]; },
      [&](std::size_t j) -> const void* {
        const auto& arc = T[points[j]];
        if (Mark::HasTail(arc)) return &ctree[Mark::Tail(arc)];
        return arc.chld != 0 ? &T[arc.chld] : nullptr;
      });
}

// Counts the candidates of the pattern being extended inside one tail `items`, from `pos`; one
// tail is one sequence, so each candidate is settled at its first fit and counts it at most once.
// `num_found` is -1 while the pattern's last itemset is still open at `pos`, else how many items
// of that itemset (`last_itemset`, signed values) the current itemset has matched. `pnt` is the
// projection point the tail hangs below, or 0 for an occurrence inside the tail, where no arc
// follows it. Below a point, the tree part may hold the item after the point, where its arc
// counted the sequence already. The Scan policy holds the engine's tables:
//   Candidates(): how many there are, so the scan stops once all are settled;
//   SameItemsetCandidates(): whether any candidate extends the last itemset (without one, the
//     scan only looks for first occurrences in later itemsets);
//   NewItemset(k) / SameItemset(k): the unsettled candidate of item number k extending by a new
//     itemset / the last itemset, or a null handle;
//   Settle(handle, i, counts): settles it at index i, counting the sequence when `counts`;
//   LastArcOf(k): the last arc of k on the tail's root path, 0 when none;
//   check_parent(last, handle): mdd::check_parent with the engine's record of counted arcs.
template <class Mark, class Tree, class Index, class Scan>
void Mine_tail(const Tree& T, Scan& scan, SequenceView items, std::size_t pos,
               std::int32_t num_found, SequenceView last_itemset, Index pnt) {
  const std::size_t length = items.size();
  const std::size_t candidates = scan.Candidates();
  const bool below = pnt != 0;
  std::size_t settled = 0;
  const std::int32_t p_itmset = below ? Mark::Itemset(T, pnt) : 0;
  if (!scan.SameItemsetCandidates()) {
    // The rest of an open itemset holds no sequence extension; after it every item may be one.
    if (num_found == -1) {
      while (pos < length && items[pos] > 0) ++pos;
    }
    for (std::size_t i = pos; i < length && settled < candidates; ++i) {
      const std::uint32_t k = Magnitude(items[i]);
      if (auto next = scan.NewItemset(k)) {
        scan.Settle(next, i, !below || Mark::Itemset(T, scan.LastArcOf(k)) <= p_itmset);
        ++settled;
      }
    }
    return;
  }
  if (num_found == -1) {
    for (; pos < length && items[pos] > 0 && settled < candidates; ++pos) {
      const std::uint32_t k = static_cast<std::uint32_t>(items[pos]);
      if (auto same = scan.SameItemset(k)) {
        scan.Settle(same, pos, !below || scan.LastArcOf(k) <= pnt);
        ++settled;
      }
    }
  }
  const std::int32_t itmset_size = static_cast<std::int32_t>(last_itemset.size());
  for (std::size_t i = pos; i < length && settled < candidates; ++i) {
    const std::int32_t x = items[i];
    const std::uint32_t k = Magnitude(x);
    if (x < 0) num_found = 0;
    if (auto next = scan.NewItemset(k)) {
      // After the point's itemset an arc of the item has counted the sequence already.
      scan.Settle(next, i, !below || Mark::Itemset(T, scan.LastArcOf(k)) <= p_itmset);
      ++settled;
    }
    if (num_found == itmset_size) {
      if (auto same = scan.SameItemset(k)) {
        const Index last = below ? scan.LastArcOf(k) : 0;
        scan.Settle(same, i,
                    !below || Mark::Itemset(T, last) < p_itmset || !scan.check_parent(last, same));
        ++settled;
      }
    } else if (Magnitude(last_itemset[static_cast<std::size_t>(num_found)]) == k) {
      ++num_found;
    }
  }
}

}  // namespace common::hybrid
