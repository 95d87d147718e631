// ZIZodiz hybrid tree: inserts sequences as a path of arcs (the tree part) and a tail vector
// hanging from the last arc, counting every item's support and first occurrence on the way.
#pragma once

#include <cstdint>
#include <vector>

#include "zizodiz/utility.h"

namespace zizodiz {

// Empties the tree, the stacks and the counters and creates the root arc (itemset number 1) and
// the sentinel records of CTree and VTree.
void Reset_tree(Engine& e);
// Bytes per item number of the tables indexed by item: loading holds root_slot and ancest_map
// (4 each) and counted (a bit); the search, after those are freed, slist, ilist and path_anc
// (4 each). The larger figure is checked when an item number first appears, so a huge number
// fails before anything is built for it.
inline constexpr std::uint64_t kItemTableBytes = 12;
// Sizes the per-item loading tables for item numbers up to e.L; throws
// common::MemoryLimitError when the per-item tables would not fit.
void Grow_items(Engine& e);
// Inserts one sequence: `items` becomes arcs, a non-empty `items_lim` is copied to the tail pool
// as its tail (the caller may reuse both buffers).
// The first value of the sequence opens its first itemset whatever its sign. Item numbers must be
// at most e.L (Grow_items done).
void Build_MDD(Engine& e, std::vector<std::int32_t>& items, std::vector<std::int32_t>& items_lim);
// Inserts one item below `last_arc`; updates the sequence's itemset counter; returns the arc reached.
std::uint32_t Add_arc(Engine& e, std::int32_t item, std::uint32_t last_arc, std::int32_t& itmset);
// Appends the tail `items_lim` to the tail pool, for a sequence whose tree part `items` ends at `last_arc`.
void Add_vec(Engine& e, std::vector<std::int32_t>& items_lim, const std::vector<std::int32_t>& items,
             std::uint32_t last_arc, std::int32_t itmset);
// After loading: orders the root patterns by item number, drops those below theta and ties the
// tail occurrence lists to their patterns.
void Finish_roots(Engine& e);

}  // namespace zizodiz
