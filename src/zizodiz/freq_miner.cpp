// Hybrid-tree miner: one extension step counts every candidate of a pattern at once, walking the
// tree below each projection point (an arc adds the count of all sequences through it) and
// scanning the tails met there or listed as occurrences inside tails. A sequence counts once per
// candidate, at the candidate's first occurrence after the point where the pattern matched.
#include "zizodiz/freq_miner.h"

#include <algorithm>
#include <cstdlib>

#include "common/bit_counters.h"
#include "common/clock.h"
#include "common/driver.h"
#include "tree/fetch_ahead.h"
#include "tree/tree_search.h"
#include "common/memory.h"
#include "zizodiz/build_mdd.h"

namespace zizodiz {

namespace {

// Whether an itemset extension below `str_pnt`, whose item's nearest arc above is `cur_anct`,
// counted the path already. An arc counted as an itemset extension in this step is marked in
// iext_arc; an arc holds one item, so the mark stands for the candidate of that item.
bool check_parent(const Search& search, std::uint32_t cur_anct, std::uint32_t str_pnt) {
  return common::mdd::check_parent<Mark>(search.db->Tree, cur_anct, str_pnt,
                                         [&search](std::uint32_t arc) { return search.search.iext_arc[arc]; });
}

const std::vector<std::int32_t>& ListOf(const Pattern& p) {
  static const std::vector<std::int32_t> kNone;
  return p.list ? *p.list : kNone;
}

// Adds the sequences through arc y to candidate j; returns whether y became an occurrence.
inline bool CountArc(SearchScratch& s, std::uint32_t j, std::uint32_t y, const Arc& arc) {
  s.pot_patt[j].freq += arc.freq;
  if (!Mark::HasBelow(arc)) return false;
  s.pot_patt[j].str_pnt.push_back(y);
  return true;
}

// Scans the tails hanging from arc x, reached below projection point p, with the ancestor table
// of their path loaded for the first-occurrence tests.
void ScanTails(Search& search, std::uint32_t x, std::uint32_t p, int num_found) {
  const Database& db = *search.db;
  SearchScratch& s = search.search;
  const std::uint32_t c = Mark::Tail(db.Tree[x]);
  const CArc& first = db.CTree[c];
  for (const AncestorSlot& a : first.ancest) s.path_anc[a.item - 1] = a.arc;
  Mine_vec(search, c, 0, num_found, TailItems(db, first.seq), p, -1);
  for (std::uint32_t v = first.chain; v != 0; v = db.VTree[v - 1].sibl) {
    Mine_vec(search, v - 1, 0, num_found, TailItems(db, db.VTree[v - 1].seq), p, +1);
  }
  for (const AncestorSlot& a : first.ancest) s.path_anc[a.item - 1] = 0;
}

// The candidate tables of an extension step as the walk reads them: candidates by their position
// in the pattern's list (+1) through slist and ilist. An itemset extension counted in a later
// itemset marks its arc in iext_arc for check_parent; the tails met are scanned in place.
struct Walk : common::tree_walk::HybridTree<Links, Mark> {
  Search& search;
  SearchScratch& s;

  void ScanTails(Index x, Index p, int num_found) { zizodiz::ScanTails(search, x, p, num_found); }
  std::uint32_t NewItemset(std::uint32_t k) const { return s.slist[k - 1]; }
  std::uint32_t SameItemset(std::uint32_t k) const { return s.ilist[k - 1]; }
  void Count(std::uint32_t j, Index y, const Arc& arc) { CountArc(s, j - 1, y, arc); }
  void CountLater(std::uint32_t j, Index y, const Arc& arc) {
    if (CountArc(s, j - 1, y, arc)) s.iext_arc[y] = true;
  }
  bool Counted(std::uint32_t, Index a) const { return s.iext_arc[a]; }
  static void Refused(std::uint32_t, Index) {}
  // Chains below projection points: their supports counted at once, then their points.
  void AddSupport(std::uint32_t j, std::uint64_t n) { s.pot_patt[j - 1].freq += n; }
  bool Frequent(std::uint32_t j) const { return s.pot_patt[j - 1].freq >= search.db->theta; }
  void AddPoint(std::uint32_t j, Index y, bool has_below) {
    if (has_below) s.pot_patt[j - 1].str_pnt.push_back(y);
  }
};

// The tables of an extension step as the tail scan reads them: candidates by their position in
// the pattern's list through slist and ilist, settled by stamp; the ancestors of the tail's path
// spread into one slot per item number (path_anc) while the tails of one arc are scanned.
struct TailScan {
  SearchScratch& s;
  const Search& search;
  std::uint32_t seq_ID;
  int sgn;
  std::uint32_t stamp;
  std::size_t length;      // of the tail
  std::size_t candidates;  // in the pattern's list
  std::uint32_t pnt;

