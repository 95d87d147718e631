#include "prefixprojection/utility.h"

#include "common/clock.h"
#include "common/driver.h"
#include "prefixprojection/freq_miner.h"
#include "prefixprojection/load_inst.h"

namespace prefixprojection {

Engine& State() {
  static Engine engine;
  return engine;
}

double give_time(std::clock_t end_time) { return common::GiveTime<double>(end_time); }

void ClearCollected(Engine& e) { e.collected_patterns.Clear(); }

const common::Collected& GetCollected(const Engine& e) { return e.collected_patterns; }

void Out_patt(Engine& e, const std::vector<std::int32_t>& seq, std::uint32_t freq) {
  e.collected_patterns.Add(seq);
  e.report.Write(seq.data(), seq.size(), freq);
}

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  common::ReportScope end_report(e.report);
  common::BeginRun(e, args);

  ClearCollected(e);
  e.start_time = std::clock();
  e.items.Clear();
  e.DFS.clear();
  e.item_dic.clear();
  e.N = e.E = 0;
  e.L = e.M = 0;

  if (auto* path = std::get_if<std::string>(&data)) {
    if (!Load_instance(e, *path, args.minsup)) {
      throw std::runtime_error("Failed to load file: " + *path);
    }
  } else {
    Load_py(e, std::move(std::get<common::SequenceList>(data)), args.minsup);
  }
  Freq_miner(e);
  e.report.End();

  Engine* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return give_time(std::clock() - engine->start_time); }}};
}

}  // namespace prefixprojection
