// The arc of an MDD (a prefix tree into which every sequence is inserted as a path) and the
// insertion step that finds or appends a child, written once for the engines that mine over one.
// What differs between them is named by a Links policy: the index and count types, the value of
// an empty link, and how a link is read during insertion.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/fetch_ahead.h"
#include "common/huge_pages.h"

namespace common::mdd {

// The item number of a signed value, without overflow for the most negative one.
inline std::uint32_t Magnitude(std::int32_t v) {
  return static_cast<std::uint32_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
}

// One node of the tree. The root sits at index 0 and is nobody's same-item ancestor, so an anct
// of 0 means none whatever the policy's empty link is.
template <class Links>
struct Arc {
  using Index = typename Links::Index;
  using Count = typename Links::Count;

  Index chld = Links::kNone;  // first child
  Index sibl = Links::kNone;  // next child of the same parent, in order of creation
  Count freq = 0;             // inserted sequences whose path passes through this arc
  Index anct = 0;             // nearest proper ancestor holding the same |item|; 0 when none
  std::int32_t itmset = 0;    // negative values from the start of the path up to this one
  std::int32_t item = 0;      // signed value: negative opens an itemset

  Arc() = default;
  Arc(std::int32_t item_, std::int32_t itmset_, Index anct_)
      : anct(anct_), itmset(itmset_), item(item_) {}
};

// The tree: its arcs in one array, in huge pages once it is large.
template <class Links>
using ArcVector = std::vector<Arc<Links>, LargeBlockAllocator<Arc<Links>>>;

// Children of wide arcs by (parent, item), so that inserting below an arc with many children (the
// root and its first levels in a database of many items) costs a look-up, not a walk along a long
// sibling chain. Chains are only walked while short; memory grows with the children of wide arcs.
// One flag per arc says whether it is indexed, so a narrow parent costs no probe. The table is
// open-addressed (one flat array, linear probing): insertion probes it once or twice per value,
// and a node-based map spent most of that time allocating and chasing nodes.
// Used while loading and released after it.
template <class Index>
class ChildIndex {
 public:
  // A chain this long is indexed whole; shorter chains are cheaper to walk than to hash.
  static constexpr std::size_t kWideFanOut = 8;

  // The child of a wide `parent` holding `item`, or nullptr when `parent` is not indexed or lacks it.
  const Index* Find(Index parent, std::int32_t item) const {
    if (!IsWide(parent)) return nullptr;
    const Slot& slot = slots_[Probe(parent, item)];
    return slot.used ? &slot.child : nullptr;
  }
  // The last child of `parent` when it is indexed: where a new child joins the chain.
  const Index* Tail(Index parent) const { return Find(parent, kTailItem); }
  void Add(Index parent, std::int32_t item, Index child) {
    if (static_cast<std::size_t>(parent) >= wide_.size()) wide_.resize(parent + std::size_t{1}, 0);
    wide_[parent] = 1;
    Put(parent, item, child);
    Put(parent, kTailItem, child);
  }
  void Release() {
    decltype(slots_)().swap(slots_);
    decltype(wide_)().swap(wide_);
    used_ = 0;
  }

 private:
  // No arc holds the value 0, so it can name a parent's tail.
  static constexpr std::int32_t kTailItem = 0;
  struct Slot {
    Index parent;
    Index child;
    std::int32_t item;
    bool used;
  };

  bool IsWide(Index parent) const {
    return static_cast<std::size_t>(parent) < wide_.size() && wide_[parent] != 0;
  }
  static std::size_t Hash(Index parent, std::int32_t item) {
    std::uint64_t h = static_cast<std::uint64_t>(parent) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint32_t>(item) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
  // The slot holding (parent, item), or the free slot where it belongs. The table is never more
  // than half full, so a free slot is always met.
  std::size_t Probe(Index parent, std::int32_t item) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Hash(parent, item) & mask;
    while (slots_[i].used && (slots_[i].parent != parent || slots_[i].item != item)) {
      i = (i + 1) & mask;
    }
    return i;
  }
  void Put(Index parent, std::int32_t item, Index child) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    Slot& slot = slots_[Probe(parent, item)];
    if (!slot.used) ++used_;
    slot = Slot{parent, child, item, true};
  }
  void Grow() {
    decltype(slots_) old(std::max<std::size_t>(64, 2 * slots_.size()), Slot{0, 0, 0, false});
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.used) slots_[Probe(slot.parent, slot.item)] = slot;
    }
  }

  std::vector<Slot, LargeBlockAllocator<Slot>> slots_;  // size a power of two
  std::size_t used_ = 0;
  std::vector<std::uint8_t, LargeBlockAllocator<std::uint8_t>> wide_;  // per arc: 1 when indexed
};

