// RAZivuv miner: depth-first search over patterns on the MDD alone. One walk below the arcs
// where a pattern's last item matches counts every candidate extension at once, adding whole arc
// counts, so sequences that share a prefix are counted together. Freq_miner empties the collected
// list first and counts the reports in num_patt.
#pragma once

#include "razivuv/utility.h"

namespace razivuv {

#include "tree/search_entries.inc"
#include "tree/layout_entries.inc"

// One extension step of `_patt`, already taken off the stack: reports and pushes its frequent
// extensions, itemset extensions first, each group in increasing item order.
void Extend_patt(Search& search, Pattern _patt);

}  // namespace razivuv
