// Support comes from arc counts: one visit of an arc adds the support of every sequence sharing
// its prefix. The candidates of a pattern are one signed list (-k sequence, +k itemset
// extension by k); only arcs with children become projection points of the new patterns.
#include "largebm/freq_miner.h"

#include <memory>
#include <utility>

#include "common/driver.h"
#include "tree/fetch_ahead.h"
#include "tree/tree_search.h"

namespace largebm {

namespace {

// Projection points a candidate keeps room for between extensions.
constexpr std::size_t kKeptPoints = 1024;

// Adds arc c's support to a candidate; c becomes a projection point only when it has children.
inline void Credit(Candidate& cand, Index c, const Arc& arc) {
  cand.freq += arc.freq;
  if (arc.chld != 0) cand.str_pnt.push_back(c);
}

// The candidate tables of one extension as the walk reads them: one entry per item of the list,
// found by item_slot, holding the item's two candidates. An itemset extension counted in a later
// itemset marks its arc in counted_arc (only arcs with children can be above a later match);
// the entries that marked arcs below the current point are listed in `walked`, to clear them.
struct Walk : common::tree_walk::PlainTree<Links> {
  ExtensionScratch& s;
  // Held as plain pointers: the tables stay in place for the whole extension.
  const std::uint32_t* item_slot;
  ItemCandidates* cands;
  largebm::Count theta;

