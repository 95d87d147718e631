// ZarizODAzazo miner: depth-first search over the patterns on DFS, counting every candidate
// extension of a pattern in one walk of the MDD below its projection points.
#pragma once

#include "largebm/utility.h"

namespace largebm {

#include "tree/search_entries.inc"
#include "tree/layout_entries.inc"

// Extends the top pattern of DFS: reports and pushes its frequent extensions in the order of
// its candidate list, for each item the sequence extension before the itemset extension.
void Extend_patt(Search& search);

}  // namespace largebm
