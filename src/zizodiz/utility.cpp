#include "zizodiz/utility.h"

#include <iostream>

#include "common/clock.h"
#include "common/console.h"
#include "common/driver.h"
#include "common/threshold.h"
#include "tree/tree_search.h"
#include "zizodiz/freq_miner.h"
#include "zizodiz/load_inst.h"

namespace zizodiz {

Engine& State() {
  static Engine engine;
  return engine;
}

float give_time(std::clock_t kk) { return common::GiveTime<float>(kk); }

void ClearCollected(Search& s) { s.collectedPatterns.Clear(); }

common::Collected& GetCollected(Search& s) { return s.collectedPatterns; }

void Out_patt(Search& s, const std::vector<std::int32_t>& seq, std::uint64_t freq) {
  common::Report(s, seq, static_cast<std::uint64_t>(freq));
}

void ReleaseDatabase(Engine& e) {
  using common::Release;
  Release(e.item_dic);
  Release(e.Tree);
  e.depths = common::preorder::Depths();
  e.chains.Release();
  e.tail_sets.Release();
  Release(e.CTree);
  Release(e.VTree);
  Release(e.tail_items);
  Release(e.DFS);
  Release(e.VDFS);
  e.load = LoadScratch();
  e.search = SearchScratch();
}

namespace {

// Loads `data` into the tree after starting the clock: the start of Run and RunParallel alike.
void Load(Engine& e, common::Input&& data, const common::RunArgs& args) {
  ClearCollected(e);
  e.start_time = std::clock();
  if (auto* path = std::get_if<std::string>(&data)) {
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
  if (e.b_disp) common::Out() << " total patterns = " << e.collectedPatterns.size() << "\n";
  common::Out().flush();

  Engine* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return static_cast<double>(give_time(std::clock() - engine->start_time)); }}};
}

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    Prepare_roots(e);
    common::tree_search::DivideAndRun<float>(static_cast<Search&>(e), threads, waiter);
  });
}

}  // namespace zizodiz
