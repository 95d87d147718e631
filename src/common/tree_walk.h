// The walk below one projection point that counts every candidate extension of a pattern at once,
// written once for the four tree engines. Below the point it follows first the rest of the
// point's itemset, then the later itemsets; an arc adds the count of every sequence through it to
// the candidates it stands for, at the first place after the point where each fits, so a sequence
// counts once per candidate.
//
// A Walk policy holds what the engines do their own way:
//   Index, kNone, Itemsets       the links, the empty link, how itemset numbers are read
//                                (for check_parent);
//   kTails, HasTail(arc), ScanTails(x, p, num_found)
//                                whether arcs may hold tails, and the scan of those of arc x;
//   HasBelow(arc)                whether something below the arc can carry a pattern further;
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

#include "common/mdd_tree.h"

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

// An arc of the later itemsets still to be walked: how much of the last itemset its data itemset
// matched up to it, and `boundary`, the arc opening the first itemset after the point's. Arcs on
// a root path are numbered in order, so an item's previous arc lies in the point's itemset or
// before it exactly when its index is below the boundary: the test needs no read of that arc.
template <class Index>
struct LaterArc {
  Index arc, boundary;
  std::int32_t num_found;
};

// The walk's stacks, kept by the engine so that their memory serves every extension.
template <class Index>
struct Stacks {
  std::vector<Index> itemset;
  std::vector<LaterArc<Index>> later;
};

// What a Walk policy takes from a plain tree (MDD): no tails, and an arc leads further when it
// has a child.
template <class Links>
struct PlainTree {
  using Index = typename Links::Index;
  using Itemsets = mdd::PlainItemsets;
  static constexpr Index kNone = Links::kNone;
  static constexpr bool kTails = false;
  template <class Arc>
  static bool HasBelow(const Arc& arc) {
    return arc.chld != kNone;
  }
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
  static bool HasBelow(const Arc& arc) {
    return Mark::HasBelow(arc);
  }
  template <class Arc>
  static bool HasChildren(const Arc& arc) {
    return Mark::HasChildren(arc);
  }
};

// Writes the entry in place field by field: an entry built aside and copied in whole had to wait
// for its separately stored fields to reach memory before it could be read back, on every push.
template <class Index>
inline void PushLater(std::vector<LaterArc<Index>>& stack, Index arc, Index boundary,
                      std::int32_t num_found) {
  LaterArc<Index>& entry = stack.emplace_back();
  entry.arc = arc;
  entry.boundary = boundary;
  entry.num_found = num_found;
}

// Counts the candidates of the pattern whose last itemset is `last` for every sequence through
// projection point p, on tree `T` (the arcs, indexed). Leaves the stacks empty.
template <class Walk, class Arc>
void WalkBelow(Walk& w, const Arc* T, typename Walk::Index p, const LastItemset& last,
               Stacks<typename Walk::Index>& stacks) {
  using Index = typename Walk::Index;
  // Held here while the walk runs, so that their ends stay in registers.
  std::vector<Index> itemset;
  std::vector<LaterArc<Index>> later;
  itemset.swap(stacks.itemset);
  later.swap(stacks.later);

  // The rest of p's itemset: a positive arc is an itemset extension, counted at its first arc
  // after p (a repeat has its previous arc, anct, between p and itself); a negative arc opens
  // the next itemset, a sequence extension counted without a test, and starts the later walk.
  itemset.push_back(p);
  while (!itemset.empty()) {
    const Index x = itemset.back();
    itemset.pop_back();
    if constexpr (Walk::kTails) {
      if (w.HasTail(T[x])) {
        w.ScanTails(x, p, -1);
        continue;
      }
    }
    for (Index c = T[x].chld; c != Walk::kNone; c = T[c].sibl) {
      const Arc& arc = T[c];
      if (arc.item < 0) {
        if (auto cand = w.NewItemset(mdd::Magnitude(arc.item))) w.Count(cand, c, arc);
        if (w.HasBelow(arc)) PushLater(later, c, c, last.After(0, arc.item));
      } else {
        if (arc.anct <= p) {
          if (auto cand = w.SameItemset(static_cast<std::uint32_t>(arc.item))) w.Count(cand, c, arc);
        }
        if (w.HasBelow(arc)) itemset.push_back(c);
      }
    }
  }

  // Later itemsets. A sequence extension counts where its item first occurs after p's itemset;
  // an itemset extension once the last itemset matched whole within the current data itemset,
  // unless check_parent finds the path counted for it above. The first child with something
  // below is followed at once instead of through the stack, which spares a push and a pop per
  // arc on the long unshared paths of sparse data.
  while (!later.empty()) {
    // Field by field: the entry was often stored a moment ago, one field at a time.
    const LaterArc<Index>& back = later.back();
    Index a = back.arc;
    const Index boundary = back.boundary;
    std::int32_t num_found = back.num_found;
    later.pop_back();
    while (true) {
      if constexpr (Walk::kTails) {
        if (w.HasTail(T[a])) {
          w.ScanTails(a, p, num_found);
          break;
        }
      }
      Index follow = Walk::kNone;
      std::int32_t follow_found = 0;
      for (Index c = T[a].chld; c != Walk::kNone; c = T[c].sibl) {
        const Arc& arc = T[c];
        const std::uint32_t k = mdd::Magnitude(arc.item);
        if (arc.item > 0 && num_found == last.size) {
          if (auto cand = w.SameItemset(k)) {
            if (mdd::check_parent<typename Walk::Itemsets>(
                    T, arc.anct, p, [&w, &cand](Index counted) { return w.Counted(cand, counted); })) {
              w.Refused(cand, c);
            } else {
              w.CountLater(cand, c, arc);
            }
          }
        }
        if (arc.anct < boundary) {
          if (auto cand = w.NewItemset(k)) w.Count(cand, c, arc);
        }
        if (!w.HasBelow(arc)) continue;
        const std::int32_t next = last.After(num_found, arc.item);
        if (follow == Walk::kNone) {
          follow = c;
          follow_found = next;
        } else {
          PushLater(later, c, boundary, next);
        }
      }
      if (follow == Walk::kNone) break;
      a = follow;
      num_found = follow_found;
    }
  }
  itemset.swap(stacks.itemset);
  later.swap(stacks.later);
}

}  // namespace common::tree_walk
