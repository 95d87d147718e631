// The run driver of the four tree engines, included by their utility.cpp only, where their
// RunTraits are (see tree/tree_search.h).
#pragma once

#include <cstddef>
#include <utility>

#include "common/phases.h"
#include "common/run.h"
#include "tree/tree_search.h"

namespace common::tree_search {

template <class Engine>
RunResult Driver<Engine>::Run(Engine& e, Input&& data, const RunArgs& args) {
  using T = RunTraits<Engine>;
  RunCall(e, args, [&] {
    T::Load(e, std::move(data), args);
    Freq_miner(e);
  });
  return T::Finish(e);
}

template <class Engine>
void Driver<Engine>::RunParallel(Engine& e, Input&& data, const RunArgs& args, std::size_t threads,
                                 ParallelWaiter& waiter) {
  using T = RunTraits<Engine>;
  RunCall(e, args, [&] {
    T::Load(e, std::move(data), args);
    T::Roots(e);
    MarkPhase("index");
    DivideAndRun<typename T::Real>(static_cast<typename Engine::SearchPart&>(e), threads, waiter);
  });
}

}  // namespace common::tree_search
