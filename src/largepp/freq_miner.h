// LargePrefixProjection miner: depth-first extension of the patterns on DFS, each pattern trying
// only the items of its candidate lists.
#pragma once

#include "largepp/utility.h"

namespace largepp {

// Gives every root pattern the frequent items as its candidate lists, then extends patterns until
// DFS is empty or the time budget is used up.
void Freq_miner(Engine& e);
// What Freq_miner prepares, in two parts for a divided search: the candidate tables of one search
// (each search thread its own), and what the searches share: the index of the database and the
// roots' candidate lists.
void Reset_scratch(Engine& e);
void Prepare_roots(Engine& e);
// Extends the last pattern of DFS, whose candidate lists are set: reports and pushes its frequent
// extensions, itemset extensions first, each group in increasing item order, with their lists.
void Extend_patt(Engine& e);

}  // namespace largepp
