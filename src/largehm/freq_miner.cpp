// Arc-tree miner: counts every candidate extension of a pattern in one walk below its projection
// arcs, adding whole arc counts, so shared prefixes are counted once. A sequence counts for a
// candidate only at the first place after the projection point where the candidate fits; the
// nearest same-item arc (`anct`) and the ancestor table of a tail tell where that is.
#include "largehm/freq_miner.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/clock.h"
#include "common/driver.h"
#include "tree/fetch_ahead.h"
#include "tree/tree_search.h"
#include "common/memory.h"

namespace largehm {

namespace {

constexpr std::size_t kKeptPoints = 64;


// The candidate for item k in a new itemset (`same_itemset` false) or in the last itemset, or
// null when the pattern does not try it.
inline Candidate* Find(MinerScratch& s, std::uint32_t k, bool same_itemset) {
  std::uint32_t j = s.slot_of[k - 1];
  if (j == 0) return nullptr;
  Candidate& c = s.cands[2 * (j - 1) + (same_itemset ? 1 : 0)];
  return c.active ? &c : nullptr;
}

// Adds the sequences through arc `c` to a candidate; arcs with something below become its
// projection points.
inline void Count(Candidate& cand, const Arc& arc, std::uint64_t c) {
  cand.freq += arc.freq;
  if (Mark::HasBelow(arc)) cand.str_pnt.push_back(c);
}

// Makes the candidates of the list active, each with empty counts, but for the sequence
// extensions by items that rarely follow `last_item`, which are not counted.
void ActivateCandidates(MinerScratch& s, const std::vector<std::int32_t>& list, const common::FollowMap& follow,
                        std::uint32_t last_item) {
  s.cand_items.clear();
  s.active = 0;
  if (s.seq_slot.size() != s.slot_of.size()) s.seq_slot.assign(s.slot_of.size(), 0);
  for (std::int32_t x : list) {
    const std::uint32_t k = Magnitude(x);
    std::uint32_t& j = s.slot_of[k - 1];
    if (j == 0) {
      s.cand_items.push_back(static_cast<std::int32_t>(k));
      j = static_cast<std::uint32_t>(s.cand_items.size());
      if (s.cands.size() < 2 * static_cast<std::size_t>(j)) s.cands.resize(2 * static_cast<std::size_t>(j));
      for (int half = 0; half < 2; ++half) {
        Candidate& c = s.cands[2 * (j - 1) + half];
        c.active = false;
        c.freq = 0;
        c.last_strpnt = 0;
        c.walk = 0;
      }
    }
    Candidate& c = s.cands[2 * (j - 1) + (x > 0 ? 1 : 0)];
    if (x < 0 && !follow.Follows(last_item, k)) continue;
    if (!c.active) ++s.active;
    c.active = true;
    if (x < 0) s.seq_slot[k - 1] = j;
  }
}

// Clears the candidates and their slots, so the next extension starts from empty tables at the
// cost of this one's candidates. Small point lists keep their memory for the next extension,
// which spares most allocations; large ones are freed so the scratch stays small.
void ReleaseCandidates(MinerScratch& s) {
  for (std::size_t j = 0; j < s.cand_items.size(); ++j) {
    for (int half = 0; half < 2; ++half) {
      Candidate& c = s.cands[2 * j + half];
      c.active = false;
      if (c.str_pnt.capacity() > kKeptPoints) {
        std::vector<std::uint64_t>().swap(c.str_pnt);
      } else {
        c.str_pnt.clear();
      }
      c.tails = VPattern();
    }
    s.slot_of[static_cast<std::size_t>(s.cand_items[j]) - 1] = 0;
    s.seq_slot[static_cast<std::size_t>(s.cand_items[j]) - 1] = 0;
  }
  s.cand_items.clear();
}

// Scans the tails stored at arc `a`: its CArc, then the chain of its VArcs.
void ScanTails(Search& search, std::uint64_t a, std::uint64_t p, std::int32_t num_found) {
  const Database& db = *search.db;
  const std::uint64_t c = Mark::Tail(db.Tree[a]);
  const CArc& first = db.CTree[c];
  Mine_vec(search, c, 0, num_found, &first.ancest, first.seq, p, -1);
  for (std::uint64_t v = first.vhead; v != 0; v = db.VTree[v - 1].sibl) {
    Mine_vec(search, v - 1, 0, num_found, &first.ancest, db.VTree[v - 1].seq, p, +1);
  }
}

// Where the search of check_parent starts for an itemset-extension candidate: its projection
// points gathered before the current point reached its later itemsets lie in other subtrees and
// cannot match. Fixed at the candidate's first use in the walk, so a point costs what it visits
// rather than a pass over all candidates.
inline std::uint64_t LaterStart(const MinerScratch& s, Candidate& c) {
  if (c.walk != s.walk) {
    c.walk = s.walk;
    c.last_strpnt = c.str_pnt.size();
  }
  return c.last_strpnt;
}

// Whether arc `a` counted as itemset-extension candidate `c` below the current point: it is then
// one of c's projection points from LaterStart on.
inline bool CountedHere(const MinerScratch& s, Candidate& c, std::uint64_t a) {
  return std::find(c.str_pnt.begin() + static_cast<std::ptrdiff_t>(LaterStart(s, c)), c.str_pnt.end(),
                   a) != c.str_pnt.end();
}

// The candidate tables of an extension as the walk reads them: candidates in pairs by item
// number. An itemset extension counted in a later itemset is one of its projection points from
// LaterStart on, which is where check_parent looks for it; the tails met are scanned in place.
struct Walk : common::tree_walk::HybridTree<Links, Mark> {
  Search& search;
  MinerScratch& s;

