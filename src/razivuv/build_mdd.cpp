/*
 * Grows the prefix tree one value at a time. Build_MDD passes the last arc, the itemset number and
 * ancest_map through Add_arc, which counts the sequence on the arc it reaches and, for an item new
 * to the sequence, on that item's root pattern. The per-item tables must be sized before an
 * insertion, and OrderRoots belongs after the last one.
 */
#include "razivuv/build_mdd.h"

#include <string>

#include "common/memory.h"

namespace razivuv {

namespace {

// The reference points into DFS, so it holds only until the next root is created.
Pattern& RootPattern(Engine& e, std::int32_t k) {
  std::int32_t& slot = e.root_of[k - 1];
  if (slot == -1) {
    slot = static_cast<std::int32_t>(e.DFS.size());
    e.DFS.emplace_back(-k);
  }
  return e.DFS[slot];
}

}  // namespace

void GrowItems(Engine& e, std::int32_t L) {
  // The tables only grow; new entries start as -1, no root yet, and 0, no earlier arc.
  if (e.root_of.size() >= static_cast<std::size_t>(L)) return;
  common::CheckItemTables(static_cast<std::uint64_t>(L), kBytesPerItem);
  e.root_of.resize(L, -1);
  e.ancest_map.resize(L, 0);
}

void Build_MDD(Engine& e, common::SequenceView items) {
  std::int32_t last_arc = 0;
  std::int32_t itmset = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::int32_t item = items[i];
    if (i == 0 && item > 0) item = -item;
    ++e.E;
    last_arc = Add_arc(e, item, last_arc, itmset, e.ancest_map);
  }
  // The map lives for one sequence: clear what this one set.
  for (std::int32_t v : items) e.ancest_map[(v < 0 ? -v : v) - 1] = 0;
}

std::int32_t Add_arc(Engine& e, std::int32_t item, std::int32_t last_arc, std::int32_t& itmset,
                     std::vector<std::int32_t>& ancest_map) {
  const std::int32_t k = item < 0 ? -item : item;
  const std::int32_t anct = ancest_map[k - 1];
  if (item < 0) ++itmset;
  const std::int32_t arc = common::mdd::FindOrAppendChild<Links>(
      e.Tree, e.wide_children, last_arc, item, itmset, anct, [&e, anct, k](std::int32_t fresh) {
        if (e.Tree.size() >= e.max_arcs) {
          ThrowBeyondLimit("the MDD needs more than " + std::to_string(e.max_arcs) +
                           " arcs, the limit of its 32-bit arc indices");
        }
        // An arc's anct depends only on its path, so the first occurrence is recorded once, here.
        if (anct == 0) RootPattern(e, k).str_pnt.push_back(fresh);
      });
  // This runs for a shared arc too: two sequences that both start with -1 give root 1 a single
  // point but freq 2.
  if (anct == 0) ++RootPattern(e, k).freq;
  ++e.Tree[arc].freq;
  ancest_map[k - 1] = arc;
  return arc;
}

// root_of is indexed by item, so walking it visits the roots in increasing item order.
void OrderRoots(Engine& e) {
  std::vector<Pattern> ordered;
  ordered.reserve(e.DFS.size());
  for (std::int32_t& slot : e.root_of) {
    if (slot == -1) continue;
    Pattern& root = e.DFS[slot];
    slot = static_cast<std::int32_t>(ordered.size());
    ordered.push_back(std::move(root));
  }
  e.DFS.swap(ordered);
}

}  // namespace razivuv
