// Insertion walks the sibling chain below the arc reached so far and appends an arc where the
// value is missing; arcs are only appended, so every index stays valid for the whole call.
#include "largebm/build_mdd.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/memory.h"

namespace largebm {

void ResetDatabase(Engine& e) {
  ReleaseDatabase(e);
  e.N = 0;
  e.L = 0;
  e.theta = 0;
  e.itmset_exists = false;
  e.Tree.emplace_back(0, 0, 0);
}

void GrowItems(Engine& e, std::uint32_t n) {
  if (e.root_of.size() >= n) return;
  common::CheckItemTables(n, kBytesPerItem);
  // Doubling keeps growth one item at a time linear; a first growth is exact.
  const std::size_t size = std::max<std::size_t>(n, e.root_of.empty() ? 0 : 2 * e.root_of.size());
  e.root_of.resize(size, 0);
  e.ancest_map.resize(size, 0);
}

Pattern& RootPattern(Engine& e, std::uint32_t k) {
  std::uint32_t& slot = e.root_of[k - 1];
  if (slot == 0) {
    e.DFS.emplace_back(-static_cast<std::int32_t>(k));
    slot = static_cast<std::uint32_t>(e.DFS.size());
  }
  return e.DFS[slot - 1];
}

void OrderRoots(Engine& e) {
  std::vector<Pattern> ordered;
  ordered.reserve(e.DFS.size());
  for (std::uint32_t& slot : e.root_of) {
    if (slot == 0) continue;
    ordered.push_back(std::move(e.DFS[slot - 1]));
    slot = static_cast<std::uint32_t>(ordered.size());
  }
  e.DFS.swap(ordered);
}

void Build_MDD(Engine& e, common::SequenceView items) {
  if (items.empty()) return;
  Index last_arc = 0;
  std::int32_t itmset = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::int32_t v = items[i];
    if (i == 0) {
      if (v > 0) v = -v;  // the first value opens the first itemset whatever its sign
    } else if (v > 0) {
      e.itmset_exists = true;
    }
    last_arc = Add_arc(e, v, last_arc, itmset, e.ancest_map);
  }
  // Only this sequence's items were set; clearing them readies the map for the next one.
  for (std::int32_t v : items) e.ancest_map[Magnitude(v) - 1] = 0;
}

void Build_MDD(Engine& e, const std::vector<std::int32_t>& items) {
  Build_MDD(e, common::SequenceView{items.data(), items.size()});
}

Index Add_arc(Engine& e, std::int32_t item, Index last_arc, std::int32_t& itmset,
              std::vector<Index>& ancest_map) {
  const std::uint32_t a = Magnitude(item);
  if (a == 0) throw std::invalid_argument("item 0 has no item number");
  // The item tables grow on demand, so insertion may run before a loader has sized them.
  GrowItems(e, a);
  if (ancest_map.size() < a) ancest_map.resize(a, 0);
  const Index anct = ancest_map[a - 1];
  if (item < 0) ++itmset;

  const Index last_sibl = common::mdd::FindOrAppendChild<Links>(
      e.Tree, e.wide_children, last_arc, item, itmset, anct, [&e, anct, a](Index fresh) {
        // A first occurrence on the path is a projection point of the item's root pattern.
        if (anct == 0) RootPattern(e, a).str_pnt.push_back(fresh);
      });
  if (anct == 0) ++RootPattern(e, a).freq;
  ++e.Tree[last_sibl].freq;
  ancest_map[a - 1] = last_sibl;
  return last_sibl;
}

}  // namespace largebm
