// The search shared by the prefix-projection engines: a pattern is extended by one scan of its
// projected suffixes, which yields the supports and projections of all its one-item extensions;
// the frequent ones are pushed on the depth-first stack DFS.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/projection_load.h"
#include "common/sequences.h"

namespace common {
namespace projection {

// Work counters of the extensions of one call, to compare candidate handling across engines.
struct ExtensionStats {
  std::uint64_t extensions = 0;  // patterns extended
  std::uint64_t scanned = 0;     // suffix positions read
  std::uint64_t candidates = 0;  // distinct candidates that gained support
  std::uint64_t credits = 0;     // (candidate, supporting sequence) pairs recorded
};

// Candidate tables of the miner. Candidate c < L is the itemset extension by item c+1, candidate
// L + c the sequence extension by item c+1. The per-candidate table is sized once per call and
// reset by what each extension touched, so an extension costs its scanned suffixes, not 2·L.
template <class W>
struct ExtensionScratch {
  struct Tally {
    std::uint32_t cand;
    typename W::Index visit;  // projection entry (plus one) that credited the candidate last
    typename W::Count count;
  };
  struct Credit {
    std::uint32_t cand, pos;
    typename W::Index seq;
  };
  struct Frequent {
    std::uint32_t cand;
    typename W::Count count;
  };
  std::vector<std::uint32_t> slot;  // per candidate: 1 + its entry in tallies, 0 for none
  std::vector<Tally> tallies;
  std::vector<Credit> credits;
  std::vector<Frequent> frequent;
  ExtensionStats stats;

  void Reset(std::uint32_t L) {
    slot.assign(2 * static_cast<std::size_t>(L), 0);
    tallies.clear();
    credits.clear();
    frequent.clear();
    stats = {};
  }
  // Opens a candidate ahead of a listed scan, which credits opened candidates only.
  void Allow(std::uint32_t cand) {
    tallies.push_back({cand, 0, 0});
    slot[cand] = static_cast<std::uint32_t>(tallies.size());
  }
};

// Scans every supporting sequence of `patt` after its match position, crediting each candidate
// at its first position, then pushes the frequent extensions on DFS: itemset extensions by
// increasing item, then sequence extensions by increasing item. With kListed only the candidates
// opened by ExtensionScratch::Allow are credited; otherwise every candidate met.
template <bool kListed, class E, class P>
void PushExtensions(E& e, const P& patt) {
  using Index = typename E::Width::Index;
  auto& s = e.scratch;
  const std::uint32_t L = e.L;

  // The pattern's last itemset starts at its last non-positive value.
  std::size_t last_neg = patt.seq.size() - 1;
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  const std::size_t last_size = patt.seq.size() - last_neg;

  Index seq = 0, visit = 0;
  // Credits candidate c once per supporting sequence, at its first position.
  auto credit = [&s, &seq, &visit](std::uint32_t c, std::uint32_t pos) {
    std::uint32_t k = s.slot[c];
    if (k == 0) {
      if constexpr (kListed) return;  // not a candidate of this pattern
      s.tallies.push_back({c, 0, 0});
      k = s.slot[c] = static_cast<std::uint32_t>(s.tallies.size());
    }
    auto& t = s.tallies[k - 1];
    if (t.visit == visit) return;
    t.visit = visit;
    ++t.count;
    // Fields written in place: a record built aside and copied stalls on the copy.
    auto& cr = s.credits.emplace_back();
    cr.cand = c;
    cr.pos = pos;
    cr.seq = seq;
  };

  for (std::size_t i = 0; i < patt.str_pnt.size(); ++i) {
    seq = patt.seq_ID[i];
    visit = static_cast<Index>(i + 1);
    const SequenceView S = e.items[seq];
    std::uint32_t j = patt.str_pnt[i] + 1;
    s.stats.scanned += S.size() - std::min<std::size_t>(j, S.size());
    // Rest of the itemset where the last item matched: itemset extensions.
    for (; j < S.size() && S[j] > 0; ++j) credit(static_cast<std::uint32_t>(S[j]) - 1, j);
    // Later itemsets: every item is a sequence extension; once the whole last itemset has matched
    // in order inside the current itemset, the items after it are itemset extensions.
    std::size_t num_itmfnd = 0;
    for (std::uint32_t k = j; k < S.size(); ++k) {
      std::int32_t v = S[k];
      std::uint32_t a = ItemOf(v);
      if (v < 0) num_itmfnd = 0;
      credit(L + a - 1, k);
      if (num_itmfnd == last_size) {
        credit(a - 1, k);
      } else if (a == ItemOf(patt.seq[last_neg + num_itmfnd])) {
        ++num_itmfnd;
      }
    }
  }

  // Only the frequent candidates need ordering: item order, itemset extensions (c < L) before
  // sequence extensions. They are few next to the candidates counted.
  s.frequent.clear();
  for (const auto& t : s.tallies) {
    s.slot[t.cand] = 0;
    if (t.count == 0) continue;
    ++s.stats.candidates;
    if (e.Frequent(t.count)) s.frequent.push_back({t.cand, t.count});
  }
  std::sort(s.frequent.begin(), s.frequent.end(),
            [](const auto& x, const auto& y) { return x.cand < y.cand; });
  const std::size_t first_child = e.DFS.size();
  std::uint32_t children = 0;
  for (const auto& f : s.frequent) {
    auto& child = e.DFS.emplace_back();
    child.freq = f.count;
    child.seq.reserve(patt.seq.size() + 1);
    child.seq = patt.seq;
    child.seq.push_back(f.cand < L ? static_cast<std::int32_t>(f.cand + 1)
                                   : -static_cast<std::int32_t>(f.cand - L + 1));
    child.seq_ID.reserve(f.count);
    child.str_pnt.reserve(f.count);
    s.slot[f.cand] = ++children;  // from here on: the child's place on DFS, plus one
  }
  for (const auto& cr : s.credits) {
    std::uint32_t k = s.slot[cr.cand];
    if (k == 0) continue;
    auto& child = e.DFS[first_child + k - 1];
    child.seq_ID.push_back(cr.seq);
    child.str_pnt.push_back(cr.pos);
  }
  for (const auto& f : s.frequent) s.slot[f.cand] = 0;
  ++s.stats.extensions;
  s.stats.credits += s.credits.size();
  s.tallies.clear();
  s.credits.clear();
}

// Moves the last pattern of DFS into `_patt` (the pattern being extended).
template <class E>
void TakeLast(E& e) {
  std::swap(e._patt, e.DFS.back());
  e.DFS.pop_back();
}

// Extends the last pattern of DFS until DFS is empty or the time budget is used up; an infrequent
// pattern is dropped unextended.
template <class E>
void Search(E& e, void (*extend)(E&)) {
  Budget<double> budget(e.start_time, e.time_limit);
  while (!e.DFS.empty()) {
    if (budget.Exhausted()) break;
    if (e.Frequent(e.DFS.back().freq)) {
      extend(e);
    } else {
      e.DFS.pop_back();
    }
  }
}

}  // namespace projection
}  // namespace common
