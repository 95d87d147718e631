// The prefix-projection search with candidate lists: a pattern's extension can only be frequent
// if dropping one of its items leaves a frequent pattern, so each child tries only the items that
// were frequent extensions of its parent. The scan then counts fewer candidates per extension,
// while the patterns and their order stay those of the unpruned search.
#include "largepp/freq_miner.h"

#include <memory>

#include "projection/projection_search.h"
#include "projection/top_k_search.h"

namespace largepp {

void Freq_miner(Engine& e) { common::Mine(e, Extend_patt); }

void Reset_scratch(Engine& e) { e.scratch.Reset</*kListed=*/true>(e.L); }

void Prepare_roots(Engine& e) {
  common::projection::IndexSuffixes(e);
  common::projection::IndexItems(e);
  // An item that is infrequent on its own extends no pattern; the roots are the frequent items.
  auto islist = std::make_shared<CandidateList>();
  for (const Pattern& root : e.DFS) islist->push_back(-root.seq[0] - 1);
  for (Pattern& root : e.DFS) root.slist = root.ilist = islist;
}

void Extend_patt(Engine& e) {
  common::projection::TakeLast(e);
  const Pattern& patt = e._patt;
  // Only the listed items are counted, and of those only the ones that often follow the last
  // item can be frequent sequence extensions.
  for (std::int32_t c : *patt.ilist) e.scratch.Allow(static_cast<std::uint32_t>(c));
  const std::uint32_t last = common::projection::ItemOf(patt.seq.back());
  for (std::int32_t c : *patt.slist) {
    if (e.follow.Follows(last, static_cast<std::uint32_t>(c) + 1)) {
      e.scratch.Allow(e.L + static_cast<std::uint32_t>(c));
    } else {
      ++e.scratch.stats.unfollowed;
    }
  }
  const std::size_t first_child = e.DFS.size();
  common::projection::PushExtensions(e, patt);
  if (e.DFS.size() == first_child) return;

  // The frequent extensions become the children's candidates. An itemset-extension child may
  // still add the parent's frequent itemset extensions to its last itemset and follow it with
  // the parent's frequent sequence extensions; a sequence-extension child opened a new itemset,
  // so whatever joins or follows it must be a frequent sequence extension of the parent.
  auto ilistp = std::make_shared<CandidateList>();
  auto slistp = std::make_shared<CandidateList>();
  for (std::size_t k = first_child; k < e.DFS.size(); ++k) {
    std::int32_t last = e.DFS[k].seq.back();
    (last > 0 ? ilistp : slistp)->push_back((last > 0 ? last : -last) - 1);
  }
  for (std::size_t k = first_child; k < e.DFS.size(); ++k) {
    Pattern& child = e.DFS[k];
    child.slist = slistp;
    child.ilist = child.seq.back() > 0 ? ilistp : slistp;
    Out_patt(e, child.seq, child.freq);
  }
}

}  // namespace largepp
