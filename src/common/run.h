// What a call hands to an engine's run driver and what the driver gives back: the binding
// converts Python values into these and the result entries into a dictionary, in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/collected.h"
#include "common/limits.h"
#include "common/sequences.h"

namespace common {

struct RunArgs {
  double minsup = 0.01;
  std::uint32_t time_limit = 36000;
  bool preproc = false;
  bool use_dic = false;
  bool verbose = false;
  std::string out_file;
  ResultLimits limits;
  // The supports of the file's items 1, 2, ... (each counted once per line) when the caller has
  // counted them: a loader that preprocesses then numbers the frequent items without a pass of
  // its own. Read during the load only.
  const std::vector<std::uint64_t>* item_supports = nullptr;
};

// The database of a call: the path of a sequence file, or sequences given as lists.
using Input = std::variant<std::string, SequenceList>;

// One key of the result dictionary. Elapsed time is read when the binding reaches its entry, so
// "time" covers the conversion of the patterns that come before it.
struct ResultEntry {
  std::string key;
  std::variant<Collected*, std::int64_t, std::function<double()>> value;
};
using RunResult = std::vector<ResultEntry>;

}  // namespace common
