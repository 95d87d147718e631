// The depth-first search of the four tree engines, and the same search divided over threads. A
// search (its stack, candidate tables and collected patterns) reads a loaded database that no
// search writes, so any number of them can run over one database at once.
//
// A search type S has `db` (its database), DFS, time_limit and start_time, and the engine's
// namespace gives, for it:
//   Step(s)            extends the top pattern of DFS when it is frequent and may be extended,
//                      reporting its frequent extensions and pushing them; else drops it;
//   Prepare_search(s)  sizes the search's tables for its database;
//   GetCollected(s)    its collected list.
// A hybrid tree's search also has VDFS, its patterns' occurrences inside tails.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/driver.h"
#include "common/run.h"
#include "common/collected.h"
#include "common/limits.h"
#include "common/parallel.h"

namespace common::tree_search {

// The engine of the module's function: a database with the search that runs over it, and the
// settings of a call. An engine adds the tables of its loading.
template <class Database, class Search>
struct EngineOf : Database, Search {
  using SearchPart = Search;  // what each thread of a divided search has of its own

  EngineOf() { this->db = this; }
  EngineOf(const EngineOf&) = delete;
  EngineOf& operator=(const EngineOf&) = delete;

  bool pre_pro = false, use_dic = false, b_disp = false, b_write = false;
  std::string out_file;
};

// Gives back what every tree database holds: the arcs, their preorder depths and their chains.
template <class Database>
void ReleaseTree(Database& db) {
  Release(db.Tree);
  db.depths = decltype(db.depths)();
  db.chains.Release();
  db.follow.Release();
  db.item_arcs.Release();
}

// Runs one call on engine `e`: stores the settings, then `load_and_mine()`; ends the report and
// gives the database back (the engine's ReleaseDatabase) however the call ends.
template <class Engine, class LoadAndMine>
void RunCall(Engine& e, const RunArgs& args, LoadAndMine&& load_and_mine) {
  ReportScope end_report(e.report);
  BeginRun(e, args);
  ReleaseOnExit release([&e] { ReleaseDatabase(e); });
  load_and_mine();
  e.report.End();
}

// What sets a tree engine's run apart, specialized in the engine's utility.cpp, most of it from
// UsualRun below:
//   Real                the precision of its give_time (the time budget and "time");
//   Load(e, data, a)    loads the database, starting the clock where the engine does;
//   Roots(e)            puts the loaded roots on DFS, ready for a divided search;
//   Finish(e)           what its public function prints after a call, and the result.
template <class Engine>
struct RunTraits;

// Where the clock of a call starts: before loading, so that the time budget and "time" cover
// it, or once the database is loaded, so that they cover the mining only.
enum class ClockFrom { kLoading, kMining };

// The run most tree engines have: the collected list emptied before loading, a missing file
// refused with "Failed to load file: " and its path, the roots made ready by Prepare_roots,
// "patterns" and "time" as the result; give_time at precision Precision.
template <class Precision, ClockFrom kClock = ClockFrom::kLoading>
struct UsualRun {
  using Real = Precision;
  template <class Engine>
  static void Load(Engine& e, Input&& data, const RunArgs& args) {
    ClearCollected(e);
    if (kClock == ClockFrom::kLoading) e.start_time = std::clock();
    LoadInput(e, std::move(data), args.minsup, "Failed to load file: ");
    if (kClock == ClockFrom::kMining) e.start_time = std::clock();
  }
  template <class Engine>
  static void Roots(Engine& e) {
    Prepare_roots(e);
  }
  template <class Engine>
  static RunResult Finish(Engine& e) {
    return PatternsAndTime<Real>(e);
  }
};

// The run driver of the four tree engines, defined in tree/tree_driver.h and instantiated in each
// engine's utility.cpp with its RunTraits.
template <class Engine>
struct Driver {
  static RunResult Run(Engine& e, Input&& data, const RunArgs& args);
  static void RunParallel(Engine& e, Input&& data, const RunArgs& args, std::size_t threads,
                          ParallelWaiter& waiter);
};

// Runs one call: stores the settings, loads `data` (a path or lists), mines, gives the database
// back and returns the result entries. Throws std::invalid_argument for a bad minsup or token,
// std::out_of_range for a number beyond the engine's width, std::runtime_error for a file that
// cannot be opened, OutputFileError.
template <class Engine>
RunResult Run(Engine& e, Input&& data, const RunArgs& args) {
  return Driver<Engine>::Run(e, std::move(data), args);
}

// Runs one call as Run does with its search divided over `threads` threads (DivideAndRun); the
// patterns reach only the collected list.
template <class Engine>
void RunParallel(Engine& e, Input&& data, const RunArgs& args, std::size_t threads,
                 ParallelWaiter& waiter) {
  Driver<Engine>::RunParallel(e, std::move(data), args, threads, waiter);
}

// Runs Step until DFS is empty or the time budget (seconds at precision Real) is used up;
// `between()` runs before each step (a divided search hands work on there).
template <class Real, class S, class BetweenSteps = NothingBetweenSteps>
void SearchAll(S& s, BetweenSteps&& between = {}) {
  Budget<Real> budget(s.start_time, s.time_limit);
  while (!s.DFS.empty() && !budget.Exhausted()) {
    between();
    Step(s);
  }
}

// A pattern of a hybrid tree's search with its occurrences inside tails (a VDFS entry names its
// pattern by its place on DFS, `ass_patt`): a task of a divided search on such a tree. On a
// plain tree a task is the pattern alone.
template <class Pattern, class Tails>
struct HybridTask {
  Pattern pattern;
  Tails tails;
};

template <class S, class = void>
struct HasTails : std::false_type {};
template <class S>
struct HasTails<S, std::void_t<decltype(std::declval<S&>().VDFS)>> : std::true_type {};

// The top of DFS, with its tail occurrences where the tree has tails, taken off the stacks.
template <class S>
auto TakeTask(S& s) {
  if constexpr (HasTails<S>::value) {
    HybridTask<typename decltype(s.DFS)::value_type, typename decltype(s.VDFS)::value_type> task;
    task.pattern = std::move(s.DFS.back());
    s.DFS.pop_back();
    using Place = decltype(task.tails.ass_patt);
    if (!s.VDFS.empty() && s.VDFS.back().ass_patt == static_cast<Place>(s.DFS.size())) {
      task.tails = std::move(s.VDFS.back());
      s.VDFS.pop_back();
    }
    return task;
  } else {
    auto pattern = std::move(s.DFS.back());
    s.DFS.pop_back();
    return pattern;
  }
}

// The bottom of DFS, the pattern a single search takes last, with its tail occurrences where the
// tree has tails, taken off the stacks (the tail lists left name their patterns' new places).
template <class S>
auto TakeBottomTask(S& s) {
  if constexpr (HasTails<S>::value) {
    HybridTask<typename decltype(s.DFS)::value_type, typename decltype(s.VDFS)::value_type> task;
    task.pattern = TakeBottom(s.DFS);
    if (!s.VDFS.empty() && s.VDFS.front().ass_patt == 0) task.tails = TakeBottom(s.VDFS);
    for (auto& tails : s.VDFS) --tails.ass_patt;
    return task;
  } else {
    return TakeBottom(s.DFS);
  }
}

// Makes a task the whole of the stacks.
template <class S, class Task>
void GiveTask(S& s, Task&& task) {
  if constexpr (HasTails<S>::value) {
    s.DFS.assign(1, std::move(task.pattern));
    s.VDFS.clear();
    if (!task.tails.seq_ID.empty()) {
      task.tails.ass_patt = 0;
      s.VDFS.push_back(std::move(task.tails));
    }
  } else {
    s.DFS.assign(1, std::move(task));
  }
}

// Runs the search of `e` (its database loaded, its roots on DFS, prepared) on `threads` threads:
// one task per root, in the order a single search takes them, each thread searching its tasks on
// its own search over e's database and handing work on to a thread left without tasks. The
// reports end in e's collected list in the order of a single search; e's report text must be off
// (reports reach only the lists).
template <class Real, class S>
void DivideAndRun(S& e, std::size_t threads, ParallelWaiter& waiter) {
  using Task = decltype(TakeTask(e));
  const ResultLimits limits = ThreadLimits(GetCollected(e).limits(), threads);
  std::vector<std::unique_ptr<S>> searches;
  std::vector<Collected*> lists;
  for (std::size_t w = 0; w < threads; ++w) {
    auto search = std::make_unique<S>();
    search->db = e.db;
    search->time_limit = e.time_limit;
    search->start_time = e.start_time;
    GetCollected(*search).SetLimits(limits);
    Prepare_search(*search);
    lists.push_back(&GetCollected(*search));
    searches.push_back(std::move(search));
  }
  auto pattern_of = [](const Task& task) {
    if constexpr (HasTails<S>::value) return PatternOfTask{}(task.pattern);
    else return PatternOfTask{}(task);
  };
  std::vector<Task> roots;  // the last root first, as a single search pops them; in the scope
  while (!e.DFS.empty()) {
    Task root = TakeTask(e);
    if (MayExtend(e, pattern_of(root).pattern)) roots.push_back(std::move(root));
  }

  RunTasks(
      std::move(roots), lists,
      [&](std::size_t w, Task& task, TaskShare<Task>& share) {
        S& search = *searches[w];
        GiveTask(search, std::move(task));
        SearchAll<Real>(search, [&] {
          share.Offer(search.DFS, [&] { return TakeBottomTask(search); }, [&] {
            return limits.scope.Under(search.DFS.back().seq.data(), search.DFS.back().seq.size());
          });
        });
      },
      waiter, GetCollected(e).limits().max_patterns, GetCollected(e), kPieceBytes, pattern_of);
}

}  // namespace common::tree_search
