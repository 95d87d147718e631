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

}  // namespace razivuv