  using Slot = std::uint32_t;  // list position + 1, 0 = none
  std::size_t Candidates() const { return candidates; }
  bool SameItemsetCandidates() const { return s.ilist_nempty; }
  Slot Unsettled(std::uint32_t j) const { return j != 0 && s.found[j - 1] != stamp ? j : 0; }
  Slot NewItemset(std::uint32_t k) const { return Unsettled(s.slist[k - 1]); }
  Slot SameItemset(std::uint32_t k) const { return Unsettled(s.ilist[k - 1]); }
  // One sequence adds 1 to a candidate; its position is kept when something follows it.
  void Settle(Slot j, std::size_t t, bool counts) {
    s.found[j - 1] = stamp;
    if (!counts) return;
    ++s.pot_patt[j - 1].freq;
    if (t + 1 < length) {
      s.pot_vpatt[j - 1].seq_ID.push_back(seq_ID);
      s.pot_vpatt[j - 1].str_pnt.push_back(sgn * static_cast<std::int32_t>(t + 1));
    }
  }
  std::uint32_t LastArcOf(std::uint32_t k) const { return s.path_anc[k - 1]; }
  bool check_parent(std::uint32_t last, Slot) const { return zizodiz::check_parent(search, last, pnt); }
};

// Counts the candidates of the pattern's occurrences inside tails by adding the set of items
// after each into bit-sliced counters. Only without multi-item itemsets: every candidate is then
// a new itemset, counted at its first occurrence after the point. `tail_of(n)` is the tail of
// occurrence n.
template <class TailOf>
void CountTailsBySets(Search& search, const TailOf& tail_of) {
  const Database& db = *search.db;
  SearchScratch& s = search.search;
  const common::projection::SuffixSets& sets = db.tail_sets;
  const std::size_t occurrences = s._vpatt.seq_ID.size();
  s.tail_points.resize(occurrences);
  for (std::size_t n = 0; n < occurrences; ++n) {
    const std::int32_t sp = s._vpatt.str_pnt[n];
    s.tail_points[n] = tail_of(n).first + static_cast<std::uint32_t>(sp < 0 ? -sp : sp);
  }
  const std::size_t planes = common::bit_counters::PlanesFor(occurrences);
  s.planes.assign(planes * sets.words(), 0);
  common::bit_counters::AddSetsOf(sets.words(), sets.At(0), s.tail_points.data(), occurrences,
                                  s.planes.data(), planes);
  common::bit_counters::ForEachCount(
      s.planes.data(), planes, sets.words(), [&](std::uint32_t bit, std::uint64_t count) {
        const std::uint32_t j = s.slist[sets.item_of(bit) - 1];
        if (j != 0) s.pot_patt[j - 1].freq += count;
      });
}

// After CountTailsBySets and the walk: hands each frequent candidate its occurrences inside the
// tails, reading each tail only up to the first occurrence of every frequent candidate its set
// holds.
template <class TailOf>
void FillTailsFromSets(Search& search, const TailOf& tail_of) {
  const Database& db = *search.db;
  SearchScratch& s = search.search;
  const common::projection::SuffixSets& sets = db.tail_sets;
  const std::size_t words = sets.words();
  std::uint64_t wanted[common::projection::SuffixSets::kMaxWords] = {};
  for (std::uint32_t b = 0; b < sets.bits(); ++b) {
    const std::uint32_t j = s.slist[sets.item_of(b) - 1];
    if (j != 0 && s.pot_patt[j - 1].freq >= db.theta) wanted[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  constexpr std::size_t kMaxWords = common::projection::SuffixSets::kMaxWords;
  constexpr std::uint32_t kPadBit = 64 * kMaxWords;
  struct First {
    std::uint32_t bit, at;
  };
  First first[64 * kMaxWords + 1];  // one occurrence's first items, and a last write
  const std::size_t occurrences = s._vpatt.seq_ID.size();
  for (std::size_t n = 0; n < occurrences; ++n) {
    // Each occurrence lies elsewhere in the pool: fetch later ones' sets and items ahead.
    if (n + common::projection::SuffixSets::kAhead < occurrences) {
      const std::uint64_t ahead = s.tail_points[n + common::projection::SuffixSets::kAhead];
      sets.Prefetch(ahead);
      __builtin_prefetch(db.tail_items.data() + ahead);
    }
    const std::uint64_t* set = sets.At(s.tail_points[n]);
    // One word more, never needed, for the pad bit of items without a bit.
    std::uint64_t need[kMaxWords + 1] = {};
    std::uint64_t missing = 0;
    for (std::size_t w = 0; w < words; ++w) {
      need[w] = set[w] & wanted[w];
      missing += static_cast<std::uint64_t>(__builtin_popcountll(need[w]));
    }
    const TailRange& tail = tail_of(n);
    const std::int32_t sp = s._vpatt.str_pnt[n];
    const std::int32_t sgn = sp < 0 ? -1 : +1;
    // Whether an item is a needed first one is a coin toss: each is written down and kept by the
    // outcome instead of branching on it.
    std::size_t met = 0;
    for (std::uint32_t t = static_cast<std::uint32_t>(sp < 0 ? -sp : sp); missing != 0; ++t) {
      const std::uint32_t found = sets.bit_or_none(Magnitude(db.tail_items[tail.first + t]));
      const std::uint32_t b = found == common::projection::SuffixSets::kNoBit ? kPadBit : found;
      const std::uint64_t hit = common::bit_counters::TakeBit(need, b);
      missing -= hit;
      first[met] = {b, t};
      met += hit;
    }
    for (std::size_t m = 0; m < met; ++m) {
      const std::uint32_t t = first[m].at;
      // Something must follow an occurrence for it to carry a pattern further.
      if (t + 1 < tail.length) {
        VPattern& occurrences = s.pot_vpatt[s.slist[sets.item_of(first[m].bit) - 1] - 1];
        occurrences.seq_ID.push_back(s._vpatt.seq_ID[n]);
        occurrences.str_pnt.push_back(sgn * static_cast<std::int32_t>(t + 1));
      }
    }
  }
}

}  // namespace


// Lays the complete tree out in preorder for the walk's scans, renumbering with it the root
// patterns' points and the ancestor tables of the tails. The tails follow in the pool, in the
// order the walk now meets their arcs (an arc's first tail, then its chain), so that the scans
// below a point read the pool forward as they did in loading order.
void LayOutTree(Engine& e) {
  e.load.wide_children.Release();
  e.depths = common::preorder::LayOut<Walk>(e.Tree, [&e](const std::vector<Index>& new_index) {
    for (Pattern& root : e.DFS) common::preorder::Renumber(root.str_pnt, new_index);
    for (CArc& tail : e.CTree) {
      for (AncestorSlot& a : tail.ancest) a.arc = new_index[a.arc];
    }
  });
  // Without a tree part every tail hangs from the root, where no walk meets them.
  if (e.Tree.size() <= 1) return;
  decltype(e.tail_items) pool;
  pool.reserve(e.tail_items.size());
  const auto move = [&e, &pool](TailRange& r) {
    const auto items = e.tail_items.begin() + static_cast<std::ptrdiff_t>(r.first);
    r.first = pool.size();
    pool.insert(pool.end(), items, items + r.length);
  };
  for (const Arc& arc : e.Tree) {
    if (!Mark::HasTail(arc)) continue;
    CArc& first = e.CTree[Mark::Tail(arc)];
    move(first.seq);
    for (std::uint32_t v = first.chain; v != 0; v = e.VTree[v - 1].sibl) move(e.VTree[v - 1].seq);
  }
  e.tail_items.swap(pool);
}

void Prepare_roots(Engine& e) {
  LayOutTree(e);
  Search& search = e;
  const Database& db = *search.db;
  auto roots = std::make_shared<std::vector<std::int32_t>>();
  std::vector<std::uint32_t> frequent;
  for (const Pattern& p : search.DFS) {
    if (p.freq < db.theta) continue;
    const std::int32_t item = -p.seq[0];
    roots->push_back(-item);
    if (db.itmset_exists) roots->push_back(item);
    frequent.push_back(static_cast<std::uint32_t>(item));
  }
  e.chains.Build<Walk>(e.Tree, e.depths, frequent);
  // The root holds tails when its itemset number went from 1 to -0 (see Add_vec).
  const auto tails = [&e](std::size_t x, auto&& f) {
    const Arc& arc = e.Tree[x];
    if (x == 0 ? arc.itmset != 0 : !Mark::HasTail(arc)) return;
    const CArc& first = e.CTree[Mark::Tail(arc)];
    f(TailItems(e, first.seq));
    for (std::uint32_t v = first.chain; v != 0; v = e.VTree[v - 1].sibl) f(TailItems(e, e.VTree[v - 1].seq));
  };
  common::tree_follow::Build<Walk>(e.follow, e.Tree, e.depths, frequent, db.theta, db.itmset_exists, tails);
  e.tail_sets.Release();
  if (!db.itmset_exists) {
    const auto for_each_tail = [&e](auto&& f) {
      for (const CArc& tail : e.CTree) f(tail.seq.first, tail.seq.length);
      for (const VArc& tail : e.VTree) f(tail.seq.first, tail.seq.length);
    };
    e.tail_sets.BuildTails(e.tail_items.data(), e.tail_items.size(), for_each_tail, frequent);
  }
  const CandidateList list = roots;
  for (Pattern& p : search.DFS) p.list = list;
}

void Prepare_search(Search& search) {
  const Database& db = *search.db;
  SearchScratch& s = search.search;
  common::CheckItemTables(db.L, kItemTableBytes);
  s.slist.assign(db.L, 0);
  s.ilist.assign(db.L, 0);
  s.path_anc.assign(db.L, 0);
  s.iext_arc.assign(db.Tree.size(), false);
}

void Step(Search& search) {
  if (search.DFS.back().freq >= search.db->theta && common::MayExtend(search, search.DFS.back().seq)) {
    Extend_patt(search, search.DFS.back());
  } else {
    search.DFS.pop_back();
    if (!search.VDFS.empty() && search.VDFS.back().ass_patt == search.DFS.size()) search.VDFS.pop_back();
  }
}

void Freq_miner(Engine& e) {
  ClearCollected(e);
  Prepare_roots(e);
  Prepare_search(e);
  common::tree_search::SearchAll<float>(static_cast<Search&>(e));
}

void Prepare_step(Search& search) {
  const Database& db = *search.db;
  SearchScratch& s = search.search;
  if (s.slist.size() < db.L) {
    s.slist.resize(db.L, 0);
    s.ilist.resize(db.L, 0);
    s.path_anc.resize(db.L, 0);
  }
  if (s.iext_arc.size() < db.Tree.size()) s.iext_arc.resize(db.Tree.size(), false);
  const std::vector<std::int32_t>& list = ListOf(s._patt);
  s.ilist_nempty = false;
  // A sequence extension by an item that rarely follows the last one gets no slot: no count.
  const std::uint32_t last_item = s._patt.seq.empty() ? 0 : Magnitude(s._patt.seq.back());
  s.candidates = 0;
  for (std::size_t j = 0; j < list.size(); ++j) {
    const std::uint32_t slot = static_cast<std::uint32_t>(j + 1);
    if (list[j] < 0) {
      if (!db.follow.Follows(last_item, Magnitude(list[j]))) continue;
      s.slist[Magnitude(list[j]) - 1] = slot;
      ++s.candidates;
    } else {
      ++s.candidates;
      s.ilist[list[j] - 1] = slot;
      s.ilist_nempty = true;
    }
  }
  const std::vector<std::int32_t>& seq = s._patt.seq;
  std::size_t last_neg = seq.empty() ? 0 : seq.size() - 1;
  while (last_neg > 0 && seq[last_neg] > 0) --last_neg;
  s.last_neg = static_cast<int>(last_neg);
  s.itmset_size = static_cast<int>(seq.size() - last_neg);
  if (s.pot_patt.size() < list.size()) {
    s.pot_patt.resize(list.size());
    s.pot_vpatt.resize(list.size());
    s.found.resize(list.size(), 0);
  }
  for (std::size_t j = 0; j < list.size(); ++j) {
    s.pot_patt[j].freq = 0;
    s.pot_patt[j].str_pnt.clear();
    s.pot_vpatt[j].str_pnt.clear();
    s.pot_vpatt[j].seq_ID.clear();
  }
}

void Extend_patt(Search& search, Pattern& _pattern) {
  const Database& db = *search.db;
  SearchScratch& s = search.search;
  std::swap(s._patt, _pattern);
  search.DFS.pop_back();
  const std::uint64_t k = search.DFS.size();
  Prepare_step(search);
  const std::vector<std::int32_t>& list = ListOf(s._patt);
  const bool fetch_ahead =
      common::FetchAheadPays(db.Tree.size() * sizeof(Arc) + db.E * sizeof(std::int32_t));

  bool by_sets = false;
  // An occurrence inside a tail: a negative position is in the first tail of its arc (CTree),
  // a positive one in a further tail (VTree).
  const auto tail_of = [&db, &s](std::size_t n) -> const TailRange& {
    const std::uint32_t id = s._vpatt.seq_ID[n];
    return s._vpatt.str_pnt[n] < 0 ? db.CTree[id].seq : db.VTree[id].seq;
  };
  if (!search.VDFS.empty() && search.VDFS.back().ass_patt == k) {
    std::swap(s._vpatt, search.VDFS.back());
    search.VDFS.pop_back();
    const std::size_t occurrences = s._vpatt.seq_ID.size();
    // Counted by the sets of items after the occurrences where they pay.
    by_sets = s.candidates > 0 && db.tail_sets.WorthAdding(occurrences);
    if (by_sets) {
      CountTailsBySets(search, tail_of);
    } else {
      for (std::size_t n = 0; n < occurrences && s.candidates > 0; ++n) {
        if (fetch_ahead) {
          common::FetchAhead(
              n, occurrences, [&](std::size_t m) { return &tail_of(m); },
              [&](std::size_t m) { return TailItems(db, tail_of(m)).begin(); });
        }
        const std::int32_t sp = s._vpatt.str_pnt[n];
        Mine_vec(search, s._vpatt.seq_ID[n], sp < 0 ? -sp : sp, -1, TailItems(db, tail_of(n)), 0,
                 sp < 0 ? -1 : +1);
      }
    }
  }
  if (s.candidates > 0) {
    Walk walk{{}, search, s};
    const common::tree_walk::LastItemset last{s._patt.seq.data() + s.last_neg, s.itmset_size};
    const std::vector<std::uint32_t>& points = s._patt.str_pnt;
    common::tree_chains::ChainCount chains(db.chains, db.Tree, s.chains);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (chains.Take(points[i])) continue;
      if (fetch_ahead) common::hybrid::FetchWalkAhead<Mark>(db.Tree, db.CTree, points, i);
      common::tree_walk::WalkBelow(walk, db.Tree.data(), db.depths, points[i], last, s.path_states);
    }
    chains.Finish(walk);
  }
  if (by_sets) FillTailsFromSets(search, tail_of);

  // Reset the per-item tables by the list, before the collectors are handed to the children.
  for (std::size_t j = 0; j < list.size(); ++j) {
    if (list[j] < 0) {
      s.slist[Magnitude(list[j]) - 1] = 0;
    } else {
      s.ilist[list[j] - 1] = 0;
      for (std::uint32_t arc : s.pot_patt[j].str_pnt) s.iext_arc[arc] = false;
    }
  }

  // A child extending by an item of a new itemset can only grow by the parent's frequent
  // sequence extensions (in either way); a child extending the last itemset by any of the
  // parent's frequent candidates.
  auto slistp = std::make_shared<std::vector<std::int32_t>>();
  auto ilistp = std::make_shared<std::vector<std::int32_t>>();
  for (std::size_t j = 0; j < list.size(); ++j) {
    if (s.pot_patt[j].freq < db.theta) continue;
    const std::int32_t x = list[j];
    if (x > 0) {
      ilistp->push_back(x);
    } else {
      if (db.itmset_exists) slistp->push_back(-x);
      ilistp->push_back(x);
      slistp->push_back(x);
    }
  }
  const CandidateList for_s = std::move(slistp), for_i = std::move(ilistp);
  for (std::size_t j = 0; j < list.size(); ++j) {
    if (s.pot_patt[j].freq < db.theta) continue;
    const std::int32_t x = list[j];
    Pattern& child = search.DFS.emplace_back();
    child.seq.reserve(s._patt.seq.size() + 1);
    child.seq = s._patt.seq;
    child.seq.push_back(x);
    child.str_pnt = std::move(s.pot_patt[j].str_pnt);
    child.freq = s.pot_patt[j].freq;
    child.list = x < 0 ? for_s : for_i;
    if (!s.pot_vpatt[j].seq_ID.empty()) {
      s.pot_vpatt[j].ass_patt = search.DFS.size() - 1;
      search.VDFS.push_back(std::move(s.pot_vpatt[j]));
    }
    Out_patt(search, child.seq, child.freq);
  }
}

void Mine_vec(Search& search, std::uint32_t seq_ID, int pos, int num_found,
              common::SequenceView items, std::uint32_t pnt, int sgn) {
  SearchScratch& s = search.search;
  if (++s.found_stamp == 0) {
    std::fill(s.found.begin(), s.found.end(), 0);
    s.found_stamp = 1;
  }
  TailScan scan{s, search, seq_ID, sgn, s.found_stamp, items.size(), s.candidates, pnt};
  const std::vector<std::int32_t>& seq = s._patt.seq;
  const common::SequenceView last_itemset{seq.data() + s.last_neg, static_cast<std::size_t>(s.itmset_size)};
  common::hybrid::Mine_tail<Mark>(search.db->Tree, scan, items, static_cast<std::size_t>(pos), num_found,
                                  last_itemset, pnt);
}

}  // namespace zizodiz
