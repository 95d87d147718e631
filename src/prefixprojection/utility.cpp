#include "prefixprojection/utility.h"

#include "common/clock.h"
#include "common/driver.h"
#include "projection/projection.h"
#include "prefixprojection/freq_miner.h"

namespace prefixprojection {

Engine& State() {
  static Engine engine;
  return engine;
}

double give_time(std::clock_t end_time) { return common::GiveTime<double>(end_time); }

void ClearCollected(Engine& e) { e.collected_patterns.Clear(); }

common::Collected& GetCollected(Engine& e) { return e.collected_patterns; }

void Out_patt(Engine& e, const std::vector<std::int32_t>& seq, std::uint32_t freq) {
  common::Report(e, seq, static_cast<std::uint64_t>(freq));
}

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  return common::projection::Run(e, std::move(data), args, [](const common::RunArgs&) {});
}

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  common::projection::RunParallel(e, std::move(data), args, threads, waiter, Extend_patt);
}

}  // namespace prefixprojection