  void ScanTails(Index a, Index p, std::int32_t num_found) { largehm::ScanTails(search, a, p, num_found); }
  Candidate* NewItemset(std::uint32_t k) const { return Find(s, k, false); }
  Candidate* SameItemset(std::uint32_t k) const { return Find(s, k, true); }
  static void Count(Candidate* c, Index i, const Arc& arc) { largehm::Count(*c, arc, i); }
  void CountLater(Candidate* c, Index i, const Arc& arc) {
    LaterStart(s, *c);
    largehm::Count(*c, arc, i);
  }
  bool Counted(Candidate* c, Index a) const { return CountedHere(s, *c, a); }
  static void Refused(Candidate*, Index) {}
  // Chains below projection points: their supports counted at once, then their points.
  static void AddSupport(Candidate* c, std::uint64_t n) { c->freq += n; }
  bool Frequent(const Candidate* c) const { return c->freq >= search.db->theta; }
  static void AddPoint(Candidate* c, Index i, bool has_below) {
    if (has_below) c->str_pnt.push_back(i);
  }
};

// The tables of an extension as the tail scan reads them: candidates in pairs by item number,
// settled by stamp; the ancestors of the tail's path in the sorted table of its arc, where a
// missing item reads as 0, the root.
struct TailScan {
  const Search& search;
  MinerScratch& s;
  const AncestorTable* ancest;  // null for an occurrence inside the tail
  std::uint64_t seq_ID;
  std::int32_t sgn;
  std::uint32_t stamp;
  std::size_t length;  // of the tail
  std::uint64_t pnt;

