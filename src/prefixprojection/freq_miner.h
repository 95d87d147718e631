// PrefixProjection miner: depth-first extension of the patterns on DFS.
#pragma once

#include "prefixprojection/utility.h"

namespace prefixprojection {

// Extends patterns until DFS is empty or the time budget is used up.
void Freq_miner(Engine& e);
// What Freq_miner prepares, in two parts for a divided search: the candidate tables of one search
// (each search thread its own), and what the searches share: the index of the database.
void Reset_scratch(Engine& e);
void Prepare_roots(Engine& e);
// Extends the last pattern of DFS: reports and pushes its frequent extensions, itemset
// extensions first, each group in increasing item order.
void Extend_patt(Engine& e);

}  // namespace prefixprojection
