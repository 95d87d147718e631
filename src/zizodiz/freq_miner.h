// ZIZodiz pattern search: depth-first extension of the patterns on DFS over the hybrid tree, and
// the scan of stored tails.
#pragma once

#include <cstdint>
#include <vector>

#include "zizodiz/utility.h"

namespace zizodiz {

// Extends patterns until DFS is empty or the time budget is used up.
void Freq_miner(Engine& e);
// Lays the loaded tree out in preorder for the walk, renumbering the root
// patterns' points and the tails' ancestor tables with it.
void LayOutTree(Engine& e);
// Once loading ends, before the search (on one thread or several): lays the tree out, then
// gives the root patterns on DFS their candidate list: every frequent item.
void Prepare_roots(Engine& e);
// The search's tables sized for its database.
void Prepare_search(Search& search);
// Extends the top of DFS when it is frequent and may be extended; else drops it.
void Step(Search& search);
// Extends the pattern on top of DFS (`_pattern` is DFS.back()): counts all its candidates in one
// pass over its tree occurrences and tail occurrences, then reports and pushes the frequent ones
// in the order of its candidate list.
void Extend_patt(Search& search, Pattern& _pattern);
// Sets up the candidate tables and collectors for extending search.search._patt.
void Prepare_step(Search& search);
// Counts the candidates of search.search._patt inside one tail `items`, from index `pos`.
// `num_found` is -1 when the pattern's last item matched just before `pos` in the same itemset,
// else the number of items of its last itemset matched in the itemset the tail continues.
// `pnt` is the projection point the tail was reached through, whose path is loaded in
// search.search.path_anc, or 0 when the occurrence lies inside the tail. Positions are recorded as
// `sgn` × (index + 1) with `seq_ID`.
void Mine_vec(Search& search, std::uint32_t seq_ID, int pos, int num_found,
              common::SequenceView items, std::uint32_t pnt, int sgn);

}  // namespace zizodiz
