// The prefix-projection core shared by the narrow and the wide prefix-projection engines: their
// state and the driver of one call, over the shared loader (projection_load.h) and search
// (projection_search.h).
//
// An engine `E` passed to these templates derives from EngineState (the documented state and its
// counter width `E::Width`) and adds the three things in which the engines differ:
//   e.SetTheta(minsup)        the threshold from minsup and N (cut to an integer or kept real),
//   e.Frequent(support)       whether a support reaches it,
//   E::PrintReduction(l, r)   the line the preprocessing pass prints.
// The driver also calls the engine's own ClearCollected, GetCollected and Freq_miner, found in
// the engine's namespace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/driver.h"
#include "common/parallel.h"
#include "common/projection_load.h"
#include "common/projection_search.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"
#include "common/threshold.h"

namespace common {
namespace projection {

// The state both prefix-projection engines keep, under the documented names. An engine adds its
// threshold, its collected-pattern list and its rules (see the top of this file).
template <class W, class P>
struct EngineState {
  using Width = W;

  FlatSequences items;                 // the database
  SuffixSets sets;                     // the items after each position, once the search is prepared
  std::vector<P> DFS;                  // search stack; after loading the frequent roots by item
  std::vector<std::int32_t> item_dic;  // preprocessing: input item - 1 -> new item, -1 dropped
  std::uint64_t N = 0;                 // sequences
  std::uint32_t L = 0;                 // item numbers in use
  std::uint32_t M = 0;                 // longest sequence
  std::uint64_t E = 0;                 // total items
  std::uint32_t time_limit = 36000;    // processor seconds
  std::clock_t start_time = 0;
  bool pre_pro = false, use_dic = false, b_disp = false, b_write = false;
  std::string out_file;
  PatternReport report;
  P _patt;  // the pattern being extended
  ExtensionScratch<W> scratch;

