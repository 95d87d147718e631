// Each extension scans, in every supporting sequence, only the suffix after the pattern's match
// position, crediting every candidate at its first position; supports and projections of all
// one-item extensions come out of that one pass. Every item met is a candidate.
#include "prefixprojection/freq_miner.h"

#include "projection/projection_search.h"
#include "projection/top_k_search.h"

namespace prefixprojection {

void Freq_miner(Engine& e) { common::Mine(e, Extend_patt); }

void Reset_scratch(Engine& e) { e.scratch.Reset</*kListed=*/false>(e.L); }

void Prepare_roots(Engine& e) { common::projection::IndexSuffixes(e); }

void Extend_patt(Engine& e) {
  common::projection::TakeLast(e);
  const std::size_t first_child = e.DFS.size();
  common::projection::PushExtensions(e, e._patt);
  for (std::size_t k = first_child; k < e.DFS.size(); ++k) Out_patt(e, e.DFS[k].seq, e.DFS[k].freq);
}

}  // namespace prefixprojection
