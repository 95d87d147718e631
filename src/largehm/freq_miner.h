// VozevIVIvira miner: depth-first pattern growth over the hybrid tree, with tails scanned in
// place so that a sequence counts the same whether it ends in arcs or in a tail.
#pragma once

#include <cstdint>
#include <vector>

#include "largehm/utility.h"

namespace largehm {

// Freq_miner runs Push_roots first, and reports every frequent pattern of two or more items.
#include "tree/search_entries.inc"

// Turns the root patterns left by loading into the search stacks: the frequent ones by item
// number, the largest on top, each with the root candidate list, and their tail lists on VDFS;
// sizes the engine's own search tables.
void Push_roots(Engine& e);
// Extends `_pattern`, the top of DFS: counts all its candidate extensions in one walk below its
// projection points and its tail occurrences, then reports and pushes the frequent ones.
void Extend_patt(Search& search, Pattern& _pattern);
// Counts the candidates of the pattern being extended inside one tail `items`, from `pos`.
// `num_found` is -1 while the projection itemset is still open at `pos`, otherwise how many items
// of the pattern's last itemset the current itemset has matched. `ancest` is the ancestor table of
// the arc the tail hangs on (with `pnt` the projection point), or null for an occurrence inside
// the tail itself. `sgn` is -1 for the tail of CTree[seq_ID], +1 for that of VTree[seq_ID].
void Mine_vec(Search& search, std::uint64_t seq_ID, std::size_t pos, std::int32_t num_found,
              const AncestorTable* ancest, const std::vector<std::int32_t>& items,
              std::uint64_t pnt, std::int32_t sgn);

}  // namespace largehm
