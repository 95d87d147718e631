// The table of engines: the binding, the fuzz target and the benchmark's helpers all take the
// engines from here, in the module's registration order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "common/collected.h"
#include "projection/occurrence_search.h"
#include "common/parallel.h"
#include "common/run.h"
#include "largebm/utility.h"
#include "largehm/utility.h"
#include "largepp/utility.h"
#include "prefixprojection/utility.h"
#include "razivuv/utility.h"
#include "zizodiz/utility.h"

namespace engines {

// An engine state made for one call of the package's entry and dropped after it: calls from
// several threads run side by side, and nothing one call sets can reach the next.
class Session {
 public:
  virtual ~Session() = default;
  // Where the call's patterns are, also after it ended by an exception.
  virtual common::Collected& collected() = 0;
  virtual void Search(common::Input&&, const common::RunArgs&) = 0;
  virtual void SearchParallel(common::Input&&, const common::RunArgs&, std::size_t threads,
                              common::ParallelWaiter&) = 0;
};

// Every engine namespace has the same entry points, found by argument-dependent lookup.
template <class Engine>
class SessionOf final : public Session {
 public:
  common::Collected& collected() override { return GetCollected(engine_); }
  void Search(common::Input&& data, const common::RunArgs& args) override {
    Run(engine_, std::move(data), args);
  }
  void SearchParallel(common::Input&& data, const common::RunArgs& args, std::size_t threads,
                      common::ParallelWaiter& waiter) override {
    RunParallel(engine_, std::move(data), args, threads, waiter);
  }

 private:
  Engine engine_;
};

// The state behind an engine's public function, alive as long as the module.
template <class Engine>
Engine& StateOf() {
  static Engine engine;
  return engine;
}

// What sets the engines apart, as far as their callers need to know: the binding, the package
// and the tests read these instead of comparing names.
struct Traits {
  // Counters, thresholds and tree indices of 32 bits ("narrow") or 64 ("wide").
  const char* width;
  // Its search finds the top_k most frequent patterns, raising the threshold as it goes.
  bool top_k;
  // It has a search that keeps every occurrence of a pattern: gaps, spans, times and the
  // sequences behind each pattern.
  bool occurrences;
  // With preprocessing the loader renumbers the frequent items 1, 2, ... in increasing order of
  // their numbers (VozevIVIvira has no filtering pass and keeps the file's numbers).
  bool preproc_renumbers;
  // List input: empty lists are no sequences, so N and a fractional minsup count only the others.
  bool skips_empty_lists;
  // The threshold keeps minsup's fraction: an absolute minsup of 2.5 asks for a support of 3.
  bool real_theta;
  // Engines of one report order report the same patterns in the same order on the same data.
  const char* report_order;
  // What its public function prints on standard output while loading a file: "always",
  // "verbose" (only with verbose), "never".
  const char* load_lines;
  // A file that cannot be opened: "raises" (RuntimeError), "says and raises" (a message on
  // standard output first), "says with verbose and raises".
  const char* missing_file;
  // The RuntimeError's text before the path of a file that cannot be opened.
  const char* load_error;
  // Where its public function's "time" starts: "call", "mining", "mining of a file".
  const char* time_from;
  // The keys of its public function's result beyond "patterns" and "time", space-separated.
  const char* extra_keys;
  // Its search asks the call's scope before each extension, so starts_with limits its roots.
  bool root_items = true;
};

// The search that keeps every occurrence, over counters of the engine's width.
using OccurrenceSearch = void (*)(common::Input&&, const common::RunArgs&,
                                  const common::occurrence::Constraints&, const std::int64_t* times,
                                  std::size_t n_times, common::Collected&);

struct Entry {
  const char* name;
  // Runs one call on the engine's long-lived state.
  common::RunResult (*run)(common::Input&&, const common::RunArgs&);
  // The engine's collected list, where its patterns stay after a call ends by an exception.
  common::Collected& (*collected)();
  // Runs one call with its search divided over threads (reports reach only the collected list,
  // in the order of `run`'s).
  void (*run_parallel)(common::Input&&, const common::RunArgs&, std::size_t threads,
                       common::ParallelWaiter&);
  // A state of its own for one call.
  std::unique_ptr<Session> (*session)();
  Traits traits;
  // nullptr unless traits.occurrences.
  OccurrenceSearch occurrences;
};

// Every engine namespace has the same entry points, so one line per engine fills the table.
#define ZELKOR_ENGINE(NAME, NS, ...)                                                          \
  Entry {                                                                                    \
    NAME,                                                                                    \
        [](common::Input&& data, const common::RunArgs& args) {                             \
          return Run(StateOf<NS::Engine>(), std::move(data), args);                        \
        },                                                                                   \
        []() -> common::Collected& { return GetCollected(StateOf<NS::Engine>()); },        \
        [](common::Input&& data, const common::RunArgs& args, std::size_t threads,          \
           common::ParallelWaiter& waiter) {                                                 \
          RunParallel(StateOf<NS::Engine>(), std::move(data), args, threads, waiter);        \
        },                                                                                   \
        []() -> std::unique_ptr<Session> { return std::make_unique<SessionOf<NS::Engine>>(); }, \
        __VA_ARGS__                                                                          \
  }

// width, top_k, occurrences, preproc_renumbers, skips_empty_lists, real_theta, report order,
// load lines, missing file, load error, time from, extra keys; then the occurrence search.
inline const std::array<Entry, 6> kAll = {
    ZELKOR_ENGINE("PrefixProjection", prefixprojection,
                  {"narrow", true, true, true, false, false, "projection", "always",
                   "says and raises", "Failed to load file: ", "call", ""},
                  &common::occurrence::Run<common::Narrow>),
    ZELKOR_ENGINE("RAZivuv", razivuv,
                  {"narrow", false, false, true, true, false, "projection", "always",
                   "says and raises", "RAZivuv: failed to load file: ", "call", "num_patterns N L theta"},
                  nullptr),
    ZELKOR_ENGINE("ZIZodiz", zizodiz,
                  {"narrow", false, false, true, false, false, "tree", "always", "raises",
                   "Failed to load file: ", "call", ""},
                  nullptr),
    ZELKOR_ENGINE("LargePrefixProjection", largepp,
                  {"wide", true, true, true, false, true, "projection", "always", "says and raises",
                   "Failed to load file: ", "call", ""},
                  &common::occurrence::Run<common::Wide>),
    ZELKOR_ENGINE("ZarizODAzazo", largebm,
                  {"wide", false, false, true, false, false, "tree", "never", "raises",
                   "Failed to load file: ", "mining", ""},
                  nullptr),
    ZELKOR_ENGINE("VozevIVIvira", largehm,
                  {"wide", false, false, false, false, false, "tree", "verbose",
                   "says with verbose and raises", "Failed to load file: ", "mining of a file", ""},
                  nullptr),
};

#undef ZELKOR_ENGINE

// The entry named `name`, or nullptr.
inline const Entry* Find(std::string_view name) {
  for (const Entry& e : kAll) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

}  // namespace engines
