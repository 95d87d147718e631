// The run driver and the report of found patterns. The clock starts after loading: the time
// budget and the reported time cover the mining only.
#include "largebm/utility.h"

#include <stdexcept>

#include "common/clock.h"
#include "common/driver.h"
#include "largebm/freq_miner.h"
#include "largebm/load_inst.h"

namespace largebm {

void ReleaseDatabase(Engine& e) {
  using common::Release;
  e.items.Release();
  Release(e.item_dic);
  Release(e.Tree);
  e.depths = common::preorder::Depths();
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

void ClearCollected(Engine& e) { e.collected.Clear(); }

common::Collected& GetCollected(Engine& e) { return e.collected; }

void Out_patt(Engine& e, const std::vector<std::int32_t>& seq, Count freq) {
  common::Report(e, seq, static_cast<std::uint64_t>(freq));
}

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  common::ReportScope end_report(e.report);
  common::BeginRun(e, args);
  common::ReleaseOnExit release([&e] { ReleaseDatabase(e); });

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
  Freq_miner(e);
  e.report.End();

  Engine* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return give_time(std::clock() - engine->start_time); }}};
}

}  // namespace largebm
