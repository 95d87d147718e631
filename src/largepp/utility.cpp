/*
 * Hands the engine, data and settings to the shared projection driver, adding an argument echo for
 * Run and Extend_patt as the search step for RunParallel.
 */
#include "largepp/utility.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "common/clock.h"
#include "common/console.h"
#include "common/driver.h"
#include "projection/projection.h"
#include "largepp/freq_miner.h"

namespace largepp {

void EchoArguments(const common::RunArgs& args) {
  std::ostringstream line;
  // verbose is a literal 1 because Run's callback gets here only when a.verbose is set.
  line << " minsup=" << args.minsup << " preproc=" << args.preproc << " verbose=" << 1
       << " out_file=" << (args.out_file.empty() ? "(none)" : args.out_file)
       << " use_dic=" << args.use_dic << "\n";
  common::Err() << line.str();
}

common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args) {
  return common::projection::Run(e, std::move(data), args, [](const common::RunArgs& a) {
    if (a.verbose) EchoArguments(a);
  });
}

void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter) {
  // Unlike Run, this passes no echo callback, so EchoArguments is not handed to the driver here.
  common::projection::RunParallel(e, std::move(data), args, threads, waiter, Extend_patt);
}

}  // namespace largepp
