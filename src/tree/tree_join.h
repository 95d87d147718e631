// Where each frequent item's arcs lie in a prefix tree laid out in preorder, and where each arc's
// subtree ends, for trees without multi-item itemsets or tails (a hybrid tree whose loading cut
// no sequence is a plain one). The arcs below projection point p
// are the run (p, End(p)); the first arc of item k on a path below p is an arc of k in that run
// with no arc of k between p and it, so stepping through k's arcs from p + 1, taking one and
// jumping past its subtree, meets exactly the arcs where a sequence extension by k counts, in the
// order a walk below p meets them. With few candidates (a pattern whose candidates the follow map
// cut) this reads a few entries per (point, candidate) pair, while a walk reads every arc below
// every point, most of which can extend nothing on sparse data with many items. Where many
// candidates remain, the walk below each point reads packed records of the arcs (item, count,
// same-item ancestor, subtree end) in one run, a third of the tree's arcs in bytes, and credits
// without a branch on the data.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/memory.h"
#include "tree/fetch_ahead.h"
#include "tree/mdd_tree.h"
#include "tree/preorder.h"

namespace common::tree_join {

template <class Index>
class ItemArcs {
 public:
  // An arc credited to the candidate of a slot (from 1 on) by a walk below a point.
  template <class Slot>
  struct Credit {
    Slot slot;
    Index arc;
  };

  // The lists take at most this share of the memory available when they are built.
  static constexpr std::uint64_t kMemoryShareDivisor = 4;
  // A join of one (point, candidate) pair costs about this many arcs walked: gallops through the
  // candidate's arcs, whose entries lie elsewhere in memory, a branch often missed, and the arcs
  // of the candidate met below the point, several where the tree branches below it.
  static constexpr std::uint64_t kPairCost = 32;
  // JoinPays weighs the arcs below this many points, spread over the pattern's, for all: reading
  // the subtree end of every point would cost a cache miss per point on every extension.
  static constexpr std::size_t kSampledPoints = 64;

  // Lists the arcs of the frequent items `frequent` (item numbers, in any order) of tree `T` (root
  // at 0) laid out in preorder with `depths`. Leaves the lists unbuilt where they do not apply:
  // an item joining an itemset, an arc holding tails, or more memory than their share.
  template <class Shape, class Tree>
  void Build(const Tree& T, const preorder::Depths& depths, const std::vector<std::uint32_t>& frequent) {
    Release();
    const std::size_t n = T.size();
    if (n < 2 || frequent.empty() || !depths.Covers(n)) return;
    if constexpr (Shape::kTails) {
      for (std::size_t i = 0; i < n; ++i) {
        if (Shape::HasTail(T[i])) return;
      }
    }
    // The largest, not the last: a caller may list the items in its own order.
    const std::uint32_t largest = *std::max_element(frequent.begin(), frequent.end());
    std::vector<std::uint8_t> listed(static_cast<std::size_t>(largest) + 1, 0);
    for (const std::uint32_t item : frequent) listed[item] = 1;
    first_.assign(static_cast<std::size_t>(largest) + 2, 0);
    for (std::size_t i = 1; i < n; ++i) {
      if (T[i].item > 0) {  // an item joining an itemset
        Release();
        return;
      }
      const std::uint32_t k = mdd::Magnitude(T[i].item);
      if (k <= largest && listed[k] != 0) ++first_[k + 1];
    }
    for (std::size_t k = 1; k < first_.size(); ++k) first_[k] += first_[k - 1];
    const std::uint64_t bytes = (static_cast<std::uint64_t>(first_.back()) + first_.size()) * sizeof(Index) +
                                n * sizeof(Step);
    if (bytes > AvailableMemory() / kMemoryShareDivisor) {
      Release();
      return;
    }
    arcs_.resize(static_cast<std::size_t>(first_.back()));
    std::vector<Index> next(first_.begin(), first_.end() - 1);
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t k = mdd::Magnitude(T[i].item);
      if (k <= largest && listed[k] != 0) arcs_[static_cast<std::size_t>(next[k]++)] = static_cast<Index>(i);
    }
    steps_.resize(n);
    for (std::size_t i = 1; i < n; ++i) {
      steps_[i] = Step{T[i].anct, static_cast<Index>(T[i].freq), 0, mdd::Magnitude(T[i].item)};
    }
    // Backwards, the arcs still open at each depth: an arc's subtree ends at the first arc after
    // it no deeper than it.
    const std::uint32_t* depth = depths.depth.data();
    std::vector<Index> open;  // arcs whose end is not met yet, deepest last
    for (std::size_t i = 0; i <= n; ++i) {
      const std::uint32_t d = i < n ? depth[i] : 0;
      while (!open.empty() && depth[static_cast<std::size_t>(open.back())] >= d) {
        steps_[static_cast<std::size_t>(open.back())].end = static_cast<Index>(i);
        open.pop_back();
      }
      if (i < n) open.push_back(static_cast<Index>(i));
    }
  }

  bool built() const { return !steps_.empty(); }

  // Whether joining `candidates` items with `points` reads less than walking below them, as
  // estimated from a sample of the points.
  bool JoinPays(const std::vector<Index>& points, std::size_t candidates) const {
    if (!built() || points.empty()) return false;
    const std::size_t n = points.size();
    const std::size_t step = n <= kSampledPoints ? 1 : n / kSampledPoints;
    std::uint64_t arcs = 0, sampled = 0;
    for (std::size_t i = 0; i < n; i += step, ++sampled) {
      const Index p = points[i];
      arcs += static_cast<std::uint64_t>(End(p) - p - 1);
    }
    return kPairCost * candidates * sampled < arcs;
  }

