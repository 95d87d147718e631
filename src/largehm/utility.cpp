#include "largehm/utility.h"

#include <algorithm>

#include "common/clock.h"
#include "common/driver.h"
#include "common/memory.h"
#include "common/threshold.h"
#include "tree/tree_search.h"
#include "largehm/freq_miner.h"
#include "largehm/load_inst.h"

namespace largehm {

Engine& State() {
  static Engine engine;
  return engine;
}

float give_time(std::clock_t kk) { return common::GiveTime<float>(kk); }

void ClearCollected(Search& s) { s.collected.Clear(); }

common::Collected& GetCollected(Search& s) { return s.collected; }

void Out_patt(Search& s, const std::vector<std::int32_t>& seq, std::uint64_t freq) {
  common::Report(s, seq, static_cast<std::uint64_t>(freq));
}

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
  if (slot == 0) {
    e.DFS.emplace_back(-static_cast<std::int32_t>(k));
    e.VDFS.emplace_back();
    slot = static_cast<std::uint32_t>(e.DFS.size());
  }
  return e.DFS[slot - 1];
}

VPattern& RootTails(Engine& e, std::uint32_t k) {
  RootPattern(e, k);
  return e.VDFS[e.root_of[k - 1] - 1];
}

void ReleaseDatabase(Engine& e) {
  using common::Release;
  e.items.Release();
  Release(e.Tree);
  e.depths = common::preorder::Depths();
  e.chains.Release();
  Release(e.CTree);
  Release(e.VTree);
  Release(e.DFS);
  Release(e.VDFS);
  Release(e.root_of);
  e.ancest_map.Release();
  Release(e.root_child);
  e.last_root_child = 0;
  e.wide_children.Release();
  e._patt = Pattern();
  e._vpatt = VPattern();
  e.scratch = MinerScratch();
}

namespace {

// Loads `data` into the tree after starting the clock: the start of Run and RunParallel alike.
void Load(Engine& e, common::Input&& data, const common::RunArgs& args) {
  ClearCollected(e);
  e.start_time = std::clock();
  if (auto* path = std::get_if<std::string>(&data)) {
    e.mlim = std::numeric_limits<std::uint32_t>::max();
    if (!Load_instance(e, *path, args.minsup)) {
      throw std::runtime_error("Failed to load file: " + *path);
    }
  } else {
    Load_py(e, std::move(std::get<common::SequenceList>(data)), args.minsup);
  }
}

}  // namespace

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    Freq_miner(e);
  });

  Engine* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return static_cast<double>(give_time(std::clock() - engine->start_time)); }}};
}

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    Push_roots(e);
    common::tree_search::DivideAndRun<float>(static_cast<Search&>(e), threads, waiter);
  });
}

}  // namespace largehm
