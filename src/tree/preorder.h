// A prefix tree laid out in preorder: every arc comes before its subtree, whose arcs follow it in
// one run (children in their sibling order), so the arcs below an arc are those after it that lie
// deeper. A walk below an arc then reads the array in order instead of chasing child and sibling
// links, where every step waits for the load before it. Arcs on a root path stay numbered in
// order, which the first-occurrence tests rely on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/huge_pages.h"

namespace common::preorder {

// The depth of every arc of a tree in preorder (the root's is 0), and one entry of depth 0 past
// the last arc, so that a scan along a subtree stops at the first arc no deeper than its top
// without testing for the end of the tree.
struct Depths {
  std::vector<std::uint32_t, LargeBlockAllocator<std::uint32_t>> depth;
  std::uint32_t deepest = 0;

  // Whether these are the depths of a tree of `arcs` arcs, that is whether it was laid out.
  bool Covers(std::size_t arcs) const { return depth.size() == arcs + 1; }
};

// Renumbers the arcs of `tree` (root at 0) into preorder and returns their depths. The Shape
// policy gives Index, kNone (the empty link) and HasChildren(arc), whether chld links to a child
// arc (an arc holding tails uses chld for them, and keeps it). Before any arc moves,
// `renumber(new_index)` gets the new index of every arc by its old one, to renumber what the
// engine keeps outside the tree; chld, sibl and anct are renumbered here. The tree takes no
// insertion afterwards: its loading indexes are stale. Costs the new indexes and the path of the
// walk that finds them while it runs, and 4 bytes per arc for the depths after it.
template <class Shape, class Tree, class Renumber>
Depths LayOut(Tree& tree, Renumber&& renumber) {
  using Index = typename Shape::Index;
  const std::size_t n = tree.size();
  Depths depths;
  depths.depth.assign(n + 1, 0);
  if (n == 0) return depths;  // not even a root yet

  // Numbered in visiting order: each entry is the next arc to number at its depth, the top one
  // next of all, so an arc's subtree is numbered before its next sibling.
  struct Next {
    Index arc;
    std::uint32_t depth;
  };
  std::vector<Index> new_index(n);
  std::vector<Next> path;
  std::size_t numbered = 1;  // the root keeps 0
  if (Shape::HasChildren(tree[0])) path.push_back({tree[0].chld, 1});
  while (!path.empty()) {
    const Next x = path.back();
    const auto& arc = tree[static_cast<std::size_t>(x.arc)];
    new_index[static_cast<std::size_t>(x.arc)] = static_cast<Index>(numbered);
    depths.depth[numbered++] = x.depth;
    depths.deepest = std::max(depths.deepest, x.depth);
    if (arc.sibl != Shape::kNone) {
      path.back().arc = arc.sibl;
    } else {
      path.pop_back();
    }
    if (Shape::HasChildren(arc)) path.push_back({arc.chld, x.depth + 1});
  }
  if (numbered != n) throw std::logic_error("a tree arc is not reachable from the root");

  renumber(static_cast<const std::vector<Index>&>(new_index));
  for (auto& arc : tree) {
    if (Shape::HasChildren(arc)) arc.chld = new_index[static_cast<std::size_t>(arc.chld)];
    if (arc.sibl != Shape::kNone) arc.sibl = new_index[static_cast<std::size_t>(arc.sibl)];
    arc.anct = new_index[static_cast<std::size_t>(arc.anct)];  // the root, "none", stays 0
  }
  // In place, cycle by cycle: each swap puts one arc where it belongs, so the move costs no
  // second copy of the tree.
  for (std::size_t i = 0; i < n; ++i) {
    while (static_cast<std::size_t>(new_index[i]) != i) {
      const std::size_t j = static_cast<std::size_t>(new_index[i]);
      std::swap(tree[i], tree[j]);
      std::swap(new_index[i], new_index[j]);
    }
  }
  return depths;
}

// Renumbers a list of arcs by `new_index` (new index by old), as LayOut hands it.
template <class Points, class NewIndex>
void Renumber(Points& points, const NewIndex& new_index) {
  for (auto& arc : points) arc = new_index[static_cast<std::size_t>(arc)];
}

}  // namespace common::preorder
