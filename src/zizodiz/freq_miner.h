// ZIZodiz pattern search: depth-first extension of the patterns on DFS over the hybrid tree, and
// the scan of stored tails.
#pragma once

#include <cstdint>
#include <vector>

#include "zizodiz/utility.h"

namespace zizodiz {

#include "tree/search_entries.inc"
#include "tree/layout_entries.inc"  // LayOutTree renumbers the tails' ancestor tables too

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
