// Each projection point's subtree is walked once per extension. A candidate is credited at most
// once per path below a projection point, at its first qualifying arc, and projection points of
// one pattern never lie on a common path, so adding arc counts gives supports without
// double counting and each child's projection again has at most one arc per path.
#include "razivuv/freq_miner.h"

#include "common/clock.h"
#include "common/driver.h"
#include "common/fetch_ahead.h"

namespace razivuv {

namespace {

inline bool Marked(const ExtensionScratch& s, std::int32_t arc) {
  return (s.counted[static_cast<std::size_t>(arc) >> 6] >> (arc & 63)) & 1u;
}

inline void Mark(ExtensionScratch& s, std::int32_t arc, bool on) {
  std::uint64_t bit = std::uint64_t{1} << (arc & 63);
  std::uint64_t& word = s.counted[static_cast<std::size_t>(arc) >> 6];
  word = on ? (word | bit) : (word & ~bit);
}

// Writes the entry in place field by field: an entry built aside and copied in whole had to wait
// for its separately stored fields to reach memory before it could be read back, on every push.
inline void PushWalk(std::vector<WalkEntry>& stack, std::int32_t arc, std::int32_t num_found,
                     std::int32_t boundary) {
  WalkEntry& w = stack.emplace_back();
  w.arc = arc;
  w.num_found = num_found;
  w.boundary = boundary;
}

}  // namespace

void Freq_miner(Engine& e) {
  ClearCollected(e);
  e.num_patt = 0;
  auto islist = std::make_shared<std::vector<std::int32_t>>();
  for (const Pattern& root : e.DFS) {
    if (root.freq >= e.theta) islist->push_back(-root.seq[0] - 1);
  }
  for (Pattern& root : e.DFS) root.slist = root.ilist = islist;

  ExtensionScratch& s = e.scratch;
  s.islot.assign(e.L, -1);
  s.sslot.assign(e.L, -1);
  s.counted.assign((e.Tree.size() + 63) / 64, 0);
  common::Budget<float> budget(e.start_time, e.time_limit);
  while (!e.DFS.empty() && !budget.Exhausted()) {
    if (e.DFS.back().freq >= e.theta && common::MayExtend(e, e.DFS.back().seq)) {
      Pattern top = std::move(e.DFS.back());
      e.DFS.pop_back();
      Extend_patt(e, std::move(top));
    } else {
      e.DFS.pop_back();
    }
  }
}

void Extend_patt(Engine& e, Pattern _patt) {
  ExtensionScratch& s = e.scratch;
  const auto& T = e.Tree;
  const std::vector<std::int32_t>& ilist = *_patt.ilist;
  const std::vector<std::int32_t>& slist = *_patt.slist;
  const std::int32_t ni = static_cast<std::int32_t>(ilist.size());
  const std::int32_t ns = static_cast<std::int32_t>(slist.size());
  // Candidates: positions in ilist (itemset extensions), then ni + positions in slist.
  for (std::int32_t i = 0; i < ni; ++i) s.islot[ilist[i]] = i;
  for (std::int32_t j = 0; j < ns; ++j) s.sslot[slist[j]] = ni + j;
  s.count.assign(ni + ns, 0);
  s.arcs.assign(ni + ns, 0);

  // The pattern's last itemset starts at its last non-positive value.
  const std::vector<std::int32_t>& seq = _patt.seq;
  std::size_t last_neg = seq.size() - 1;
  while (last_neg > 0 && seq[last_neg] > 0) --last_neg;
  const std::int32_t itmset_size = static_cast<std::int32_t>(seq.size() - last_neg);
  const std::int32_t first = seq[last_neg];
  // The item of the last itemset to match next, once `found` of them matched in order.
  auto next_of_last = [&seq, last_neg](std::int32_t found) {
    std::int32_t v = seq[last_neg + found];
    return v < 0 ? -v : v;
  };

  auto credit = [&s, &T](std::int32_t cand, std::int32_t arc) {
    s.count[cand] += T[arc].freq;
    ++s.arcs[cand];
    s.credits.push_back({cand, arc});
  };
  // An itemset extension counts at the first qualifying arc of its item below the projection point.
  // A refused arc is marked as well, so that the check of a later arc of the item stops at it:
  // otherwise an itemset repeating one item n times costs n^2 steps per extension.
  auto credit_itemset = [&](std::int32_t cand, std::int32_t c, std::int32_t sp) {
    if (common::mdd::check_parent<common::mdd::PlainItemsets>(
            T, T[c].anct, sp, [&s](std::int32_t arc) { return Marked(s, arc); })) {
      s.refused.push_back(c);
    } else {
      credit(cand, c);
    }
    Mark(s, c, true);
  };

  const std::vector<std::int32_t>& points = _patt.str_pnt;
  const bool fetch_ahead = common::FetchAheadPays(T.size() * sizeof(Arc));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (fetch_ahead) common::mdd::FetchWalkAhead<Links>(T, points, i);
    const std::int32_t sp = points[i];
    // The rest of the projection point's own itemset: positive arcs are itemset extensions;
    // arcs opening the next itemset are sequence extensions and start the later-itemset walk.
    s.DFS_patt_init.push_back(sp);
    while (!s.DFS_patt_init.empty()) {
      const std::int32_t x = s.DFS_patt_init.back();
      s.DFS_patt_init.pop_back();
      for (std::int32_t c = T[x].chld; c != -1; c = T[c].sibl) {
        const Arc& arc = T[c];
        if (arc.item < 0) {
          std::int32_t cand = s.sslot[-arc.item - 1];
          if (cand >= 0) credit(cand, c);
          if (arc.chld != -1) PushWalk(s.DFS_patt, c, arc.item == first ? 1 : 0, c);
        } else {
          std::int32_t cand = s.islot[arc.item - 1];
          if (cand >= 0) credit_itemset(cand, c, sp);
          if (arc.chld != -1) s.DFS_patt_init.push_back(c);
        }
      }
    }
    // Later itemsets. num_found counts the last itemset's items matched in order inside the
    // current data itemset; once all are matched, later items of it are itemset extensions.
    // A sequence extension counts where its item first occurs after the projection itemset,
    // that is when no arc from `boundary` (the arc opening the next itemset) down holds it.
    while (!s.DFS_patt.empty()) {
      // Field by field: the entry was often stored a moment ago, one field at a time, and a wider
      // read of it would have to wait for those stores to reach memory.
      const WalkEntry& back = s.DFS_patt.back();
      const std::int32_t top_arc = back.arc, num_found = back.num_found, boundary = back.boundary;
      s.DFS_patt.pop_back();
      for (std::int32_t c = T[top_arc].chld; c != -1; c = T[c].sibl) {
        const Arc& arc = T[c];
        const std::int32_t k = arc.item < 0 ? -arc.item : arc.item;
        std::int32_t cand = s.sslot[k - 1];
        if (cand >= 0 && arc.anct < boundary) credit(cand, c);
        if (arc.item > 0) {
          if (num_found == itmset_size) {
            cand = s.islot[k - 1];
            if (cand >= 0) credit_itemset(cand, c, sp);
          }
          if (arc.chld != -1) {
            bool next = num_found < itmset_size && k == next_of_last(num_found);
            PushWalk(s.DFS_patt, c, num_found + (next ? 1 : 0), boundary);
          }
        } else if (arc.chld != -1) {
          PushWalk(s.DFS_patt, c, arc.item == first ? 1 : 0, boundary);
        }
      }
    }
  }

