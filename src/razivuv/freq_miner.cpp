// Each projection point's subtree is walked once per extension. A candidate is credited at most
// once per path below a projection point, at its first qualifying arc, and projection points of
// one pattern never lie on a common path, so adding arc counts gives supports without
// double counting and each child's projection again has at most one arc per path.
#include "razivuv/freq_miner.h"

#include "common/clock.h"
#include "common/driver.h"
#include "tree/fetch_ahead.h"
#include "tree/tree_search.h"

namespace razivuv {

namespace {

inline bool Marked(const ExtensionScratch& s, std::int32_t arc) {
  return (s.counted[static_cast<std::size_t>(arc) >> 6] >> (arc & 63)) & 1u;
}

// Credits arc c to candidate `cand`, written in place: built aside and copied whole, the two
// halves stalled the copy's load (it could not take them from the two stores before it).
inline void AddCredit(ExtensionScratch& s, std::int32_t cand, std::int32_t c) {
  Credit& credit = s.credits.emplace_back();
  credit.cand = cand;
  credit.arc = c;
}

inline void Mark(ExtensionScratch& s, std::int32_t arc, bool on) {
  std::uint64_t bit = std::uint64_t{1} << (arc & 63);
  std::uint64_t& word = s.counted[static_cast<std::size_t>(arc) >> 6];
  word = on ? (word | bit) : (word & ~bit);
}

// The candidate tables of one extension as the walk reads them. A candidate is its place in the
// pattern's lists (+1 in the item slots, 0 for none); it sums the counts of its arcs and keeps
// every one as a credit, leaves included. An itemset extension counted in a later itemset is
// marked in the arc's bit, and so is one refused, for check_parent.
struct Walk : common::tree_walk::PlainTree<Links> {
  ExtensionScratch& s;
  std::int32_t theta;

