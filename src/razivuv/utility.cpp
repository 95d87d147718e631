#include "razivuv/utility.h"

#include <iostream>
#include <stdexcept>

#include "common/clock.h"
#include "common/console.h"
#include "common/driver.h"
#include "common/threshold.h"
#include "tree/tree_search.h"
#include "razivuv/freq_miner.h"
#include "razivuv/load_inst.h"

namespace razivuv {

namespace {

constexpr std::size_t kCollectedReserve = 512;

// Loads `data` into the tree, the start of Run and RunParallel alike. The clock starts before
// loading: the time budget and the reported time cover both.
void Load(Engine& e, common::Input&& data, const common::RunArgs& args) {
  e.start_time = std::clock();
  ReleaseDatabase(e);
  e.N = e.L = e.M = 0;
  e.E = 0;
  if (auto* path = std::get_if<std::string>(&data)) {
    if (e.b_disp) {
      common::Err() << "[BT][binding] file=" << *path << " minsup=" << args.minsup
                << " preproc=" << args.preproc << std::endl;
    }
    if (!Load_instance(e, *path, args.minsup)) {
      throw std::runtime_error("RAZivuv: failed to load file: " + *path);
    }
  } else {
    Load_py(e, std::get<common::SequenceList>(data), args.minsup);
  }
  e.wide_children.Release();  // the tree is complete
}

}  // namespace

void ReleaseDatabase(Engine& e) {
  using common::Release;
  Release(e.Tree);
  e.depths = common::preorder::Depths();
  e.chains.Release();
  Release(e.DFS);
  Release(e.root_of);
  Release(e.ancest_map);
  e.wide_children.Release();
  Release(e.freq);
  Release(e.item_dic);
  e.item_map.clear();
  Release(e.item_map_rev);
  e.scratch = ExtensionScratch();
}

Engine& State() {
  static Engine engine;
  return engine;
}

float give_time(std::clock_t kk) { return common::GiveTime<float>(kk); }

void ClearCollected(Search& s) {
  s.collectedPatterns.Clear();
  s.collectedPatterns.Reserve(kCollectedReserve);
}

common::Collected& GetCollected(Search& s) { return s.collectedPatterns; }

void Out_patt(Search& s, const std::vector<std::int32_t>& seq, std::int32_t freq) {
  common::Report(s, seq, static_cast<std::uint64_t>(freq));
}

void ThrowBeyondLimit(const std::string& what) {
  throw std::overflow_error("RAZivuv: " + what +
                            "; use ZarizODAzazo, the engine with 64-bit indices and counts");
}

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    Freq_miner(e);
  });

  Engine* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"num_patterns", e.num_patt},
          {"time", [engine] { return static_cast<double>(give_time(std::clock() - engine->start_time)); }},
          {"N", e.N},
          {"L", e.L},
          {"theta", e.theta}};
}

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    ClearCollected(e);
    Prepare_roots(e);
    common::tree_search::DivideAndRun<float>(static_cast<Search&>(e), threads, waiter);
  });
}

}  // namespace razivuv
