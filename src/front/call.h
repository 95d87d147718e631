// The package's call of an engine, under the binding: a request checked whole before anything
// runs, the run on a state of its own (the threshold every engine shares, the single items, the
// search, the patterns mapped back to the file's items, condensed), and what it gives back. The
// binding only converts Python values into a Request and an Outcome into Python values; the C++
// tests call Run directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/collected.h"
#include "front/condense.h"
#include "front/database_facts.h"
#include "common/limits.h"
#include "projection/occurrence_search.h"
#include "common/parallel.h"
#include "common/run.h"
#include "engines.h"

namespace front {

constexpr std::uint64_t kNone = common::ResultLimits::kNone;

struct Request {
  const engines::Entry* engine = nullptr;
  common::Input input;
  double minsup = 0;
  bool preproc = false;
  bool verbose = false;
  double time_limit = 0;  // seconds of wall-clock time; 0: none (the binding keeps the deadline)
  // Seconds of searching after which a plain search stops between two steps and hands back what
  // it has not explored (Outcome::unexplored); 0: never. A slice always takes a step.
  double time_slice = 0;
  std::uint64_t max_patterns = kNone;
  std::uint64_t max_length = kNone;
  std::uint64_t min_length = 2;
  // What the patterns may take (0: half the memory available); past it the search stops with
  // what it found.
  std::uint64_t memory_budget = 0;
  std::uint64_t threads = 0;        // 0: every usable core
  // Only patterns beginning with one of these (a task of a divided search), when given.
  std::optional<std::vector<std::vector<std::int32_t>>> prefixes;
  // Only patterns whose first itemset holds one of these items, when given: the search takes no
  // root without one (for engines whose trait root_items says so, outside the occurrence search).
  std::optional<std::vector<std::int32_t>> root_items;
  std::optional<common::Condensed> condensed;
  common::occurrence::Constraints constraints;  // min_gap is 1 unless given
  // The time of each itemset of list input, in order (nullptr: none); owned by the caller.
  const std::int64_t* times = nullptr;
  std::size_t n_times = 0;
  bool with_sequences = false;
  std::uint64_t top_k = kNone;

  // Whether the search must keep every occurrence of a pattern.
  bool occurrences() const;
};

// The engine named `name`; std::invalid_argument naming the engines otherwise.
const engines::Entry& EngineNamed(const std::string& name);

// "all" (nullopt), "closed" or "maximal"; std::invalid_argument naming `argument` otherwise.
std::optional<common::Condensed> CondensedOutput(const std::string& output, const char* argument);

// Throws std::invalid_argument naming what does not go together: options the engine does not
// search, a condensed output of a divided search or under max_gap, min_gap beyond max_gap, times
// for a file; and a bad minsup.
void Check(const Request& request);

// What the binding lends a run: the waiter of a divided search, and the judge of errors.
class Hooks {
 public:
  virtual ~Hooks() = default;
  // The search begins: `collected` holds its patterns as they are found, until the run ends.
  virtual void Begin(const common::Collected& collected) = 0;
  virtual common::ParallelWaiter& Waiter() = 0;
  // A reason ("interrupted") to end the run with what was found, or nullptr to let `error` out.
  virtual const char* StopReason(std::exception_ptr error) = 0;
  // Whether the patterns are written out as they are found (and left out of the outcome): the
  // engine numbers the items `frequent` 1, 2, ... (nullptr: the file's own numbers); the single
  // items come first.
  virtual bool Writing(const std::vector<std::int32_t>* frequent,
                       const std::vector<std::int32_t>& single_items,
                       const common::DatabaseFacts& facts) {
    (void)frequent, (void)single_items, (void)facts;
    return false;
  }
  // After the search: writes what `collected` still holds; the patterns written in all.
  virtual std::size_t Written(common::Collected& collected) {
    (void)collected;
    return 0;
  }
};

// Hands the patterns `collected` holds to `write` as flat arrays of at most 32 Ki patterns each
// (what a writer makes of one stays small), items mapped back to `frequent`'s numbers when
// given, and forgets them.
void WriteOut(common::Collected& collected, const std::vector<std::int32_t>* frequent,
              const std::function<void(common::Collected::Arrays&&)>& write);

// Patterns of one item `items` with their supports first, then `patterns`.
common::Collected::Arrays WithSingleItems(common::Collected::Arrays patterns,
                                          const std::vector<std::int32_t>& items,
                                          const common::DatabaseFacts& facts);

// The single items `items` with their supports, as flat arrays.
common::Collected::Arrays SingleItemArrays(const std::vector<std::int32_t>& items,
                                           const common::DatabaseFacts& facts);

// Where a search cut at its time slice resumes: a run over `prefix` (in the call's item numbers,
// with the call's other limits) finds the rest of its patterns; `reported`: the prefix itself
// was reported already (its run reports it again). Found patterns, then each resumed run's,
// are the whole search's patterns, each once.
struct Resume {
  std::vector<std::int32_t> prefix;
  std::uint64_t support = 0;  // the prefix's, or the unexplored pattern's it lies below
  bool reported = false;
};

struct Outcome {
  common::Collected::Arrays patterns;  // single items first, then the search's, in report order
  std::uint64_t sequences = 0;         // N
  std::uint64_t threshold = 0;         // the least support reported (raised by top_k)
  // "max_patterns", "time_limit", "memory_budget", "interrupted"; or complete
  const char* stopped = nullptr;
  std::size_t written = 0;       // patterns written out as they were found
  std::uint64_t held_bytes = 0;  // what the patterns held at the end took, as the budget counts
  std::size_t threads = 1;
  std::vector<double> task_seconds;  // of a divided search
  std::vector<Resume> unexplored;    // a search cut at its time slice: stopped "time_slice"
  // Wall seconds of the call's steps, in order (see common::PhaseClock).
  std::vector<std::pair<std::string, double>> phase_seconds;
};

// The most threads a divided search uses: twice the usable cores, at least 16. More would only
// wait for the cores (the search is bound by them) while each takes a stack and a share of the
// memory budget.
std::size_t UsefulThreads(std::uint64_t asked);

// Runs a checked request. Throws what the engines throw (std::invalid_argument for a bad token,
// MemoryLimitError, OutputFileError ...) unless hooks.StopReason names a reason to stop.
Outcome Run(Request&& request, Hooks& hooks);

// The order a table shows patterns in: support, highest first, then the items in engine numbers
// (an itemset's opening value before a continuing one of the same item), a pattern before its
// extensions. std::invalid_argument for ends that are not increasing offsets into values.
// Sorted on `threads` threads (0: one per usable core), with the same order on any number.
std::vector<std::uint32_t> TableOrder(const std::int32_t* values, std::size_t n_values,
                                      const std::uint64_t* ends, const std::uint64_t* supports,
                                      std::size_t n, std::size_t threads = 0);

// A table's patterns in TableOrder: their values, ends, supports, lengths and each one's index.
struct SortedTable {
  common::MappedArray<std::int32_t> values;
  common::MappedArray<std::uint64_t> ends, supports, lengths, indices;
};
SortedTable TableSorted(const std::int32_t* values, std::size_t n_values,
                        const std::uint64_t* ends, const std::uint64_t* supports, std::size_t n,
                        std::size_t threads = 0);

// Throws std::invalid_argument unless `ends` are increasing offsets into `n_values` values.
void CheckEnds(const std::uint64_t* ends, std::size_t n, std::size_t n_values);

}  // namespace front
