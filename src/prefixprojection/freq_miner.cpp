// Each extension scans, in every supporting sequence, only the suffix after the pattern's match
// position, crediting every candidate at its first position; supports and projections of all
// one-item extensions come out of that one pass. Every item met is a candidate; where few items
// can follow the pattern, their id-lists are joined instead when that reads less.
#include "prefixprojection/freq_miner.h"

#include "projection/projection_search.h"
#include "projection/top_k_search.h"

namespace prefixprojection {

void Freq_miner(Engine& e) { common::Mine(e, Extend_patt); }

void Reset_scratch(Engine& e) { e.scratch.Reset</*kListed=*/false>(e.L); }

void Prepare_roots(Engine& e) {
  common::projection::IndexSuffixes(e);
  // Where suffix sets count the large extensions (few items), the small ones gain less from
  // joins than the index and the map cost to build.
  if (!e.sets.built()) common::projection::IndexItems(e);
}

namespace {

// Where the database is mapped and the suffixes are long, only the items that follow every item
// of the pattern can extend it: when there are none, nothing does, and when they are few enough
// for a join to pay, they are opened for one (see ByJoin). On short suffixes the scan costs less
// than finding them.
bool OpenFollowing(Engine& e) {
  const Pattern& patt = e._patt;
  if (!e.follow.built() || !e.ids.built()) return true;
  const common::projection::SuffixSample sample = common::projection::SampleSuffixes(e, patt);
  if (!sample.Long()) return true;
  const std::size_t following = e.follow.FollowingAll(patt.seq, e.scratch.following);
  if (following == 0) return false;
  if (common::projection::IdLists::kPairCost * following * sample.entries < sample.values) {
    e.follow.ForEachIn(e.scratch.following, [&e](std::uint32_t b) { e.scratch.Allow(e.L + b - 1); });
  }
  return true;
}

}  // namespace

void Extend_patt(Engine& e) {
  common::projection::TakeLast(e);
  if (!OpenFollowing(e)) return;
  const std::size_t first_child = e.DFS.size();
  common::projection::PushExtensions(e, e._patt);
  for (std::size_t k = first_child; k < e.DFS.size(); ++k) Out_patt(e, e.DFS[k].seq, e.DFS[k].freq);
}

}  // namespace prefixprojection