  std::int32_t NewItemset(std::uint32_t k) const { return s.sslot[k - 1]; }
  std::int32_t SameItemset(std::uint32_t k) const { return s.islot[k - 1]; }
  void Count(std::int32_t slot, Index c, const Arc& arc) {
    s.count[slot - 1] += arc.freq;
    ++s.arcs[slot - 1];
    AddCredit(s, slot - 1, c);
  }
  void CountLater(std::int32_t slot, Index c, const Arc& arc) {
    Count(slot, c, arc);
    Mark(s, c, true);
  }
  bool Counted(std::int32_t, Index a) const { return Marked(s, a); }
  // Chains below projection points: their supports counted at once, then their points.
  void AddSupport(std::int32_t slot, std::int32_t n) { s.count[slot - 1] += n; }
  bool Frequent(std::int32_t slot) const { return s.count[slot - 1] >= theta; }
  void AddPoint(std::int32_t slot, Index c, bool) {
    ++s.arcs[slot - 1];
    AddCredit(s, slot - 1, c);
  }
  void Refused(std::int32_t, Index c) {
    s.refused.push_back(c);
    Mark(s, c, true);
  }
};

}  // namespace

// Lays the complete tree out in preorder for the walk's scans, renumbering the root patterns'
// points with it.
void LayOutTree(Engine& e) {
  e.wide_children.Release();
  const auto renumber = [&e](const std::vector<std::int32_t>& new_index) {
    for (Pattern& root : e.DFS) common::preorder::Renumber(root.str_pnt, new_index);
  };
  e.depths = common::preorder::LayOut<Walk>(e.Tree, renumber);
}

void Prepare_roots(Engine& e) {
  LayOutTree(e);
  Search& search = e;
  auto islist = std::make_shared<std::vector<std::int32_t>>();
  std::vector<std::uint32_t> frequent;
  for (const Pattern& root : search.DFS) {
    if (root.freq < search.db->theta) continue;
    islist->push_back(-root.seq[0] - 1);
    frequent.push_back(static_cast<std::uint32_t>(-root.seq[0]));
  }
  e.chains.Build<Walk>(e.Tree, e.depths, frequent);
  e.itemsets = common::mdd::HasItemsets(e.Tree);
  common::tree_follow::Build<Walk>(e.follow, e.Tree, e.depths, frequent, static_cast<std::uint64_t>(e.theta),
                                   e.itemsets);
  e.item_arcs.Build<Walk>(e.Tree, e.depths, frequent);
  for (Pattern& root : search.DFS) root.slist = root.ilist = islist;
}

void Prepare_search(Search& search) {
  const Database& db = *search.db;
  ExtensionScratch& s = search.scratch;
  s.islot.assign(db.L, 0);
  s.sslot.assign(db.L, 0);
  s.counted.assign((db.Tree.size() + 63) / 64, 0);
}

void Step(Search& search) {
  if (search.DFS.back().freq >= search.db->theta && common::MayExtend(search, search.DFS.back().seq)) {
    Pattern top = std::move(search.DFS.back());
    search.DFS.pop_back();
    Extend_patt(search, std::move(top));
  } else {
    search.DFS.pop_back();
  }
}

void Freq_miner(Engine& e) {
  ClearCollected(e);
  e.num_patt = 0;
  Prepare_roots(e);
  Prepare_search(e);
  common::tree_search::SearchAll<float>(static_cast<Search&>(e));
}

void Extend_patt(Search& search, Pattern _patt) {
  const Database& db = *search.db;
  ExtensionScratch& s = search.scratch;
  const auto& T = db.Tree;
  const std::vector<std::int32_t>& ilist = *_patt.ilist;
  const std::vector<std::int32_t>& slist = *_patt.slist;
  // Without itemsets in the tree no itemset extension counts: none is tried.
  const std::int32_t ni = db.itemsets ? static_cast<std::int32_t>(ilist.size()) : 0;
  const std::int32_t ns = static_cast<std::int32_t>(slist.size());
  // Candidates: positions in ilist (itemset extensions), then ni + positions in slist; a
  // sequence extension by an item that rarely follows the last one gets no slot, so no count.
  const std::vector<std::int32_t>& seq = _patt.seq;
  const std::uint32_t last_item = common::mdd::Magnitude(seq.back());
  std::size_t followed = 0;
  for (std::int32_t i = 0; i < ni; ++i) s.islot[ilist[i]] = i + 1;
  for (std::int32_t j = 0; j < ns; ++j) {
    if (!db.follow.Follows(last_item, static_cast<std::uint32_t>(slist[j]) + 1)) continue;
    s.sslot[slist[j]] = ni + j + 1;
    ++followed;
  }
  s.count.assign(ni + ns, 0);
  s.arcs.assign(ni + ns, 0);

  const auto last = common::tree_walk::LastItemset::Of(seq);
  Walk walk{{}, s, db.theta};
  const std::vector<std::int32_t>& points = _patt.str_pnt;
  const bool fetch_ahead = common::FetchAheadPays(T.size() * sizeof(Arc));
  common::tree_chains::ChainCount chains(db.chains, T, s.chains);
  if (ni == 0 && db.item_arcs.JoinPays(points, followed)) {
    for (std::int32_t j = 0; j < ns; ++j) {
      if (s.sslot[slist[j]] != 0) db.item_arcs.Count(walk, ni + j + 1, static_cast<std::uint32_t>(slist[j]) + 1, points, T);
    }
  } else if (ni > 0 || followed > 0) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (chains.Take(points[i])) continue;
      if (fetch_ahead) {
        if (ni == 0 && db.item_arcs.built()) {
          db.item_arcs.FetchAhead(points, i);
        } else {
          common::mdd::FetchWalkAhead<Links>(T, points, i);
        }
      }
      if (ni == 0 && db.item_arcs.built()) {
        db.item_arcs.ForEachCredit(points[i], s.sslot.data(), s.below, [&s, &db](std::int32_t slot, std::int32_t c) {
          s.count[slot - 1] += db.item_arcs.Freq(c);
          ++s.arcs[slot - 1];
          AddCredit(s, slot - 1, c);
        });
      } else {
        common::tree_walk::WalkBelow(walk, T.data(), db.depths, points[i], last, s.path_states);
      }
    }
    chains.Finish(walk);
  }

  // Selection keeps the candidate lists' order: increasing items, itemset extensions first.
  auto ilistp = std::make_shared<std::vector<std::int32_t>>();
  auto slistp = std::make_shared<std::vector<std::int32_t>>();
  auto frequent = [&s, &db](std::int32_t cand) {
    return s.count[cand] > 0 && s.count[cand] >= db.theta;
  };
  for (std::int32_t i = 0; i < ni; ++i) {
    if (frequent(i)) ilistp->push_back(ilist[i]);
  }
  for (std::int32_t j = 0; j < ns; ++j) {
    if (frequent(ni + j)) slistp->push_back(slist[j]);
  }
  const std::size_t first_child = search.DFS.size();
  std::int32_t children = 0;
  for (std::int32_t cand = 0; cand < ni + ns; ++cand) {
    if (!frequent(cand)) {
      s.count[cand] = 0;
      continue;
    }
    const bool itemset_ext = cand < ni;
    Pattern& child = search.DFS.emplace_back();
    child.seq.reserve(seq.size() + 1);
    child.seq = seq;
    child.seq.push_back(itemset_ext ? ilist[cand] + 1 : -(slist[cand - ni] + 1));
    child.freq = s.count[cand];
    child.str_pnt.reserve(s.arcs[cand]);
    child.ilist = itemset_ext ? ItemList(ilistp) : ItemList(slistp);
    child.slist = slistp;
    s.count[cand] = ++children;  // from here on: child slot + 1
  }
  for (const Credit& cr : s.credits) {
    if (cr.cand < ni) Mark(s, cr.arc, false);
    if (s.count[cr.cand] != 0) search.DFS[first_child + s.count[cr.cand] - 1].str_pnt.push_back(cr.arc);
  }
  s.credits.clear();
  for (std::int32_t arc : s.refused) Mark(s, arc, false);
  s.refused.clear();
  for (std::int32_t i : ilist) s.islot[i] = 0;
  for (std::int32_t j : slist) s.sslot[j] = 0;

  for (std::size_t c = first_child; c < search.DFS.size(); ++c) {
    Out_patt(search, search.DFS[c].seq, search.DFS[c].freq);
    ++search.num_patt;
  }
}

}  // namespace razivuv
