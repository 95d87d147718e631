// The run driver and the report of found patterns. The clock starts after loading: the time
// budget and the reported time cover the mining only.
#include "largebm/utility.h"

#include <stdexcept>

#include "common/clock.h"
#include "common/driver.h"
#include "tree/tree_search.h"
#include "largebm/freq_miner.h"
#include "largebm/load_inst.h"

namespace largebm {

void ReleaseDatabase(Engine& e) {
  using common::Release;
  e.items.Release();
  Release(e.item_dic);
  Release(e.Tree);
  e.depths = common::preorder::Depths();
  e.chains.Release();
  Release(e.DFS);
  Release(e.root_of);
  Release(e.ancest_map);
  e.wide_children.Release();
  Release(e.root_list);
  e._patt = Pattern();
  e.scratch = ExtensionScratch();
}

Engine& State() {
  static Engine engine;
  return engine;
}

double give_time(std::clock_t ticks) { return common::GiveTime<double>(ticks); }

void ClearCollected(Search& s) { s.collected.Clear(); }

common::Collected& GetCollected(Search& s) { return s.collected; }

void Out_patt(Search& s, const std::vector<std::int32_t>& seq, Count freq) {
  common::Report(s, seq, static_cast<std::uint64_t>(freq));
}

namespace {

// Loads `data` into the tree and starts the clock: the start of Run and RunParallel alike.
void Load(Engine& e, common::Input&& data, const common::RunArgs& args) {
  ClearCollected(e);
  if (auto* path = std::get_if<std::string>(&data)) {
    if (!Load_instance(e, *path, args.minsup)) {
      throw std::runtime_error("Failed to load file: " + *path);
    }
  } else {
    Load_py(e, std::move(std::get<common::SequenceList>(data)), args.minsup);
  }
  e.wide_children.Release();  // the tree is complete
  e.start_time = std::clock();
}

}  // namespace

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    Prepare_roots(e);
    common::tree_search::DivideAndRun<double>(static_cast<Search&>(e), threads, waiter);
  });
}

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  common::tree_search::RunCall(e, args, [&] {
    Load(e, std::move(data), args);
    Freq_miner(e);
  });

  Engine* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return give_time(std::clock() - engine->start_time); }}};
}

}  // namespace largebm
