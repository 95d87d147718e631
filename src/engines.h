// The table of engines: the binding, the fuzz target and the benchmark's helpers all take the
// engines from here, in the module's registration order.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "common/collected.h"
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

struct Entry {
  const char* name;
  // Runs one call on the engine's long-lived state.
  common::RunResult (*run)(common::Input&&, const common::RunArgs&);
  // The engine's collected list, where its patterns stay after a call ends by an exception.
  common::Collected& (*collected)();
  // With preprocessing the loader renumbers the frequent items 1, 2, ... in increasing order of
  // their numbers (VozevIVIvira has no filtering pass and keeps the file's numbers).
  bool preproc_renumbers;
  // Runs one call with its search divided over threads (reports reach only the collected list,
  // in the order of `run`'s); nullptr where the search runs on one thread only.
  void (*run_parallel)(common::Input&&, const common::RunArgs&, std::size_t threads,
                       common::ParallelWaiter&);
  // A state of its own for one call.
  std::unique_ptr<Session> (*session)();
};

// Every engine namespace has the same entry points, so one line per engine fills the table.
#define ZELKOR_ENGINE(NAME, NS, RENUMBERS, PARALLEL)                                          \
  Entry {                                                                                    \
    NAME,                                                                                    \
        [](common::Input&& data, const common::RunArgs& args) {                             \
          return NS::Run(NS::State(), std::move(data), args);                               \
        },                                                                                   \
        []() -> common::Collected& { return NS::GetCollected(NS::State()); }, RENUMBERS,    \
        PARALLEL,                                                                            \
        []() -> std::unique_ptr<Session> { return std::make_unique<SessionOf<NS::Engine>>(); } \
  }
#define ZELKOR_THREADS(NS)                                                                   \
  [](common::Input&& data, const common::RunArgs& args, std::size_t threads,                \
     common::ParallelWaiter& waiter) {                                                       \
    NS::RunParallel(NS::State(), std::move(data), args, threads, waiter);                   \
  }

inline const std::array<Entry, 6> kAll = {
    ZELKOR_ENGINE("PrefixProjection", prefixprojection, true, ZELKOR_THREADS(prefixprojection)),
    ZELKOR_ENGINE("RAZivuv", razivuv, true, ZELKOR_THREADS(razivuv)),
    ZELKOR_ENGINE("ZIZodiz", zizodiz, true, ZELKOR_THREADS(zizodiz)),
    ZELKOR_ENGINE("LargePrefixProjection", largepp, true, ZELKOR_THREADS(largepp)),
    ZELKOR_ENGINE("ZarizODAzazo", largebm, true, ZELKOR_THREADS(largebm)),
    ZELKOR_ENGINE("VozevIVIvira", largehm, false, ZELKOR_THREADS(largehm)),
};

#undef ZELKOR_THREADS
#undef ZELKOR_ENGINE

// The entry named `name`, or nullptr.
inline const Entry* Find(std::string_view name) {
  for (const Entry& e : kAll) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

}  // namespace engines
