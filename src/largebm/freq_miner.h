// ZarizODAzazo miner: depth-first search over the patterns on DFS, counting every candidate
// extension of a pattern in one walk of the MDD below its projection points.
#pragma once

#include "largebm/utility.h"

namespace largebm {

// Lays the loaded tree out in preorder for the walk, renumbering the points of
// the patterns on DFS with it.
void LayOutTree(Engine& e);
// Extends patterns until DFS is empty or the time budget of the mining is used up.
void Freq_miner(Engine& e);
// Once loading ends, before the search (on one thread or several): lays the tree out, then
// gives the roots on e's DFS their candidate list: every frequent item.
void Prepare_roots(Engine& e);
// The search's tables sized for its database.
void Prepare_search(Search& search);
// Extends the top of DFS when it is frequent and may be extended; else drops it.
void Step(Search& search);
// Extends the top pattern of DFS: reports and pushes its frequent extensions in the order of
// its candidate list, for each item the sequence extension before the itemset extension.
void Extend_patt(Search& search);

}  // namespace largebm