  ItemCandidates* EntryOf(std::uint32_t k) const {
    const std::uint32_t slot = item_slot[k - 1];
    return slot == 0 ? nullptr : &cands[slot - 1];
  }
  Candidate* NewItemset(std::uint32_t k) const {
    ItemCandidates* c = EntryOf(k);
    return c != nullptr && c->in_slist ? &c->seq_ext : nullptr;
  }
  ItemCandidates* SameItemset(std::uint32_t k) const {
    ItemCandidates* c = EntryOf(k);
    return c != nullptr && c->in_ilist ? c : nullptr;
  }
  static void Count(Candidate* c, Index i, const Arc& arc) { Credit(*c, i, arc); }
  static void Count(ItemCandidates* c, Index i, const Arc& arc) { Credit(c->itm_ext, i, arc); }
  void CountLater(ItemCandidates* c, Index i, const Arc& arc) {
    if (c->walk != s.walk) {
      c->walk = s.walk;
      c->last_strpnt = c->itm_ext.str_pnt.size();
      s.walked.push_back(c);
    }
    Credit(c->itm_ext, i, arc);
    if (arc.chld != 0) s.counted_arc[i] = true;
  }
  bool Counted(ItemCandidates*, Index a) const { return s.counted_arc[a]; }
  static void Refused(ItemCandidates*, Index) {}
  // Chains below projection points: their supports counted at once, then their points.
  static void AddSupport(Candidate* c, largebm::Count n) { c->freq += n; }
  bool Frequent(const Candidate* c) const { return c->freq >= theta; }
  static void AddPoint(Candidate* c, Index i, bool has_below) {
    if (has_below) c->str_pnt.push_back(i);
  }
};

}  // namespace

// Lays the complete tree out in preorder for the walk's scans, renumbering the points of the
// patterns on DFS with it.
void LayOutTree(Engine& e) {
  e.wide_children.Release();
  e.depths = common::preorder::LayOut<Walk>(e.Tree, [&e](const std::vector<Index>& new_index) {
    for (Pattern& p : e.DFS) common::preorder::Renumber(p.str_pnt, new_index);
  });
}

void Prepare_roots(Engine& e) {
  LayOutTree(e);
  // The candidate list of every root pattern: each frequent item as a sequence extension and,
  // when itemsets of several items exist, as an itemset extension. Roots share this one list.
  // DFS holds the roots of the items that occur, by item number.
  e.root_list.clear();
  std::vector<std::uint32_t> frequent;
  for (const Pattern& root : e.DFS) {
    if (root.freq < e.theta) continue;
    const std::int32_t k = -root.seq[0];
    e.root_list.push_back(-k);
    if (e.itmset_exists) e.root_list.push_back(k);
    frequent.push_back(static_cast<std::uint32_t>(k));
  }
  e.chains.Build<Walk>(e.Tree, e.depths, frequent);
  common::tree_follow::Build<Walk>(e.follow, e.Tree, e.depths, frequent, e.theta, e.itmset_exists);
  e.item_arcs.Build<Walk>(e.Tree, e.depths, frequent);
  e.item_slots = e.root_of.size();
}

void Prepare_search(Search& search) {
  const Database& db = *search.db;
  search.scratch.item_slot.assign(db.item_slots, 0);
  search.scratch.counted_arc.assign(db.itmset_exists ? db.Tree.size() : 0, false);
}

void Step(Search& search) {
  if (search.DFS.back().freq >= search.db->theta && common::MayExtend(search, search.DFS.back().seq)) {
    Extend_patt(search);
  } else {
    search.DFS.pop_back();
  }
}

void Freq_miner(Engine& e) {
  ClearCollected(e);
  Prepare_roots(e);
  Prepare_search(e);
  common::tree_search::SearchAll<double>(static_cast<Search&>(e));
}

void Extend_patt(Search& search) {
  const Database& db = *search.db;
  std::swap(search._patt, search.DFS.back());
  search.DFS.pop_back();
  const Pattern& patt = search._patt;
  const std::vector<std::int32_t>& list = patt.seq.size() == 1 ? db.root_list : *patt.list;
  ExtensionScratch& s = search.scratch;

  // A. One candidate entry per item of the list; item_slot finds it from an arc's item. A
  // sequence extension by an item that rarely follows the last one is not counted.
  const std::uint32_t last_item = Magnitude(patt.seq.back());
  if (s.seq_slot.size() != s.item_slot.size()) s.seq_slot.assign(s.item_slot.size(), 0);
  std::size_t counted = 0;
  std::uint32_t entries = 0;
  for (std::int32_t v : list) {
    std::uint32_t& slot = s.item_slot[Magnitude(v) - 1];
    if (slot == 0) {
      slot = ++entries;
      if (s.cands.size() < entries) s.cands.resize(entries);
      ItemCandidates& c = s.cands[entries - 1];
      c.seq_ext.freq = c.itm_ext.freq = 0;
      c.seq_ext.str_pnt.clear();
      c.itm_ext.str_pnt.clear();
      c.in_slist = c.in_ilist = false;
      c.walk = 0;
    }
    ItemCandidates& c = s.cands[slot - 1];
    if (v < 0) {
      c.in_slist = db.follow.Follows(last_item, Magnitude(v));
      counted += c.in_slist;
      if (c.in_slist) s.seq_slot[Magnitude(v) - 1] = slot;
    } else if (db.itmset_exists) {
      c.in_ilist = true;
      ++counted;
    }
  }
  // B. Walk below every projection point.
  Walk walk{{}, s, s.item_slot.data(), s.cands.data(), db.theta};
  const auto last = common::tree_walk::LastItemset::Of(patt.seq);
  const std::vector<Index>& points = patt.str_pnt;
  const bool fetch_ahead = common::FetchAheadPays(db.Tree.size() * sizeof(Arc));
  common::tree_chains::ChainCount chains(db.chains, db.Tree, s.chains);
  if (!db.itmset_exists && db.item_arcs.JoinPays(points, counted)) {
    for (std::int32_t v : list) {
      if (Candidate* cand = walk.NewItemset(Magnitude(v))) {
        db.item_arcs.Count(walk, cand, Magnitude(v), points, db.Tree);
      }
    }
  } else if (counted > 0) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (chains.Take(points[i])) continue;
      if (!db.itmset_exists && db.item_arcs.built()) {
        if (fetch_ahead) db.item_arcs.FetchAhead(points, i);
        db.item_arcs.ForEachCredit(points[i], s.seq_slot.data(), s.below, [&s, &db](std::uint32_t slot, Index c) {
          Candidate& cand = s.cands[slot - 1].seq_ext;
          cand.freq += db.item_arcs.Freq(c);
          if (db.item_arcs.HasChildren(c)) cand.str_pnt.push_back(c);
        });
        continue;
      }
      if (fetch_ahead) common::mdd::FetchWalkAhead<Links>(db.Tree, points, i);
      ++s.walk;
      common::tree_walk::WalkBelow(walk, db.Tree.data(), db.depths, points[i], last, s.path_states);
      for (ItemCandidates* cand : s.walked) {
        const std::vector<Index>& arcs = cand->itm_ext.str_pnt;
        for (std::size_t j = cand->last_strpnt; j < arcs.size(); ++j) s.counted_arc[arcs[j]] = false;
      }
      s.walked.clear();
    }
    chains.Finish(walk);
  }

  // C. Selection in list order. A frequent sequence extension by k joins both lists: its
  // children may extend by k's itemset (+k) as well as open a new itemset (-k).
  s.ilistp.clear();
  s.slistp.clear();
  for (std::int32_t v : list) {
    ItemCandidates& c = *walk.EntryOf(Magnitude(v));
    if (v > 0) {
      if (c.itm_ext.freq >= db.theta) s.ilistp.push_back(v);
    } else if (c.seq_ext.freq >= db.theta) {
      if (db.itmset_exists) s.slistp.push_back(-v);
      s.ilistp.push_back(v);
      s.slistp.push_back(v);
    }
  }

  // D. Push in the order of ilistp, moving each candidate's projection points onto the stack.
  CandidateList seq_children, itm_children;
  if (!s.ilistp.empty()) {
    seq_children = std::make_shared<const std::vector<std::int32_t>>(s.slistp);
    itm_children = std::make_shared<const std::vector<std::int32_t>>(s.ilistp);
  }
  for (std::int32_t p : s.ilistp) {
    ItemCandidates& c = *walk.EntryOf(Magnitude(p));
    Candidate& cand = p < 0 ? c.seq_ext : c.itm_ext;
    Pattern& child = search.DFS.emplace_back();
    child.seq.reserve(patt.seq.size() + 1);
    child.seq = patt.seq;
    child.seq.push_back(p);
    // Copied at its final size rather than moved: a candidate keeps a small list's memory for
    // the next extension instead of growing a fresh vector by doubling every time.
    child.str_pnt.assign(cand.str_pnt.begin(), cand.str_pnt.end());
    if (cand.str_pnt.capacity() > kKeptPoints) std::vector<Index>().swap(cand.str_pnt);
    child.list = p < 0 ? seq_children : itm_children;
    child.freq = cand.freq;
    Out_patt(search, child.seq, child.freq);
  }
  for (std::int32_t v : list) s.item_slot[Magnitude(v) - 1] = s.seq_slot[Magnitude(v) - 1] = 0;
}

}  // namespace largebm