  using Slot = Candidate*;
  std::size_t Candidates() const { return s.active; }
  // Lists hold itemset extensions only where some itemset has two items.
  bool SameItemsetCandidates() const { return search.db->itmset_exists; }
  Slot Unsettled(Candidate* c) const { return c != nullptr && c->found != stamp ? c : nullptr; }
  Slot NewItemset(std::uint32_t k) const { return Unsettled(Find(s, k, false)); }
  Slot SameItemset(std::uint32_t k) const { return Unsettled(Find(s, k, true)); }
  void Settle(Candidate* c, std::size_t i, bool counts) {
    c->found = stamp;
    if (!counts) return;
    ++c->freq;
    if (i + 1 < length) {
      c->tails.seq_ID.push_back(seq_ID);
      c->tails.str_pnt.push_back(static_cast<std::int64_t>(sgn) * static_cast<std::int64_t>(i + 1));
    }
  }
  std::uint64_t LastArcOf(std::uint32_t k) const {
    return largehm::LastArcOf(*ancest, static_cast<std::int32_t>(k));
  }
  bool check_parent(std::uint64_t last, Candidate* c) const {
    return common::mdd::check_parent<Mark>(search.db->Tree, last, pnt,
                                           [&](std::uint64_t arc) { return CountedHere(s, *c, arc); });
  }
};

}  // namespace

void Push_roots(Engine& e) {
  // Root patterns come in order of first appearance; the stack wants them by item number, the
  // largest on top. Items below the threshold would only be popped again, so they are left out.
  std::vector<Pattern> roots;
  std::vector<VPattern> root_tails;
  std::vector<std::uint32_t> root_of;
  roots.swap(e.DFS);
  root_tails.swap(e.VDFS);
  root_of.swap(e.root_of);
  auto list = std::make_shared<std::vector<std::int32_t>>();
  std::vector<std::uint32_t> frequent;
  for (std::uint32_t k = 1; k <= root_of.size(); ++k) {
    const std::uint32_t r = root_of[k - 1];
    if (r == 0 || roots[r - 1].freq < e.theta) continue;
    frequent.push_back(k);
    list->push_back(-static_cast<std::int32_t>(k));
    if (e.itmset_exists) list->push_back(static_cast<std::int32_t>(k));
  }
  const CandidateList root_list = std::move(list);
  e.DFS.reserve(frequent.size());
  for (std::uint32_t k = 1; k <= root_of.size(); ++k) {
    const std::uint32_t r = root_of[k - 1];
    if (r == 0 || roots[r - 1].freq < e.theta) continue;
    Pattern& root = e.DFS.emplace_back(std::move(roots[r - 1]));
    root.list = root_list;
    VPattern& tails = root_tails[r - 1];
    if (!tails.str_pnt.empty()) {
      tails.ass_patt = static_cast<std::int64_t>(e.DFS.size() - 1);
      e.VDFS.push_back(std::move(tails));
    }
  }
  std::vector<Pattern>().swap(roots);
  std::vector<VPattern>().swap(root_tails);
  std::vector<std::uint32_t>().swap(root_of);
  std::vector<std::uint64_t>().swap(e.root_child);  // the loading index is not needed while mining
  e.last_root_child = 0;
  e.wide_children.Release();
  // The tree is complete: laid out in preorder for the walk's scans, with the roots' points and
  // the ancestor tables of the tails renumbered.
  e.depths = common::preorder::LayOut<Walk>(e.Tree, [&e](const std::vector<Index>& new_index) {
    for (Pattern& root : e.DFS) common::preorder::Renumber(root.str_pnt, new_index);
    for (CArc& tail : e.CTree) {
      for (AncestorEntry& a : tail.ancest) a.arc = new_index[a.arc];
    }
  });
  e.chains.Build<Walk>(e.Tree, e.depths, frequent);
  const auto tails = [&e](std::size_t x, auto&& f) {
    const Arc& arc = e.Tree[x];
    if (!Mark::HasTail(arc)) return;
    const CArc& first = e.CTree[Mark::Tail(arc)];
    f(common::SequenceView{first.seq.data(), first.seq.size()});
    for (std::uint64_t v = first.vhead; v != 0; v = e.VTree[v - 1].sibl) {
      f(common::SequenceView{e.VTree[v - 1].seq.data(), e.VTree[v - 1].seq.size()});
    }
  };
  common::tree_follow::Build<Walk>(e.follow, e.Tree, e.depths, frequent, e.theta, e.itmset_exists, tails);
  e.item_arcs.Build<Walk>(e.Tree, e.depths, frequent);
  Prepare_search(e);
}

void Prepare_search(Search& search) {
  MinerScratch& s = search.scratch;
  common::CheckItemTables(search.db->L, kItemTableBytes);
  s.slot_of.assign(search.db->L, 0);
  s.cand_items.clear();
}

void Step(Search& search) {
  if (search.DFS.back().freq < search.db->theta || !common::MayExtend(search, search.DFS.back().seq)) {
    search.DFS.pop_back();
    if (!search.VDFS.empty() && search.VDFS.back().ass_patt == static_cast<std::int64_t>(search.DFS.size())) {
      search.VDFS.pop_back();
    }
  } else {
    Extend_patt(search, search.DFS.back());
  }
}

void Freq_miner(Engine& e) {
  Push_roots(e);
  common::tree_search::SearchAll<float>(static_cast<Search&>(e));
}

void Extend_patt(Search& search, Pattern& _pattern) {
  const Database& db = *search.db;
  std::swap(search._patt, _pattern);
  search.DFS.pop_back();
  const std::int64_t index = static_cast<std::int64_t>(search.DFS.size());
  const Pattern& patt = search._patt;
  MinerScratch& s = search.scratch;
  const std::vector<std::int32_t>& list = *patt.list;
  ActivateCandidates(s, list, db.follow, Magnitude(patt.seq.back()));

  std::size_t last_neg = patt.seq.size() - 1;
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  s.last_neg = static_cast<std::int32_t>(last_neg);
  s.itmset_size = static_cast<std::int32_t>(patt.seq.size() - last_neg);
  const bool fetch_ahead =
      common::FetchAheadPays(db.Tree.size() * sizeof(Arc) + db.E * sizeof(std::int32_t));

  if (!search.VDFS.empty() && search.VDFS.back().ass_patt == index) {
    std::swap(search._vpatt, search.VDFS.back());
    search.VDFS.pop_back();
    // Occurrences inside tails end in the middle of an itemset: the scan first continues it.
    const auto tail_of = [&search, &db](std::size_t j) -> const std::vector<std::int32_t>& {
      const std::uint64_t id = search._vpatt.seq_ID[j];
      return search._vpatt.str_pnt[j] < 0 ? db.CTree[id].seq : db.VTree[id].seq;
    };
    const std::size_t occurrences = search._vpatt.str_pnt.size();
    for (std::size_t j = 0; j < occurrences; ++j) {
      if (fetch_ahead) {
        common::FetchAhead(
            j, occurrences, [&](std::size_t m) { return &tail_of(m); },
            [&](std::size_t m) { return tail_of(m).data(); });
      }
      const std::int64_t v = search._vpatt.str_pnt[j];
      Mine_vec(search, search._vpatt.seq_ID[j], static_cast<std::size_t>(v < 0 ? -v : v), -1, nullptr,
               tail_of(j), 0, v < 0 ? -1 : +1);
    }
  }

  Walk walk{{}, search, s};
  const common::tree_walk::LastItemset last{patt.seq.data() + last_neg, s.itmset_size};
  const std::vector<std::uint64_t>& points = patt.str_pnt;
  common::tree_chains::ChainCount chains(db.chains, db.Tree, s.chains);
  // A tree without tails or itemsets (sequences none of which the loading cut) is walked and
  // joined as a plain one.
  const bool plain = !db.itmset_exists && db.item_arcs.built();
  if (plain && db.item_arcs.JoinPays(points, s.active)) {
    for (std::int32_t x : list) {
      if (Candidate* cand = walk.NewItemset(Magnitude(x))) db.item_arcs.Count(walk, cand, Magnitude(x), points, db.Tree);
    }
  } else if (s.active > 0) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (chains.Take(points[i])) continue;
      if (plain) {
        if (fetch_ahead) db.item_arcs.FetchAhead(points, i);
        db.item_arcs.ForEachCredit(points[i], s.seq_slot.data(), s.below, [&s, &db](std::uint32_t slot, Index c) {
          Candidate& cand = s.cands[2 * (slot - 1)];
          cand.freq += db.item_arcs.Freq(c);
          if (db.item_arcs.HasChildren(c)) cand.str_pnt.push_back(c);
        });
        continue;
      }
      if (fetch_ahead) common::hybrid::FetchWalkAhead<Mark>(db.Tree, db.CTree, points, i);
      ++s.walk;
      common::tree_walk::WalkBelow(walk, db.Tree.data(), db.depths, points[i], last, s.path_states);
    }
    chains.Finish(walk);
  }

  // Children inherit only candidates that are frequent here: an itemset extension keeps the
  // frequent itemset extensions, a new itemset may also take any frequent new-itemset item.
  auto ilistp = std::make_shared<std::vector<std::int32_t>>();
  auto slistp = std::make_shared<std::vector<std::int32_t>>();
  const auto frequent = [&s, &db](std::int32_t x) {
    const Candidate* c = Find(s, Magnitude(x), x > 0);
    return c != nullptr && c->freq >= db.theta;
  };
  for (std::int32_t x : list) {
    if (x > 0) {
      if (frequent(x)) ilistp->push_back(x);
    } else if (frequent(x)) {
      if (db.itmset_exists) slistp->push_back(-x);
      ilistp->push_back(x);
      slistp->push_back(x);
    }
  }
  const CandidateList ichildren = std::move(ilistp), schildren = std::move(slistp);
  for (std::int32_t x : *ichildren) {
    Candidate& cand = *Find(s, Magnitude(x), x > 0);
    Pattern& child = search.DFS.emplace_back();
    child.freq = cand.freq;
    child.str_pnt.assign(cand.str_pnt.begin(), cand.str_pnt.end());
    child.seq.reserve(patt.seq.size() + 1);
    child.seq = patt.seq;
    child.seq.push_back(x);
    child.list = x < 0 ? schildren : ichildren;
    if (!cand.tails.str_pnt.empty()) {
      cand.tails.ass_patt = static_cast<std::int64_t>(search.DFS.size() - 1);
      search.VDFS.push_back(std::move(cand.tails));
      search.VDFS.back().str_pnt.shrink_to_fit();
      search.VDFS.back().seq_ID.shrink_to_fit();
    }
    Out_patt(search, child.seq, child.freq);
  }
  ReleaseCandidates(s);
}

void Mine_vec(Search& search, std::uint64_t seq_ID, std::size_t pos, std::int32_t num_found,
              const AncestorTable* ancest, const std::vector<std::int32_t>& items,
              std::uint64_t pnt, std::int32_t sgn) {
  MinerScratch& s = search.scratch;
  if (++s.scan == 0) {  // the stamps wrapped around: start them afresh
    for (Candidate& c : s.cands) c.found = 0;
    s.scan = 1;
  }
  TailScan scan{search, s, ancest, seq_ID, sgn, s.scan, items.size(), pnt};
  const std::vector<std::int32_t>& seq = search._patt.seq;
  const common::SequenceView last_itemset{seq.data() + s.last_neg, static_cast<std::size_t>(s.itmset_size)};
  common::hybrid::Mine_tail<Mark>(search.db->Tree, scan, {items.data(), items.size()}, pos, num_found,
                                  last_itemset, pnt);
}

}  // namespace largehm
