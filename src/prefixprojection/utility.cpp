/*
 * Binds the shared projection driver to this engine, for one call mined on the calling thread or
 * on several.
 */
#include "prefixprojection/utility.h"

#include "common/clock.h"
#include "common/driver.h"
#include "projection/projection.h"
#include "prefixprojection/freq_miner.h"

namespace prefixprojection {

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  // The empty hook adds no step between the state reset and loading.
  return common::projection::Run(e, std::move(data), args, [](const common::RunArgs&) {});
}

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  // Extend_patt is passed in because the parallel driver searches root by root itself and never
  // calls Freq_miner.
  common::projection::RunParallel(e, std::move(data), args, threads, waiter, Extend_patt);
}

}  // namespace prefixprojection