  // Selection keeps the candidate lists' order: increasing items, itemset extensions first.
  auto ilistp = std::make_shared<std::vector<std::int32_t>>();
  auto slistp = std::make_shared<std::vector<std::int32_t>>();
  auto frequent = [&s, &e](std::int32_t cand) {
    return s.count[cand] > 0 && s.count[cand] >= e.theta;
  };
  for (std::int32_t i = 0; i < ni; ++i) {
    if (frequent(i)) ilistp->push_back(ilist[i]);
  }
  for (std::int32_t j = 0; j < ns; ++j) {
    if (frequent(ni + j)) slistp->push_back(slist[j]);
  }
  const std::size_t first_child = e.DFS.size();
  std::int32_t children = 0;
  for (std::int32_t cand = 0; cand < ni + ns; ++cand) {
    if (!frequent(cand)) {
      s.count[cand] = 0;
      continue;
    }
    const bool itemset_ext = cand < ni;
    Pattern& child = e.DFS.emplace_back();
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
    if (s.count[cr.cand] != 0) e.DFS[first_child + s.count[cr.cand] - 1].str_pnt.push_back(cr.arc);
  }
  s.credits.clear();
  for (std::int32_t arc : s.refused) Mark(s, arc, false);
  s.refused.clear();
  for (std::int32_t i : ilist) s.islot[i] = -1;
  for (std::int32_t j : slist) s.sslot[j] = -1;

  for (std::size_t c = first_child; c < e.DFS.size(); ++c) {
    Out_patt(e, e.DFS[c].seq, e.DFS[c].freq);
    ++e.num_patt;
  }
}

}  // namespace razivuv