  // Memory of the tables sized by the largest item number, per item: the loader's support and
  // last-sequence counters, the root builder's places and marks, the renumbering, the index's
  // item bits and marks, and the two candidates' tallies, child slots and touched entries. Root
  // patterns exist only for frequent items.
  static constexpr std::uint64_t kBytesPerItem =
      sizeof(typename W::Count) + 8 + 4 + 8 + sizeof(std::int32_t) + 5 +
      2 * (sizeof(typename ExtensionScratch<W>::Tally) + 2 * sizeof(std::uint32_t));
};

// Empties the database and everything sized by it or by its items, giving the memory back: at
// the end of every call, and before every load.
template <class E>
void ReleaseDatabase(E& e) {
  e.items.Release();
  e.sets.Release();
  Release(e.DFS);
  Release(e.item_dic);
  e._patt = typename decltype(e.DFS)::value_type();
  e.scratch = decltype(e.scratch)();
}

// Starts a call as Run does, up to the loaded database: settings stored, state reset, `data`
// loaded with its root patterns on DFS.
template <class E, class Hook>
void StartCall(E& e, Input&& data, const RunArgs& args, Hook before_load) {
  ClearCollected(e);
  e.start_time = std::clock();
  ReleaseDatabase(e);
  e.N = e.E = 0;
  e.L = e.M = 0;
  before_load(args);

  if (auto* path = std::get_if<std::string>(&data)) {
    if (!projection::Load_instance(e, *path, args.minsup)) {
      throw std::runtime_error("Failed to load file: " + *path);
    }
  } else {
    projection::Load_py(e, std::move(std::get<SequenceList>(data)), args.minsup);
  }
}

// Indexes the database as the search will read it (after any filtering of its items), for every
// search thread to share.
template <class E>
void IndexSuffixes(E& e) {
  if (e.DFS.empty()) return;  // nothing will be extended
  e.sets.Build(e.items, e.L);
}

// A search engine for one thread of a divided search: the settings and counters of `database`'s
// engine, a view of its loaded values, candidate tables and a collected list of its own.
template <class E>
std::unique_ptr<E> SearchThread(const E& database, const ResultLimits& limits) {
  auto search = std::make_unique<E>();
  search->items = FlatSequences::SharedView(database.items);
  search->sets = SuffixSets::SharedView(database.sets);
  search->N = database.N;
  search->L = database.L;
  search->M = database.M;
  search->E = database.E;
  search->theta = database.theta;
  search->time_limit = database.time_limit;
  search->start_time = database.start_time;
  GetCollected(*search).SetLimits(limits);
  Reset_scratch(*search);
  return search;
}

// Runs one call's search on `threads` threads (the settings' report text must be off: reports
// reach only the collected list). The search is divided into tasks, one per root in the order a
// single search takes them; a root that holds a large share of all supports is extended first
// and its children become tasks (and theirs, a level down), so that one dominant item keeps
// every thread busy. Each thread
// searches its tasks on its own engine over the one loaded database; the reports end in the
// engine's collected list in the order of a single search.
// A pattern whose estimated work exceeds the total over kSplitShare times the threads is divided
// into its children's tasks, down to kSplitDepth levels below the roots.
constexpr double kSplitShare = 8;
constexpr int kSplitDepth = 2;

// The work of each root's search, estimated by the values its first extension scans: the
// suffixes after its first occurrences. A child is estimated at its parent's work per supporting
// sequence times its own support.
template <class E>
std::vector<double> SuffixVolumes(const E& e) {
  std::vector<std::uint64_t> closes;  // where each sequence's closing 0 lies
  const std::int32_t* values = e.items.values();
  for (std::size_t p = 0; p < e.items.total_values(); ++p) {
    if (values[p] == 0) closes.push_back(p);
  }
  std::vector<double> volume;
  for (const auto& root : e.DFS) {
    double v = 0;
    for (std::uint64_t pos : root.str_pnt) {
      v += static_cast<double>(*std::lower_bound(closes.begin(), closes.end(), pos) - pos);
    }
    volume.push_back(v);
  }
  return volume;
}

template <class E>
void RunParallel(E& e, Input&& data, const RunArgs& args, std::size_t threads, ParallelWaiter& waiter,
                 void (*extend)(E&)) {
  using P = typename decltype(e.DFS)::value_type;
  ReportScope end_report(e.report);
  BeginRun(e, args);
  ReleaseOnExit release([&e] { ReleaseDatabase(e); });
  StartCall(e, std::move(data), args, [](const RunArgs&) {});
  Prepare_roots(e);

  // Every thread may fill its list up to a share of the budget, and the lists are copied into
  // the engine's in order at the end: both count against it.
  ResultLimits limits = GetCollected(e).limits();
  limits.max_patterns = ResultLimits::kNone;
  limits.memory_budget = std::max<std::uint64_t>(1, limits.memory_budget / (2 * threads));
  std::vector<std::unique_ptr<E>> searches;
  std::vector<Collected*> lists;
  for (std::size_t w = 0; w < threads; ++w) {
    searches.push_back(SearchThread(e, limits));
    lists.push_back(&GetCollected(*searches.back()));
  }

  // Tasks in the order a single search pops them: the last root first. A pattern holding a large
  // share of all the work is extended here instead: its extension reports its children at once,
  // then come its children's subtrees, the last child first, each divided the same way.
  std::vector<double> volume = SuffixVolumes(e);
  double total_volume = 0;
  for (double v : volume) total_volume += v;
  std::vector<P> tasks;
  std::vector<TaskOutput> outputs;
  E& first = *searches[0];
  std::function<void(P&&, double, int)> divide = [&](P&& p, double work, int depth) {
    if (threads > 1 && depth < kSplitDepth && kSplitShare * threads * work > total_volume) {
      const double per_support = work / std::max<double>(1, static_cast<double>(p.freq));
      first.DFS.assign(1, std::move(p));
      const std::size_t begin = GetCollected(first).size();
      Step(first, extend);
      outputs.push_back({0, begin, GetCollected(first).size(), 0, {}});
      tasks.emplace_back();
      std::vector<P> children;
      for (; !first.DFS.empty(); first.DFS.pop_back()) children.push_back(std::move(first.DFS.back()));
      for (P& child : children) {
        const double child_work = per_support * static_cast<double>(child.freq);
        divide(std::move(child), child_work, depth + 1);
      }
    } else {
      tasks.push_back(std::move(p));
      outputs.emplace_back();
    }
  };
  for (std::size_t r = e.DFS.size(); r-- > 0; e.DFS.pop_back()) {
    divide(std::move(e.DFS.back()), volume[r], 0);
  }

  RunTasks(
      std::move(tasks), std::move(outputs), lists,
      [&](std::size_t w, P& task, TaskShare<P>& share) {
        E& search = *searches[w];
        search.DFS.assign(1, std::move(task));
        Search(search, extend, [&] {
          share.Offer(search.DFS, [&] {
            P bottom = std::move(search.DFS.front());
            search.DFS.erase(search.DFS.begin());
            return bottom;
          });
        });
      },
      waiter, GetCollected(e).limits().max_patterns, GetCollected(e));
}

// Runs one call: stores the settings, resets the state, runs `before_load(args)`, loads `data`,
// mines, and returns "patterns" and "time". Throws std::invalid_argument for a bad minsup or
// token, std::out_of_range for a number beyond 32 bits, std::runtime_error "Failed to load file: "
// + path after the missing-file message, OutputFileError for an output file it cannot append to.
template <class E, class Hook>
RunResult Run(E& e, Input&& data, const RunArgs& args, Hook before_load) {
  ReportScope end_report(e.report);
  BeginRun(e, args);
  ReleaseOnExit release([&e] { ReleaseDatabase(e); });
  StartCall(e, std::move(data), args, before_load);
  Freq_miner(e);
  e.report.End();

  E* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return GiveTime<double>(std::clock() - engine->start_time); }}};
}

}  // namespace projection
}  // namespace common
