// Support comes from arc counts: one visit of an arc adds the support of every sequence sharing
// its prefix. The candidates of a pattern are one signed list (-k sequence, +k itemset
// extension by k); only arcs with children become projection points of the new patterns.
#include "largebm/freq_miner.h"

#include <memory>
#include <utility>

#include "common/driver.h"
#include "common/fetch_ahead.h"

namespace largebm {

namespace {

// Projection points a candidate keeps room for between extensions.
constexpr std::size_t kKeptPoints = 1024;

// Adds arc c's support to a candidate; c becomes a projection point only when it has children.
inline void Credit(Candidate& cand, Index c, const Arc& arc) {
  cand.freq += arc.freq;
  if (arc.chld != 0) cand.str_pnt.push_back(c);
}

}  // namespace

void Freq_miner(Engine& e) {
  ClearCollected(e);
  // The candidate list of every root pattern: each frequent item as a sequence extension and,
  // when itemsets of several items exist, as an itemset extension. Roots share this one list.
  // DFS holds the roots of the items that occur, by item number.
  e.root_list.clear();
  for (const Pattern& root : e.DFS) {
    if (root.freq < e.theta) continue;
    const std::int32_t k = -root.seq[0];
    e.root_list.push_back(-k);
    if (e.itmset_exists) e.root_list.push_back(k);
  }
  e.scratch.item_slot.assign(e.root_of.size(), 0);
  e.scratch.counted_arc.assign(e.itmset_exists ? e.Tree.size() : 0, false);
  common::DepthFirst<double>(e, Extend_patt);
}

void Extend_patt(Engine& e) {
  std::swap(e._patt, e.DFS.back());
  e.DFS.pop_back();
  const Pattern& patt = e._patt;
  const std::vector<std::int32_t>& list = patt.seq.size() == 1 ? e.root_list : *patt.list;
  // Held as a plain pointer: the walk's stack pushes would otherwise make every arc read the
  // vector's address again.
  const Arc* const Tree = e.Tree.data();
  ExtensionScratch& s = e.scratch;

  // A. One candidate entry per item of the list; item_slot finds it from an arc's item.
  std::uint32_t entries = 0;
  bool ilist_nempty = false;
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
      c.in_slist = true;
    } else if (e.itmset_exists) {
      c.in_ilist = true;
      ilist_nempty = true;
    }
  }
  // The pattern's last itemset starts at its last non-positive value.
  std::size_t last_neg = patt.seq.size() - 1;
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  const std::int32_t itmset_size = static_cast<std::int32_t>(patt.seq.size() - last_neg);
  const std::int32_t first_of_last = patt.seq[last_neg];
  // The tables stay in place for the rest of the extension; held here, they are not read again
  // from the scratch at every arc of the walk.
  const std::uint32_t* const item_slot = s.item_slot.data();
  ItemCandidates* const cands = s.cands.data();
  auto entry_of = [item_slot, cands](std::int32_t item) -> ItemCandidates* {
    std::uint32_t slot = item_slot[Magnitude(item) - 1];
    return slot == 0 ? nullptr : &cands[slot - 1];
  };
  // The walk's stacks, held here while it runs so that their ends stay in registers; their memory
  // goes back to the scratch for the next extension.
  std::vector<Index> DFS_patt, DFS_patt_init;
  std::vector<std::int32_t> DFS_numfound;
  DFS_patt.swap(s.DFS_patt);
  DFS_patt_init.swap(s.DFS_patt_init);
  DFS_numfound.swap(s.DFS_numfound);
  DFS_numfound.clear();

  // B. Walk below every projection point.
  const std::vector<Index>& points = patt.str_pnt;
  const bool fetch_ahead = common::FetchAheadPays(e.Tree.size() * sizeof(Arc));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fetch_ahead) common::mdd::FetchWalkAhead<Links>(Tree, points, i);
    const Index sp = points[i];
    ++s.walk;
    const std::int32_t sp_itmset = Tree[sp].itmset;

    // B1. The rest of sp's own itemset: itemset extensions, each at the first arc of its item
    // after sp; the arcs opening the next itemset are sequence extensions and the starts of the
    // later-itemset walk.
    DFS_patt_init.push_back(sp);
    while (!DFS_patt_init.empty()) {
      Index x = DFS_patt_init.back();
      DFS_patt_init.pop_back();
      for (Index c = Tree[x].chld; c != 0; c = Tree[c].sibl) {
        const Arc& arc = Tree[c];
        ItemCandidates* cand = entry_of(arc.item);
        if (arc.item < 0) {
          if (cand != nullptr && cand->in_slist) Credit(cand->seq_ext, c, arc);
          if (arc.chld == 0) continue;
          DFS_patt.push_back(c);
          if (ilist_nempty) DFS_numfound.push_back(arc.item == first_of_last ? 1 : 0);
        } else {
          // Indices grow along a path, so an anct past sp is a same-item arc between sp and c in
          // this itemset; the walk credited the first of them, and crediting c too would count
          // the path twice (and give the child two projection points on one path).
          if (cand != nullptr && cand->in_ilist && arc.anct <= sp) Credit(cand->itm_ext, c, arc);
          if (arc.chld != 0) DFS_patt_init.push_back(c);
        }
      }
    }

    // B3. Later itemsets. A sequence extension counts where its item first occurs after sp's
    // itemset; an itemset extension where its item follows the whole last itemset of the
    // pattern inside one data itemset (num_found counts that itemset's items found in order).
    while (!DFS_patt.empty()) {
      Index x = DFS_patt.back();
      DFS_patt.pop_back();
      std::int32_t num_found = 0;
      if (ilist_nempty) {
        num_found = DFS_numfound.back();
        DFS_numfound.pop_back();
      }
      for (Index c = Tree[x].chld; c != 0; c = Tree[c].sibl) {
        const Arc& arc = Tree[c];
        ItemCandidates* cand = entry_of(arc.item);
        if (cand != nullptr) {
          const std::int32_t a_itmset = Tree[arc.anct].itmset;
          if (arc.item > 0 && num_found == itmset_size && cand->in_ilist) {
            if (cand->walk != s.walk) {
              cand->walk = s.walk;
              cand->last_strpnt = cand->itm_ext.str_pnt.size();
              s.walked.push_back(cand);
            }
            if (a_itmset < sp_itmset ||
                !common::mdd::check_parent<common::mdd::PlainItemsets>(
                    e.Tree, arc.anct, sp, [&s](Index a) { return s.counted_arc[a]; })) {
              Credit(cand->itm_ext, c, arc);
              // Only arcs with children can be ancestors of a later match.
              if (arc.chld != 0) s.counted_arc[c] = true;
            }
          }
          if (cand->in_slist && a_itmset <= sp_itmset) Credit(cand->seq_ext, c, arc);
        }
        if (arc.chld == 0) continue;
        DFS_patt.push_back(c);
        if (!ilist_nempty) continue;
        if (arc.item < 0) {
          DFS_numfound.push_back(arc.item == first_of_last ? 1 : 0);
        } else if (num_found < itmset_size &&
                   Magnitude(arc.item) == Magnitude(patt.seq[last_neg + num_found])) {
          DFS_numfound.push_back(num_found + 1);
        } else {
          DFS_numfound.push_back(num_found);
        }
      }
    }
    for (ItemCandidates* cand : s.walked) {
      const std::vector<Index>& arcs = cand->itm_ext.str_pnt;
      for (std::size_t i = cand->last_strpnt; i < arcs.size(); ++i) s.counted_arc[arcs[i]] = false;
    }
    s.walked.clear();
  }
  DFS_patt.swap(s.DFS_patt);
  DFS_patt_init.swap(s.DFS_patt_init);
  DFS_numfound.swap(s.DFS_numfound);

  // C. Selection in list order. A frequent sequence extension by k joins both lists: its
  // children may extend by k's itemset (+k) as well as open a new itemset (-k).
  s.ilistp.clear();
  s.slistp.clear();
  for (std::int32_t v : list) {
    ItemCandidates& c = *entry_of(v);
    if (v > 0) {
      if (c.itm_ext.freq >= e.theta) s.ilistp.push_back(v);
    } else if (c.seq_ext.freq >= e.theta) {
      if (e.itmset_exists) s.slistp.push_back(-v);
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
    ItemCandidates& c = *entry_of(p);
    Candidate& cand = p < 0 ? c.seq_ext : c.itm_ext;
    Pattern& child = e.DFS.emplace_back();
    child.seq.reserve(patt.seq.size() + 1);
    child.seq = patt.seq;
    child.seq.push_back(p);
    // Copied at its final size rather than moved: a candidate keeps a small list's memory for
    // the next extension instead of growing a fresh vector by doubling every time.
    child.str_pnt.assign(cand.str_pnt.begin(), cand.str_pnt.end());
    if (cand.str_pnt.capacity() > kKeptPoints) std::vector<Index>().swap(cand.str_pnt);
    child.list = p < 0 ? seq_children : itm_children;
    child.freq = cand.freq;
    Out_patt(e, child.seq, child.freq);
  }
  for (std::int32_t v : list) s.item_slot[Magnitude(v) - 1] = 0;
}

}  // namespace largebm
