// What every tree engine's state is built of: the search over a loaded database and the run glue
// it brings (tree/tree_search.h: the clock, the collected list and report, the call's arguments),
// the tree laid out in preorder, its chains and the walk's path states. An engine's utility.h
// includes this and the kind of tree it holds (plain or hybrid).
#pragma once

#include "common/follow_map.h"
#include "tree/mdd_tree.h"
#include "tree/preorder.h"
#include "tree/tree_chains.h"
#include "tree/tree_follow.h"
#include "tree/tree_join.h"
#include "tree/tree_search.h"
#include "tree/tree_walk.h"

namespace common::tree_search {

// The tree every tree engine's database holds, at the engine's links, and what mining derives
// from it once loading ends; ReleaseTree gives them back.
template <class Links>
struct TreeParts {
  mdd::ArcVector<Links> Tree;     // entry 0 is the root
  preorder::Depths depths;        // of Tree's arcs, once mining lays it out in preorder
  tree_chains::ChainSets chains;  // of the laid-out Tree, where they pay
  FollowMap follow;               // which frequent items follow which, where it applies
  tree_join::ItemArcs<typename Links::Index> item_arcs;  // each frequent item's arcs, where they apply
};

}  // namespace common::tree_search
