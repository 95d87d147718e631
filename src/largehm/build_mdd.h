// Hybrid tree construction: the tree part of a sequence is merged into Tree, its tail is kept
// whole at the arc where the tree part ends, and the root patterns are filled on the way.
#pragma once

#include <cstdint>
#include <vector>

#include "common/sequences.h"
#include "largehm/utility.h"

namespace largehm {

// Inserts one sequence: `items` as arcs, then `items_lim` (possibly empty) as the tail of the last
// arc; the tail is moved into the tree. The first value opens the first itemset whatever its sign.
// Values must not be 0.
void Build_MDD(Engine& e, common::SequenceView items, std::vector<std::int32_t>& items_lim);
// Finds or creates the child of `last_arc` for `item` and returns its index; `itmset` is the
// running itemset counter, `ancest_map` (e.ancest_map) the last arc of every item on the path.
std::uint64_t Add_arc(Engine& e, std::int32_t item, std::uint64_t last_arc, std::int32_t& itmset);
// Add_arc below the root for a negative `item` of number k (every first value is negative):
// finds the child through e.root_child instead of the root's long sibling list.
std::uint64_t Add_root_arc(Engine& e, std::int32_t item, std::uint32_t k, std::int32_t itmset);
// Stores the tail `items_lim` at arc `last_arc`, the first one as a CArc with the ancestor table
// of the path, later ones as VArcs chained to it.
void Add_vec(Engine& e, std::vector<std::int32_t>& items_lim, std::uint64_t last_arc);

}  // namespace largehm
