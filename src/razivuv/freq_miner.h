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

// One extension step of `_patt`, already taken off the stack: reports and pushes its frequent
// extensions, itemset extensions first, each group in increasing item order.
void Extend_patt(Engine& e, Pattern _patt);

// True when an arc strictly between projection point `str_pnt` and `cur_arc` on their path holds
// the item of `cur_arc` and was already credited as an itemset extension in this step: the path
// then counts for that candidate already.
bool check_parent(const Engine& e, std::int32_t cur_arc, std::int32_t str_pnt);

}  // namespace razivuv
