// What every run driver does alike: store a call's settings under the engine's documented names,
// end the pattern report however the call ends, and run the depth-first loop over DFS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/collected.h"
#include "common/limits.h"
#include "common/memory.h"
#include "common/phases.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"
#include "common/threshold.h"

namespace common {

// Ends a call's pattern report when the scope is left, normally or by an exception. A write to
// the output file that failed turns a call that would have succeeded into OutputFileError, so
// lost reports never pass for a complete result.
class ReportScope {
 public:
  explicit ReportScope(PatternReport& report) : report_(report) {}
  ReportScope(const ReportScope&) = delete;
  ReportScope& operator=(const ReportScope&) = delete;
  ~ReportScope() noexcept(false) {
    int error = report_.End();
    if (error != 0 && std::uncaught_exceptions() == 0) throw OutputFileError(report_.path(), error);
  }

 private:
  PatternReport& report_;
};

// Runs `release` when a call's scope is left, normally or by an exception (a bad token, Ctrl-C).
// Engines give back their database and search tables there: the patterns are in the collected
// list by then, and a process that goes on after a large call should not keep its tree or values
// until the next one.
template <class Release>
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(Release release) : release_(std::move(release)) {}
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() {
    release_();
    ReturnFreeMemory();
  }

 private:
  Release release_;
};

// Empties a container and gives its memory back (clear keeps the capacity).
template <class T>
void Release(T& container) {
  T().swap(container);
}

// Checks minsup, stores the settings of a call into the engine and starts its report, all before
// anything is loaded. Throws std::invalid_argument for a bad minsup, OutputFileError for an
// output file that cannot be appended to.
template <class Engine>
void BeginRun(Engine& e, const RunArgs& args) {
  ValidateMinsup(args.minsup);
  e.time_limit = args.time_limit;
  e.pre_pro = args.preproc;
  e.use_dic = args.use_dic;
  e.b_disp = args.verbose;
  e.b_write = !args.out_file.empty();
  e.out_file = args.out_file;
  e.report.Begin(e.b_disp, e.out_file);
  GetCollected(e).SetLimits(args.limits);
}

// Whether a frequent pattern may be extended: below the call's length limit, and leading to
// patterns of the call's scope.
template <class Engine>
bool MayExtend(Engine& e, const std::vector<std::int32_t>& seq) {
  const ResultLimits& limits = GetCollected(e).limits();
  return seq.size() < limits.max_length && limits.scope.Leads(seq.data(), seq.size());
}

// The one way a pattern leaves an engine: with its support, into the collected list and the
// report text (verbose, out_file), within the call's limits. A pattern longer than max_length,
// shorter than min_length, below the top_k's floor or outside the call's scope is dropped; the
// memory budget throws MemoryLimitError, the pattern cap SearchStopped once reached.
// `sequences`: the numbers of the supporting sequences, for a call that collects them.
template <class Engine>
void Report(Engine& e, const std::vector<std::int32_t>& seq, std::uint64_t support,
            const SequenceNumber* sequences = nullptr) {
  Collected& collected = GetCollected(e);
  const ResultLimits& limits = collected.limits();
  if (seq.size() > limits.max_length || seq.size() < limits.min_length ||
      support < collected.floor() || !limits.scope.Holds(seq.data(), seq.size())) {
    return;
  }
  collected.Add(seq, support, sequences);
  e.report.Write(seq.data(), seq.size(), support);
  if (collected.reported() >= limits.max_patterns) {
    throw SearchStopped(SearchStopped::Reason::kMaxPatterns);
  }
}

// The collected list and the report under the names every engine documents, written once: an
// engine's namespace defines GetCollected for its state (the list under the engine's own member
// name) and takes these by using-declarations. They stand apart from the drivers' namespaces,
// which call ClearCollected and Out_patt unqualified, so that an engine keeping its own version
// of one (RAZivuv's ClearCollected, LargePrefixProjection's Out_patt) has that one found.
namespace glue {

// Empties the collected list.
template <class State>
void ClearCollected(State& s) {
  GetCollected(s).Clear();
}

// Reports one frequent pattern: collects it, prints it with verbose, appends it to out_file.
template <class State, class Count>
void Out_patt(State& s, const std::vector<std::int32_t>& seq, Count freq) {
  Report(s, seq, static_cast<std::uint64_t>(freq));
}

}  // namespace glue

// Loads a call's database into `e` with the engine's loaders (found by argument-dependent
// lookup): Load_instance for the path of a file, Load_py for lists. A file that cannot be opened
// throws std::runtime_error with `load_error` before its path.
template <class Engine>
void LoadInput(Engine& e, Input&& data, double minsup, const char* load_error) {
  if (auto* path = std::get_if<std::string>(&data)) {
    if (!Load_instance(e, *path, minsup)) throw std::runtime_error(load_error + *path);
  } else {
    Load_py(e, std::move(std::get<SequenceList>(data)), minsup);
  }
  MarkPhase("load");
}

// The "time" entry of a result: seconds since the engine's start_time at the precision Real of
// its give_time, read when the binding reaches the entry.
template <class Real, class Engine>
ResultEntry TimeEntry(const Engine& e) {
  const Engine* engine = &e;
  return {"time", [engine] { return static_cast<double>(GiveTime<Real>(std::clock() - engine->start_time)); }};
}

// The result of an engine without keys of its own: "patterns", then "time".
template <class Real, class Engine>
RunResult PatternsAndTime(Engine& e) {
  return {{"patterns", &GetCollected(e)}, TimeEntry<Real>(e)};
}

// What a search that runs alone does between two steps.
struct NothingBetweenSteps {
  void operator()() const {}
};

// The search loop: extends the top pattern of DFS while it is frequent and drops it otherwise,
// until DFS is empty or the time budget (seconds at precision Real) is used up.
template <class Real, class Engine, class Extend>
void DepthFirst(Engine& e, Extend&& extend) {
  Budget<Real> budget(e.start_time, e.time_limit);
  while (!e.DFS.empty()) {
    if (budget.Exhausted()) break;
    if (e.DFS.back().freq >= e.theta && MayExtend(e, e.DFS.back().seq)) {
      extend(e);
    } else {
      e.DFS.pop_back();
    }
  }
}

}  // namespace common
