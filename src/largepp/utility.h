// LargePrefixProjection: the prefix-projection search with 64-bit supports and sequence indexes,
// a threshold kept as a real number, and candidate lists that prune each extension. This header
// holds the engine state and the run driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/collected.h"
#include "common/driver.h"
#include "projection/projection.h"
#include "common/parallel.h"
#include "common/run.h"
#include "common/threshold.h"
#include "common/width.h"
#include "largepp/pattern.h"

namespace largepp {

struct Engine : common::projection::EngineState<common::Wide, Pattern> {
  double theta = 0.01;  // support threshold, not cut to an integer
  common::Collected collected;

  // theta keeps minsup's fraction: a minsup of 2.5 asks for a support of 3.
  void SetTheta(double minsup) { theta = common::ThetaReal(minsup, N); }
  // A search for the most frequent patterns raises the floor as it finds them.
  bool Frequent(std::uint64_t support) const {
    return static_cast<double>(support) >= theta && support >= collected.floor();
  }
  // "Original number of items: 9  Reduced to: 4" (two spaces), not flushed.
  static void PrintReduction(std::uint32_t original, std::uint32_t reduced);
};

// Runs one call: stores the settings, echoes them on standard error with verbose, loads `data`,
// mines, and returns "patterns" and "time". Throws std::invalid_argument for a bad minsup or
// token, std::out_of_range for a number beyond 32 bits, std::runtime_error "Failed to load file: "
// + path for a file that cannot be opened, common::OutputFileError.
common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args);
// Runs one call with its search on `threads` threads; the reports reach only the collected list,
// in the order of Run's.
void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter);

// The argument echo: " minsup=0.5 preproc=0 verbose=1 out_file=(none) use_dic=1" and a newline.
void EchoArguments(const common::RunArgs& args);

inline double give_time(std::clock_t end_time) { return common::GiveTime<double>(end_time); }
inline common::Collected& GetCollected(Engine& e) { return e.collected; }
using common::glue::ClearCollected;
// Reports one frequent pattern: collects it, prints it with verbose (flushed at once, so each
// report reaches the console as soon as it is found), appends it to out_file. The support is
// printed whole, whatever its width.
inline void Out_patt(Engine& e, const std::vector<std::int32_t>& seq, std::uint64_t freq) {
  common::Report(e, seq, freq);
  if (e.b_disp) std::fflush(stdout);
}

}  // namespace largepp
