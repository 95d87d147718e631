// PrefixProjection: frequent sequential patterns by depth-first prefix extension over the
// sequences held in memory. This header holds the engine state, its records and the run driver.
#pragma once

#include <cstddef>
#include <cstdint>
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

namespace prefixprojection {

// A pattern with its projection: for every supporting sequence, where its last item first matched.
struct Pattern {
  std::vector<std::int32_t> seq;              // signed encoding: a negative value opens an itemset
  // per supporting sequence, where the last item first matched: a position in the flat `items`
  std::vector<std::uint64_t> str_pnt;
  common::Narrow::Count freq = 0;  // support; an infrequent root keeps no projection

  Pattern() = default;
  explicit Pattern(std::int32_t item) : seq{item} {}
};

struct Engine : common::projection::EngineState<common::Narrow, Pattern> {
  std::uint64_t theta = 0;  // absolute support threshold
  common::Collected collected_patterns;

  // Supports are whole numbers of sequences, so the threshold cuts minsup's fraction.
  void SetTheta(double minsup) { theta = common::Theta<std::uint64_t>(minsup, N); }
  // A search for the most frequent patterns raises the floor as it finds them.
  bool Frequent(std::uint64_t support) const {
    return support >= theta && support >= collected_patterns.floor();
  }
  // "Original number of items: 9 Reduced to: 4", flushed.
  static void PrintReduction(std::uint32_t original, std::uint32_t reduced);
};

// Runs one call: stores the settings, loads `data`, mines, and returns "patterns" and "time".
// Throws std::invalid_argument for a bad minsup or token, std::out_of_range for a number beyond
// 32 bits, std::runtime_error for a file that cannot be opened, common::OutputFileError.
common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args);
// Runs one call with its search on `threads` threads; the reports reach only the collected list,
// in the order of Run's.
void RunParallel(Engine& e, common::Input&& data, const common::RunArgs& args, std::size_t threads,
                 common::ParallelWaiter& waiter);

inline double give_time(std::clock_t end_time) { return common::GiveTime<double>(end_time); }
inline common::Collected& GetCollected(Engine& e) { return e.collected_patterns; }
using common::glue::ClearCollected;
using common::glue::Out_patt;

}  // namespace prefixprojection
