// What the tests of the package's call share: hooks that lend nothing, list input from literals,
// the patterns of an outcome as a map, a request and its checked run.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "engines.h"
#include "front/call.h"

namespace front_fixtures {

class NoHooks : public front::Hooks {
 public:
  void Begin(const common::Collected&) override {}
  common::ParallelWaiter& Waiter() override { return waiter_; }
  const char* StopReason(std::exception_ptr) override { return nullptr; }

 private:
  common::ParallelWaiter waiter_;
};

inline common::SequenceList Lists(const std::vector<std::vector<std::int32_t>>& db) {
  common::SequenceList out;
  for (const auto& s : db) {
    out.Open();
    for (std::int32_t v : s) out.Append(v);
  }
  return out;
}

using Found = std::map<std::vector<std::int32_t>, std::uint64_t>;

inline Found Patterns(const front::Outcome& outcome) {
  Found found;
  const common::Collected::Arrays& a = outcome.patterns;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < a.ends.size(); ++i) {
    found[std::vector<std::int32_t>(a.values.data() + begin, a.values.data() + a.ends[i])] =
        a.supports[i];
    begin = a.ends[i];
  }
  return found;
}

inline front::Request Ask(const char* engine, common::Input input, double minsup) {
  front::Request r;
  r.engine = &front::EngineNamed(engine);
  r.input = std::move(input);
  r.minsup = minsup;
  return r;
}

inline front::Outcome RunChecked(front::Request r) {
  front::Check(r);
  NoHooks hooks;
  return front::Run(std::move(r), hooks);
}

}  // namespace front_fixtures
