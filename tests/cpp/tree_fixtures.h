// A prefix tree built by hand for the tests of what the tree engines share: sequences inserted as
// the engines insert them, over any of their kinds of links.
#pragma once

#include <cstdint>
#include <vector>

#include "tree/mdd_tree.h"

template <class Links>
struct HandBuiltTree {
  using Index = typename Links::Index;
  common::mdd::ArcVector<Links> tree;
  common::mdd::ChildIndex<Index> wide;

  // Inserts a sequence (first value negative): each arc counts it and learns its nearest
  // same-item ancestor. Returns its arcs.
  std::vector<Index> Insert(const std::vector<std::int32_t>& values) {
    std::vector<Index> arcs;
    Index last = 0;
    std::int32_t itmset = 0;
    for (std::int32_t v : values) {
      if (v < 0) ++itmset;
      Index anct = 0;
      for (Index a : arcs) {
        if (common::mdd::Magnitude(tree[a].item) == common::mdd::Magnitude(v)) anct = a;
      }
      last = common::mdd::FindOrAppendChild<Links>(tree, wide, last, v, itmset, anct, [](Index) {});
      ++tree[last].freq;
      arcs.push_back(last);
    }
    return arcs;
  }
};
