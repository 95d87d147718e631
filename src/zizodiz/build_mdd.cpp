// Hybrid tree construction: sequences with a common beginning share arcs, and each arc counts the
// sequences passing through it, so the miner adds whole arc counts. Root patterns are created at
// an item's first appearance and ordered by item number once loading ends.
#include "zizodiz/build_mdd.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "common/memory.h"

namespace zizodiz {

namespace {

inline std::uint32_t ItemIndex(std::int32_t v) { return Magnitude(v) - 1; }

// Arc and record indices are 32 bits wide; a tree that outgrows them cannot be represented.
void RequireIndexRoom(std::size_t size, const char* what) {
  if (size >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error(std::string("ZIZodiz: too many entries in ") + what);
  }
}

// The slot on DFS (and VDFS) of item k+1's root pattern, created at its first appearance.
std::uint32_t RootSlot(Engine& e, std::uint32_t k) {
  std::uint32_t& slot = e.load.root_slot[k];
  if (slot == 0) {
    e.DFS.emplace_back(-static_cast<std::int32_t>(k + 1));
    e.VDFS.emplace_back();
    slot = static_cast<std::uint32_t>(e.DFS.size());
  }
  return slot - 1;
}

}  // namespace

void Reset_tree(Engine& e) {
  ReleaseDatabase(e);
  e.N = e.L = e.E = 0;
  e.M = 0;
  e.itmset_exists = false;
  e.Tree.emplace_back();
  e.Tree[0].itmset = 1;
  e.CTree.emplace_back();
  e.VTree.emplace_back();
}

void Grow_items(Engine& e) {
  if (e.load.root_slot.size() >= e.L) return;
  common::CheckItemTables(e.L, kItemTableBytes);
  e.load.root_slot.resize(e.L, 0);
  e.load.ancest_map.resize(e.L, 0);
  e.load.counted.resize(e.L, false);
}

void Build_MDD(Engine& e, std::vector<std::int32_t>& items, std::vector<std::int32_t>& items_lim) {
  // Storing a positive first value negated keeps every arc's itemset number at 1 or more, which
  // the first-occurrence tests of the miner compare against.
  std::vector<std::int32_t>& head = items.empty() ? items_lim : items;
  if (!head.empty() && head[0] > 0) head[0] = -head[0];
  std::uint32_t last_arc = 0;
  std::int32_t itmset = 0;
  for (std::int32_t v : items) {
    ++e.E;
    last_arc = Add_arc(e, v, last_arc, itmset);
  }
  if (!items_lim.empty()) Add_vec(e, items_lim, items, last_arc, itmset);
  for (std::int32_t v : items) e.load.ancest_map[ItemIndex(v)] = 0;
}

std::uint32_t Add_arc(Engine& e, std::int32_t item, std::uint32_t last_arc, std::int32_t& itmset) {
  const std::uint32_t k = ItemIndex(item);
  const std::uint32_t anct = e.load.ancest_map[k];
  if (item < 0) ++itmset;
  // Every tree part is cut at the same depth, so an arc reached here carries no tail and its
  // chld is a child arc.
  const std::uint32_t reached = common::mdd::FindOrAppendChild<Links>(
      e.Tree, e.load.wide_children, last_arc, item, itmset, anct, [&e, anct, k](std::uint32_t fresh) {
        RequireIndexRoom(e.Tree.size(), "Tree");
        if (anct == 0) e.DFS[RootSlot(e, k)].str_pnt.push_back(fresh);
      });
  if (anct == 0) ++e.DFS[RootSlot(e, k)].freq;
  ++e.Tree[reached].freq;
  e.load.ancest_map[k] = reached;
  return reached;
}

void Add_vec(Engine& e, std::vector<std::int32_t>& items_lim, const std::vector<std::int32_t>& items,
             std::uint32_t last_arc, std::int32_t itmset) {
  std::vector<bool>& counted = e.load.counted;
  const bool first_tail = e.Tree[last_arc].itmset > 0;
  const std::size_t record = first_tail ? e.CTree.size() : e.VTree.size();
  RequireIndexRoom(record, first_tail ? "CTree" : "VTree");
  const std::int32_t sign = first_tail ? -1 : 1;
  // Items of the tree part were counted on their arcs; the rest count once, at their first
  // position, recorded only when something follows it.
  for (std::size_t i = 0; i < items_lim.size(); ++i) {
    const std::uint32_t k = ItemIndex(items_lim[i]);
    ++e.E;
    if (e.load.ancest_map[k] != 0 || counted[k]) continue;
    counted[k] = true;
    const std::uint32_t slot = RootSlot(e, k);
    if (i + 1 < items_lim.size()) {
      e.VDFS[slot].str_pnt.push_back(sign * static_cast<std::int32_t>(i + 1));
      e.VDFS[slot].seq_ID.push_back(static_cast<std::uint32_t>(record));
    }
    ++e.DFS[slot].freq;
  }
  for (std::int32_t v : items_lim) counted[ItemIndex(v)] = false;
  const TailRange range{e.tail_items.size(), static_cast<std::uint32_t>(items_lim.size())};
  e.tail_items.insert(e.tail_items.end(), items_lim.begin(), items_lim.end());

  if (first_tail) {
    std::vector<AncestorSlot> ancest;
    for (std::int32_t v : items) {
      const std::uint32_t k = ItemIndex(v);
      if (counted[k]) continue;
      counted[k] = true;
      ancest.push_back({k + 1, e.load.ancest_map[k]});
    }
    for (std::int32_t v : items) counted[ItemIndex(v)] = false;
    ancest.shrink_to_fit();
    e.CTree.emplace_back(std::move(ancest), range);
    e.Tree[last_arc].chld = static_cast<std::uint32_t>(record);
    // The root's counter is 0 here: writing -0 makes every later tail at the root a VArc.
    e.Tree[last_arc].itmset = -itmset;
  } else {
    CArc& head = e.CTree[Mark::Tail(e.Tree[last_arc])];
    e.VTree.emplace_back(range, head.chain);
    head.chain = static_cast<std::uint32_t>(e.VTree.size());
  }
}

void Finish_roots(Engine& e) {
  auto item_of = [&e](std::size_t slot) { return ItemIndex(e.DFS[slot].seq[0]); };
  for (std::size_t slot = 0; slot < e.DFS.size(); ++slot) e.load.root_slot[item_of(slot)] = 0;
  std::vector<std::uint32_t> order(e.DFS.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&item_of](std::uint32_t a, std::uint32_t b) { return item_of(a) < item_of(b); });
  // Infrequent roots would only be popped unextended, so they are dropped here.
  std::vector<Pattern> roots;
  std::vector<VPattern> tails;
  for (std::uint32_t slot : order) {
    if (e.DFS[slot].freq < e.theta) continue;
    roots.push_back(std::move(e.DFS[slot]));
    if (!e.VDFS[slot].seq_ID.empty()) {
      e.VDFS[slot].ass_patt = roots.size() - 1;
      tails.push_back(std::move(e.VDFS[slot]));
    }
  }
  e.DFS = std::move(roots);
  e.VDFS = std::move(tails);
  e.load = LoadScratch();  // the per-item loading tables are not needed while mining
}

}  // namespace zizodiz
