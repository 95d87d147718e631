// Each extension scans, in every supporting sequence, only the suffix after the pattern's match
// position, crediting every candidate at its first position; supports and projections of all
// one-item extensions come out of that one pass.
#include "prefixprojection/freq_miner.h"

#include <algorithm>
#include <cstdlib>

#include "common/driver.h"

namespace prefixprojection {

void Freq_miner(Engine& e) {
  ExtensionScratch& s = e.scratch;
  s.count.assign(2 * static_cast<std::size_t>(e.L), 0);
  s.mark.assign(2 * static_cast<std::size_t>(e.L), 0);
  s.visit = 0;
  common::DepthFirst<double>(e, Extend_patt);
}

void Extend_patt(Engine& e) {
  std::swap(e._patt, e.DFS.back());
  e.DFS.pop_back();
  const Pattern& patt = e._patt;
  ExtensionScratch& s = e.scratch;
  const std::uint32_t L = e.L;

  // The pattern's last itemset starts at its last non-positive value.
  std::size_t last_neg = patt.seq.size() - 1;
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  const std::size_t last_size = patt.seq.size() - last_neg;

  std::uint32_t seq = 0;
  // Credits candidate c once per supporting sequence, at its first position.
  auto credit = [&s, &seq](std::uint32_t c, std::uint32_t pos) {
    if (s.mark[c] == s.visit) return;
    s.mark[c] = s.visit;
    if (s.count[c]++ == 0) s.touched.push_back(c);
    s.credits.push_back({c, seq, pos});
  };

  for (std::size_t i = 0; i < patt.str_pnt.size(); ++i) {
    if (++s.visit == 0) {  // the marks wrapped around: start them afresh
      std::fill(s.mark.begin(), s.mark.end(), 0);
      s.visit = 1;
    }
    seq = patt.seq_ID[i];
    const common::SequenceView S = e.items[seq];
    std::uint32_t j = patt.str_pnt[i] + 1;
    // Rest of the itemset where the last item matched: itemset extensions.
    for (; j < S.size() && S[j] > 0; ++j) credit(static_cast<std::uint32_t>(S[j]) - 1, j);
    // Later itemsets: every item is a sequence extension; once the whole last itemset has matched
    // in order inside the current itemset, the items after it are itemset extensions.
    std::size_t num_itmfnd = 0;
    for (std::uint32_t k = j; k < S.size(); ++k) {
      std::int32_t v = S[k];
      std::uint32_t a = static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(v)));
      if (v < 0) num_itmfnd = 0;
      credit(L + a - 1, k);
      if (num_itmfnd == last_size) {
        credit(a - 1, k);
      } else if (static_cast<std::int64_t>(a) == std::abs(static_cast<std::int64_t>(patt.seq[last_neg + num_itmfnd]))) {
        ++num_itmfnd;
      }
    }
  }

  // Candidate order is item order, itemset extensions (c < L) before sequence extensions.
  std::sort(s.touched.begin(), s.touched.end());
  const std::size_t first_child = e.DFS.size();
  std::uint32_t children = 0;
  for (std::uint32_t c : s.touched) {
    if (s.count[c] < e.theta) {
      s.count[c] = 0;
      continue;
    }
    Pattern& child = e.DFS.emplace_back();
    child.freq = s.count[c];
    child.seq.reserve(patt.seq.size() + 1);
    child.seq = patt.seq;
    child.seq.push_back(c < L ? static_cast<std::int32_t>(c + 1) : -static_cast<std::int32_t>(c - L + 1));
    child.seq_ID.reserve(child.freq);
    child.str_pnt.reserve(child.freq);
    s.count[c] = ++children;  // from here on: slot of the child, plus one
  }
  for (const Credit& cr : s.credits) {
    if (s.count[cr.cand] == 0) continue;
    Pattern& child = e.DFS[first_child + s.count[cr.cand] - 1];
    child.seq_ID.push_back(cr.seq);
    child.str_pnt.push_back(cr.pos);
  }
  for (std::uint32_t c : s.touched) s.count[c] = 0;
  s.touched.clear();
  s.credits.clear();

  for (std::size_t k = first_child; k < e.DFS.size(); ++k) Out_patt(e, e.DFS[k].seq, e.DFS[k].freq);
}

}  // namespace prefixprojection
