/*
 * Finds arcs by item, hands out root patterns while loading, empties the engine and plugs it into
 * the shared search driver. Root patterns and tail lists are created in pairs, so one root_of slot
 * indexes both DFS and VDFS. Reordering either vector makes the slots stale.
 */
#include "largehm/utility.h"

#include <algorithm>

#include "common/clock.h"
#include "common/driver.h"
#include "common/memory.h"
#include "common/threshold.h"
#include "tree/tree_driver.h"
#include "largehm/freq_miner.h"
#include "largehm/load_inst.h"

namespace largehm {

std::uint64_t LastArcOf(const AncestorTable& ancest, std::int32_t item) {
  auto it = std::lower_bound(ancest.begin(), ancest.end(), item,
                             [](const AncestorEntry& a, std::int32_t k) { return a.item < k; });
  return it != ancest.end() && it->item == item ? it->arc : 0;
}

Pattern& RootPattern(Engine& e, std::uint32_t k) {
  if (e.root_of.size() < k) {
    common::CheckItemTables(k, kItemTableBytes);
    e.root_of.resize(k, 0);
  }
  if (k > e.L) e.L = k;
  std::uint32_t& slot = e.root_of[k - 1];
  // Slots are 1-based, 0 meaning unused: with one pattern already in DFS, a first call for item 3
  // stores 2 and returns DFS[1].
  if (slot == 0) {
    e.DFS.emplace_back(-static_cast<std::int32_t>(k));
    e.VDFS.emplace_back();
    slot = static_cast<std::uint32_t>(e.DFS.size());
  }
  // Creating another root pattern may reallocate DFS and invalidate this reference.
  return e.DFS[slot - 1];
}

VPattern& RootTails(Engine& e, std::uint32_t k) {
  RootPattern(e, k);
  return e.VDFS[e.root_of[k - 1] - 1];
}

void ReleaseDatabase(Engine& e) {
  using common::Release;
  e.items.Release();
  common::tree_search::ReleaseTree(e);
  Release(e.CTree);
  Release(e.VTree);
  Release(e.DFS);
  Release(e.VDFS);
  Release(e.root_of);
  e.ancest_map.Release();
  Release(e.root_child);
  // An arc index means nothing once its tree is gone.
  e.last_root_child = 0;
  e.wide_children.Release();
  e._patt = Pattern();
  e._vpatt = VPattern();
  e.scratch = MinerScratch();
}

}  // namespace largehm

// Files are loaded whole into arcs, without tails; the file loader starts the clock again after
// its passes. Push_roots makes the roots ready. give_time in single precision.
template <>
struct common::tree_search::RunTraits<largehm::Engine> : UsualRun<float> {
  static void Load(largehm::Engine& e, Input&& data, const RunArgs& args) {
    // Load_items splits lines at mlim, so it must be set before loading starts.
    if (std::holds_alternative<std::string>(data)) e.mlim = std::numeric_limits<std::uint32_t>::max();
    UsualRun::Load(e, std::move(data), args);
  }
  static void Roots(largehm::Engine& e) { Push_roots(e); }
};

template struct common::tree_search::Driver<largehm::Engine>;
