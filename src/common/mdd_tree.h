// The arc of an MDD (a prefix tree into which every sequence is inserted as a path) and the
// insertion step that finds or appends a child, written once for the engines that mine over one.
// What differs between them is named by a Links policy: the index and count types, the value of
// an empty link, and how a link is read during insertion.
#pragma once

#include <cstdint>
#include <vector>

namespace common::mdd {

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

// The child of `parent` holding the signed value `item`; when there is none, an arc built for
// (item, itmset, anct) is appended to the tree and to the end of parent's sibling chain. Just
// before appending, `on_append(index)` runs with the index the new arc gets, so the caller can
// refuse the growth (by throwing) or record the arc. Links::At reads every arc the walk visits.
template <class Links, class OnAppend>
typename Links::Index FindOrAppendChild(std::vector<Arc<Links>>& tree,
                                        typename Links::Index parent, std::int32_t item,
                                        std::int32_t itmset, typename Links::Index anct,
                                        OnAppend&& on_append) {
  using Index = typename Links::Index;
  Index last = Links::kNone;  // the last child visited: the chain's end when the item is missing
  for (Index c = Links::At(tree, parent).chld; c != Links::kNone; c = tree[c].sibl) {
    if (Links::At(tree, c).item == item) return c;
    last = c;
  }
  const Index fresh = static_cast<Index>(tree.size());
  on_append(fresh);
  tree.emplace_back(item, itmset, anct);
  (last == Links::kNone ? tree[parent].chld : tree[last].sibl) = fresh;
  return fresh;
}

}  // namespace common::mdd