  // Counts the sequence extension by item k below every point of `points`: w.Count(handle, c,
  // T[c]) at each arc c where it counts, point by point and in preorder below each.
  template <class Walk, class Handle, class Tree>
  void Count(Walk& w, Handle handle, std::uint32_t k, const std::vector<Index>& points, const Tree& T) const {
    if (static_cast<std::size_t>(k) + 1 >= first_.size()) return;
    const Index* begin = arcs_.data() + static_cast<std::size_t>(first_[k]);
    const Index* const end = arcs_.data() + static_cast<std::size_t>(first_[k + 1]);
    const Index* a = begin;
    Index previous = 0;
    for (const Index p : points) {
      if (p < previous) a = begin;  // points out of order: from the start again
      previous = p;
      const Index stop = End(p);
      a = Gallop(a, end, p + 1);
      while (a != end && *a < stop) {
        const Index c = *a;
        w.Count(handle, c, T[static_cast<std::size_t>(c)]);
        a = Gallop(a + 1, end, End(c));
      }
    }
  }

  // The arcs below point p are those after it before End(p).
  Index End(Index p) const { return steps_[static_cast<std::size_t>(p)].end; }
  // The sequences through arc c.
  Index Freq(Index c) const { return steps_[static_cast<std::size_t>(c)].freq; }

  // Credits the candidates of a pattern below point p, on a tree these lists apply to: without
  // itemsets the first arc of an item below p is simply one whose nearest arc of the same item
  // (anct) lies at or above p. Every arc writes {slot, arc} to credits[n], `slot` being
  // slot_of[item - 1] at its item's first arc and 0 elsewhere, and n advances where the slot
  // names a candidate (is not 0): with many frequent items whether an arc counts is a coin toss
  // for the branch predictor, and a missed guess on every other arc cost more than the writes.
  // `credits` has room for End(p) - p - 1 entries; returns n.
  template <class Slot>
  std::size_t CreditBelow(Index p, const Slot* slot_of, Credit<Slot>* credits) const {
    const Step* const step = steps_.data();
    const Index stop = step[static_cast<std::size_t>(p)].end;
    std::size_t n = 0;
    for (Index c = p + 1; c < stop; ++c) {
      const Step& arc = step[static_cast<std::size_t>(c)];
      const Slot taken = slot_of[arc.item - 1] & -static_cast<Slot>(arc.anct <= p);
      credits[n] = Credit<Slot>{taken, c};
      n += taken != 0;
    }
    return n;
  }

  // CreditBelow into `room` (grown as needed, kept by the caller so that its memory serves
  // every walk), then on_credit(slot, arc) for each credit, in preorder.
  template <class Slot, class OnCredit>
  void ForEachCredit(Index p, const Slot* slot_of, std::vector<Credit<Slot>>& room, OnCredit&& on_credit) const {
    const std::size_t below = static_cast<std::size_t>(End(p) - p);
    if (room.size() < below) room.resize(std::max(below, 2 * room.size()));
    const std::size_t n = CreditBelow(p, slot_of, room.data());
    for (std::size_t j = 0; j < n; ++j) on_credit(room[j].slot, room[j].arc);
  }
  // Whether arc c has children.
  bool HasChildren(Index c) const { return End(c) != c + 1; }

  // Before the walk below points[i]: fetches what later points' walks read first.
  template <class Points>
  void FetchAhead(const Points& points, std::size_t i) const {
    const std::size_t n = points.size();
    if (i + kRecordAhead < n) __builtin_prefetch(&steps_[static_cast<std::size_t>(points[i + kRecordAhead])]);
    if (i + kTargetAhead < n) {
      __builtin_prefetch(&steps_[static_cast<std::size_t>(points[i + kTargetAhead]) + kStepsPerLine]);
    }
  }

  void Release() {
    std::vector<Index>().swap(first_);
    std::vector<Index>().swap(arcs_);
    std::vector<Step>().swap(steps_);
  }

 private:
  // What a walk below a point reads of an arc, packed: the tree's arcs hold links it never follows.
  struct Step {
    Index anct, freq;
    Index end;           // the first arc after its subtree
    std::uint32_t item;  // the item number
  };
  static constexpr std::size_t kStepsPerLine = 64 / sizeof(Step) > 0 ? 64 / sizeof(Step) : 1;

  // The first entry of [a, end) not below x, the entries increasing: doubling steps, then halving.
  static const Index* Gallop(const Index* a, const Index* end, Index x) {
    if (a == end || *a >= x) return a;
    std::size_t step = 1;
    const Index* lo = a;  // *lo < x
    while (static_cast<std::size_t>(end - lo) > step && lo[step] < x) {
      lo += step;
      step *= 2;
    }
    const Index* hi = static_cast<std::size_t>(end - lo) > step ? lo + step : end;  // *hi >= x or end
    while (hi - lo > 1) {
      const Index* mid = lo + (hi - lo) / 2;
      (*mid < x ? lo : hi) = mid;
    }
    return hi;
  }

  std::vector<Step> steps_;   // per arc
  std::vector<Index> first_;  // per item number: where its arcs start in arcs_; one more at the end
  std::vector<Index> arcs_;   // the arcs of each frequent item, increasing
};

}  // namespace common::tree_join
