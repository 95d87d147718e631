// MDD construction: every sequence becomes a path from the root of a prefix tree of arcs, so
// sequences that share a prefix share its arcs and a count. Each arc also links to the nearest
// earlier arc of its path holding the same item, which lets the miner count a path only once.
#pragma once

#include <vector>

#include "common/sequences.h"
#include "largebm/utility.h"

namespace largebm {

// Empties the database state (tree, root patterns, counters, list input) and plants the root arc.
void ResetDatabase(Engine& e);

// Grows the tables indexed by item number (root_of, ancest_map) to items up to `n`, after
// checking that they fit.
void GrowItems(Engine& e, std::uint32_t n);

// The root pattern of item k, created on its first occurrence.
Pattern& RootPattern(Engine& e, std::uint32_t k);

// Reorders the root patterns on DFS by item number, as the search takes them, keeping root_of.
void OrderRoots(Engine& e);

// Inserts one sequence into Tree and records, on the root patterns, the arcs where each item
// first occurs on the path and the item's support; creates missing root patterns. The
// first value opens the first itemset whatever its sign; a positive value after it sets
// itmset_exists. An empty sequence inserts nothing. Throws std::invalid_argument for a value 0.
void Build_MDD(Engine& e, common::SequenceView items);
void Build_MDD(Engine& e, const std::vector<std::int32_t>& items);

// One insertion step: the arc below `last_arc` holding `item`, created when missing. `itmset`
// is the running itemset number and `ancest_map` the sequence's same-item ancestors, both
// updated. Throws std::runtime_error when a link points outside the tree.
Index Add_arc(Engine& e, std::int32_t item, Index last_arc, std::int32_t& itmset,
              std::vector<Index>& ancest_map);

}  // namespace largebm
