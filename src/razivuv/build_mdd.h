// RAZivuv MDD construction: sequences inserted as paths from the root, sharing common prefixes,
// while each arc learns its nearest same-item ancestor and the root patterns learn where each
// item first occurs on every path.
#pragma once

#include <cstdint>
#include <vector>

#include "common/sequences.h"
#include "razivuv/utility.h"

namespace razivuv {

// Inserts one sequence (values 1 .. L in magnitude) into Tree, adds its length to E and updates
// the root patterns, creating the root pattern of an item at its first occurrence. The first value
// opens the first itemset whatever its sign, so [1, -1, 5] is stored as [-1, -1, 5]. Needs the
// root arc and per-item tables of L entries (GrowItems). Throws std::overflow_error when the tree
// would need more arcs than its indices address.
void Build_MDD(Engine& e, common::SequenceView items);

// One insertion step: finds or appends the child of `last_arc` holding `item`, advances `itmset`
// and `ancest_map`, and returns the arc that now represents the value.
std::int32_t Add_arc(Engine& e, std::int32_t item, std::int32_t last_arc, std::int32_t& itmset,
                     std::vector<std::int32_t>& ancest_map);

// Sizes the per-item tables for items 1 .. L.
void GrowItems(Engine& e, std::int32_t L);

// Puts the root patterns on DFS in increasing item order (the miner takes them from the top,
// largest item first) and points root_of at their new places.
void OrderRoots(Engine& e);

}  // namespace razivuv
