// The walk below one projection point that counts every candidate extension of a pattern at once,
// written once for the four tree engines. Below the point come first the rest of the point's
// itemset, then the later itemsets; an arc adds the count of every sequence through it to the
// candidates it stands for, at the first place after the point where each fits, so a sequence
// counts once per candidate. The tree is laid out in preorder (common/preorder.h), so the walk
// reads the arcs below the point in one run along the array, without following links.
//
// A Walk policy holds what the engines do their own way:
//   Index, kNone, Itemsets       the links, the empty link, how itemset numbers are read
//                                (for check_parent);
//   kTails, HasTail(arc), ScanTails(x, p, num_found)
//                                whether arcs may hold tails, and the scan of those of arc x;
//   HasChildren(arc)             whether its chld links to a child arc (for preorder::LayOut)
//                                (PlainTree and HybridTree below give all of these but the scan);
//   NewItemset(k), SameItemset(k)
//                                the candidate extending by item k in a new itemset / in the last
//                                itemset, as a handle that is false when the pattern lacks it;
//   Count(handle, c, arc)        adds the sequences through arc c to the candidate;
//   CountLater(handle, c, arc)   the same for an itemset extension in a later itemset, which the
//                                engine also records as counted;
//   Counted(handle, a)           whether arc a was so recorded while walking below this point
//                                (or refused, so that a climb over a long repeat stops there);
//   Refused(handle, c)           an itemset extension at c that an arc above counted already.
#pragma once

#include <cstdint>
#include <vector>

#include "tree/mdd_tree.h"
#include "tree/preorder.h"

namespace common::tree_walk {

// The pattern's last itemset: where a data itemset matches all of it in order, the items after
// it there are itemset extensions.
struct LastItemset {
  const std::int32_t* values;  // signed: values[0] opens it
  std::int32_t size;

  // The last itemset of a signed pattern: from its last non-positive value on.
  static LastItemset Of(const std::vector<std::int32_t>& seq) {
    std::size_t last_neg = seq.size() - 1;
    while (last_neg > 0 && seq[last_neg] > 0) --last_neg;
    return {seq.data() + last_neg, static_cast<std::int32_t>(seq.size() - last_neg)};
  }
  // How much of it the itemset ends up matching after an arc of signed `item`, when `num_found`
  // of its items matched before the arc in the same data itemset.
  std::int32_t After(std::int32_t num_found, std::int32_t item) const {
    if (item < 0) return item == values[0] ? 1 : 0;
    return num_found < size && mdd::Magnitude(values[num_found]) == static_cast<std::uint32_t>(item)
               ? num_found + 1
               : num_found;
  }
};

// Where the path being scanned stands after an arc: `num_found` is -1 while it is still in the
// point's itemset, else how much of the last itemset its data itemset matched so far, and
// `boundary` the arc opening the first itemset after the point's. Arcs on a root path are
// numbered in order, so an item's previous arc lies in the point's itemset or before it exactly
// when its index is below the boundary: the test needs no read of that arc.
template <class Index>
struct PathState {
  Index boundary;
  std::int32_t num_found;
};

// The state of the path being scanned at each depth, kept by the engine so that its memory
// serves every extension.
template <class Index>
using PathStates = std::vector<PathState<Index>>;

// What a Walk policy takes from a plain tree (MDD): no tails, and chld always links to arcs.
template <class Links>
struct PlainTree {
  using Index = typename Links::Index;
  using Itemsets = mdd::PlainItemsets;
  static constexpr Index kNone = Links::kNone;
  static constexpr bool kTails = false;
  template <class Arc>
  static bool HasChildren(const Arc& arc) {
    return arc.chld != kNone;
  }
};

// What a Walk policy takes from a hybrid tree whose arcs holding tails are marked by `Mark`.
template <class Links, class Mark>
struct HybridTree {
  using Index = typename Links::Index;
  using Itemsets = Mark;
  static constexpr Index kNone = Links::kNone;
  static constexpr bool kTails = true;
  template <class Arc>
  static bool HasTail(const Arc& arc) {
    return Mark::HasTail(arc);
  }
  template <class Arc>
  static bool HasChildren(const Arc& arc) {
    return Mark::HasChildren(arc);
  }
};

// Counts the candidates of the pattern whose last itemset is `last` for every sequence through
// projection point p, on tree `T` (the arcs, indexed) laid out in preorder with `depths`: the
// arcs below p are the run after it of arcs deeper than p, and an arc's parent is the nearest arc
// before it one level up, whose path state the scan keeps for that depth.
template <class Walk, class Arc>
void WalkBelow(Walk& w, const Arc* T, const preorder::Depths& depths, typename Walk::Index p,
               const LastItemset& last, PathStates<typename Walk::Index>& path_states) {
  using Index = typename Walk::Index;
  constexpr std::int32_t kOpen = -1;  // still in p's itemset
  if constexpr (Walk::kTails) {
    if (w.HasTail(T[p])) {
      w.ScanTails(p, p, kOpen);
      return;
    }
  }
  if (path_states.size() <= depths.deepest) path_states.resize(depths.deepest + std::size_t{1});
  PathState<Index>* state = path_states.data();
  const std::uint32_t* depth = depths.depth.data();
  const std::uint32_t p_depth = depth[p];
  state[p_depth] = {p, kOpen};
  // The arc after the tree's last has depth 0, which ends every run.
  for (Index c = p + 1; depth[c] > p_depth; ++c) {
    const Arc& arc = T[c];
    const std::uint32_t d = depth[c];
    const PathState<Index> up = state[d - 1];
    const std::uint32_t k = mdd::Magnitude(arc.item);
    PathState<Index>& here = state[d];
    if (up.num_found == kOpen) {
      // The rest of p's itemset: a positive arc is an itemset extension, counted at its first
      // arc after p (a repeat has its previous arc, anct, between p and itself); a negative arc
      // opens the next itemset, a sequence extension counted without a test.
      if (arc.item < 0) {
        if (auto cand = w.NewItemset(k)) w.Count(cand, c, arc);
        here = {c, last.After(0, arc.item)};
      } else {
        if (arc.anct <= p) {
          if (auto cand = w.SameItemset(k)) w.Count(cand, c, arc);
        }
        here = {p, kOpen};
      }
    } else {
      // Later itemsets. A sequence extension counts where its item first occurs after p's
      // itemset; an itemset extension once the last itemset matched whole within the current
      // data itemset, unless check_parent finds the path counted for it above.
      if (arc.item > 0 && up.num_found == last.size) {
        if (auto cand = w.SameItemset(k)) {
          const auto counted = [&w, &cand](Index a) { return w.Counted(cand, a); };
          if (mdd::check_parent<typename Walk::Itemsets>(T, arc.anct, p, counted)) {
            w.Refused(cand, c);
          } else {
            w.CountLater(cand, c, arc);
          }
        }
      }
      if (arc.anct < up.boundary) {
        if (auto cand = w.NewItemset(k)) w.Count(cand, c, arc);
      }
      here = {up.boundary, last.After(up.num_found, arc.item)};
    }
    if constexpr (Walk::kTails) {
      if (w.HasTail(arc)) w.ScanTails(c, p, here.num_found);
    }
  }
}

}  // namespace common::tree_walk
