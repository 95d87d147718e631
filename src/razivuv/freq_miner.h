// RAZivuv miner: depth-first search over patterns on the MDD alone. One walk below the arcs
// where a pattern's last item matches counts every candidate extension at once, adding whole arc
// counts, so sequences that share a prefix are counted together.
#pragma once

#include <cstdint>

#include "razivuv/utility.h"

namespace razivuv {

// Runs the whole search from the root patterns on DFS until the stack is empty or the time
// budget is used up; empties the collected list first and counts the reports in num_patt.
void Freq_miner(Engine& e);

// Lays the loaded tree out in preorder for the walk, renumbering the root
// patterns' points with it.
void LayOutTree(Engine& e);
// Once loading ends, before the search (on one thread or several): lays the tree out, then
// gives the root patterns on DFS their candidate lists: every frequent item.
void Prepare_roots(Engine& e);
// The search's tables sized for its database.
void Prepare_search(Search& search);
// Extends the top of DFS when it is frequent and may be extended; else drops it.
void Step(Search& search);

// One extension step of `_patt`, already taken off the stack: reports and pushes its frequent
// extensions, itemset extensions first, each group in increasing item order.
void Extend_patt(Search& search, Pattern _patt);

}  // namespace razivuv