// Before the walk below projection point `points[i]`: fetches the arcs of later points and the
// first children of nearer ones. Always inlined, as FetchAhead is.
template <class Links, class Tree, class Points>
__attribute__((always_inline)) inline void FetchWalkAhead(const Tree& tree, const Points& points,
                                                          std::size_t i) {
  FetchAhead(
      i, points.size(), [&](std::size_t j) { return &tree[points[j]]; },
      [&](std::size_t j) -> const void* {
        const auto child = tree[points[j]].chld;
        return child != Links::kNone ? &tree[child] : nullptr;
      });
}

// Whether an arc of `tree` (root at 0) joins an itemset: without one no itemset extension counts.
template <class Tree>
bool HasItemsets(const Tree& tree) {
  for (std::size_t i = 1; i < tree.size(); ++i) {
    if (tree[i].item > 0) return true;
  }
  return false;
}

// Itemset numbers as the arcs of a plain tree hold them; the root, itemset 0, is nobody's.
struct PlainItemsets {
  template <class Tree, class Index>
  static std::int32_t Itemset(const Tree& T, Index i) {
    return T[i].itmset;
  }
};

// Whether the sequences through an itemset-extension occurrence below projection point `str_pnt`
// were counted for the candidate already; `cur_anct` is the nearest arc above the occurrence with
// the candidate's item (its anct). Only arcs after the point count: in later itemsets an arc that
// counted as this candidate (`counted_at(arc)`, which may also hold arcs refused for it, so that
// a long repeat of the item stops at the nearest), in the point's own itemset any arc after the
// point, which the walk of that itemset counted. Arcs on one root path are numbered in order, so
// "after" is a larger index; an item listed before the point in its itemset has counted nothing,
// and an item repeated in one itemset counts the sequence once. Itemsets::Itemset(T, i) reads the
// itemset number of arc i as the engine marks it.
template <class Itemsets, class Tree, class Index, class CountedAt>
bool check_parent(const Tree& T, Index cur_anct, Index str_pnt, CountedAt&& counted_at) {
  const std::int32_t q = Itemsets::Itemset(T, str_pnt);
  Index cur = cur_anct;
  while (cur != 0 && Itemsets::Itemset(T, cur) > q) {
    if (T[cur].item > 0 && counted_at(cur)) return true;
    cur = T[cur].anct;
  }
  return cur > str_pnt;
}

// The child of `parent` holding the signed value `item`; when there is none, an arc built for
// (item, itmset, anct) is appended to the tree and to the end of parent's sibling chain. Just
// before appending, `on_append(index)` runs with the index the new arc gets, so the caller can
// refuse the growth (by throwing) or record the arc. Links::At reads every arc the walk visits.
template <class Links, class OnAppend>
typename Links::Index FindOrAppendChild(ArcVector<Links>& tree,
                                        ChildIndex<typename Links::Index>& wide,
                                        typename Links::Index parent, std::int32_t item,
                                        std::int32_t itmset, typename Links::Index anct,
                                        OnAppend&& on_append) {
  using Index = typename Links::Index;
  Index last = Links::kNone;  // the last child: the chain's end when the item is missing
  std::size_t chain = 0;
  if (const Index* tail = wide.Tail(parent)) {
    if (const Index* found = wide.Find(parent, item)) return *found;
    last = *tail;
    chain = ChildIndex<Index>::kWideFanOut;  // already indexed
  } else {
    for (Index c = Links::At(tree, parent).chld; c != Links::kNone; c = tree[c].sibl) {
      if (Links::At(tree, c).item == item) return c;
      last = c;
      ++chain;
    }
  }
  const Index fresh = static_cast<Index>(tree.size());
  on_append(fresh);
  tree.emplace_back(item, itmset, anct);
  (last == Links::kNone ? tree[parent].chld : tree[last].sibl) = fresh;
  if (chain + 1 == ChildIndex<Index>::kWideFanOut) {
    for (Index c = tree[parent].chld; c != Links::kNone; c = tree[c].sibl) {
      wide.Add(parent, tree[c].item, c);
    }
  } else if (chain >= ChildIndex<Index>::kWideFanOut) {
    wide.Add(parent, item, fresh);
  }
  return fresh;
}

}  // namespace common::mdd
