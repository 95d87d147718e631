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
#include <memory>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/driver.h"
#include "common/follow_map.h"
#include "common/parallel.h"
#include "common/phases.h"
#include "projection/projection_load.h"
#include "projection/projection_search.h"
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
  ItemsetMasks masks;                  // the items of each position's itemset, and of the later ones
  IdLists ids;                         // where each item occurs, for a listed search's joins
  FollowMap follow;                    // which items follow which, for a listed search's candidates
  std::vector<P> DFS;                  // search stack; after loading the frequent roots by item
  std::vector<std::int32_t> item_dic;  // preprocessing: input item - 1 -> new item, -1 dropped
  const std::vector<std::uint64_t>* known_supports = nullptr;  // the call's RunArgs::item_supports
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
  // item bits and marks, where the id-lists' positions of an item begin, and the two
  // candidates' tallies, child slots and touched entries. Root patterns exist only for frequent
  // items.
  static constexpr std::uint64_t kBytesPerItem =
      sizeof(typename W::Count) + 8 + 4 + 8 + sizeof(std::int32_t) + 5 + 4 +
      2 * (sizeof(typename ExtensionScratch<W>::Tally) + 2 * sizeof(std::uint32_t));
};

// Empties the database and everything sized by it or by its items, giving the memory back: at
// the end of every call, and before every load.
template <class E>
void ReleaseDatabase(E& e) {
  e.items.Release();
  e.sets.Release();
  e.masks.Release();
  e.ids.Release();
  e.follow.Release();
  Release(e.DFS);
  Release(e.item_dic);
  e.known_supports = nullptr;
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
  e.known_supports = args.item_supports;
  before_load(args);

  LoadInput(e, std::move(data), args.minsup, "Failed to load file: ");
}

// Indexes the database as the search will read it (after any filtering of its items), for every
// search thread to share.
template <class E>
void IndexSuffixes(E& e) {
  if (e.DFS.empty()) return;  // nothing will be extended
  e.sets.Build(e.items, e.L);
  e.masks.Build(e.items, e.L);
}

// Indexes where each item occurs and which items follow which, for a search whose extensions
// try listed candidates only. The roots are the frequent items, by item number.
template <class E>
void IndexItems(E& e) {
  if (e.DFS.empty()) return;  // nothing will be extended
  e.ids.Build(e.items, e.L);
  std::vector<std::uint32_t> frequent;
  for (const auto& root : e.DFS) frequent.push_back(ItemOf(root.seq[0]));
  e.follow.Build(e.items, e.L, frequent, LeastFrequent(e, e.N));
}

// A search engine for one thread of a divided search: the settings and counters of `database`'s
// engine, a view of its loaded values, candidate tables and a collected list of its own.
template <class E>
std::unique_ptr<E> SearchThread(const E& database, const ResultLimits& limits) {
  auto search = std::make_unique<E>();
  search->items = FlatSequences::SharedView(database.items);
  search->sets = SuffixSets::SharedView(database.sets);
  search->masks = ItemsetMasks::SharedView(database.masks);
  search->ids = IdLists::SharedView(database.ids);
  search->follow = FollowMap::SharedView(database.follow);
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
// reach only the collected list): one task per root, in the order a single search takes them,
// each thread searching its tasks on its own engine over the one loaded database and handing
// work on to a thread left without tasks. The reports end in the engine's collected list in the
// order of a single search.
template <class E>
void RunParallel(E& e, Input&& data, const RunArgs& args, std::size_t threads, ParallelWaiter& waiter,
                 void (*extend)(E&)) {
  using P = typename decltype(e.DFS)::value_type;
  ReportScope end_report(e.report);
  BeginRun(e, args);
  // The threads' engines and the database both go before the heap's free pages are given back:
  // freed on this thread, so the next call's budget sees this one's memory returned.
  std::vector<std::unique_ptr<E>> searches;
  ReleaseOnExit release([&e, &searches] {
    searches.clear();
    ReleaseDatabase(e);
  });
  StartCall(e, std::move(data), args, [](const RunArgs&) {});
  Prepare_roots(e);
  MarkPhase("index");

  const ResultLimits limits = ThreadLimits(GetCollected(e).limits(), threads);
  std::vector<Collected*> lists;
  for (std::size_t w = 0; w < threads; ++w) {
    searches.push_back(SearchThread(e, limits));
    lists.push_back(&GetCollected(*searches.back()));
  }
  std::vector<P> roots;  // the last root first, as a single search pops them; in the scope
  for (; !e.DFS.empty(); e.DFS.pop_back()) {
    if (MayExtend(e, e.DFS.back().seq)) roots.push_back(std::move(e.DFS.back()));
  }

  RunTasks(
      std::move(roots), lists,
      [&](std::size_t w, P& task, TaskShare<P>& share) {
        E& search = *searches[w];
        search.DFS.assign(1, std::move(task));
        const PrefixScope& scope = limits.scope;
        Search(search, extend, [&] {
          share.Offer(search.DFS, [&] { return TakeBottom(search.DFS); }, [&] {
            return scope.Under(search.DFS.back().seq.data(), search.DFS.back().seq.size());
          });
        });
      },
      waiter, GetCollected(e).limits().max_patterns, GetCollected(e), kPieceBytes,
      PatternOfTask{});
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

  return PatternsAndTime<double>(e);
}

}  // namespace projection
}  // namespace common
