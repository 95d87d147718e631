// The package's call under the binding: a request run on every engine without Python, the
// threshold it shares, single items and top_k cut at the K-th support, patterns mapped back after
// preprocessing, the checks of what does not go together, and the order a table shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engines.h"
#include "front/call.h"
#include "front_fixtures.h"
#include "test_files.h"

namespace {

using namespace front_fixtures;

const std::vector<std::vector<std::int32_t>> kDb = {{-1, 2, -3}, {-1, 2, -3}, {-2, -3}};

TEST(FrontCall, EveryEngineFindsThePatternsAtTheSharedThreshold) {
  const Found want = {{{-2, -3}, 3}, {{-1, 2}, 2}, {{-1, -3}, 2}, {{-1, 2, -3}, 2}};
  for (const engines::Entry& engine : engines::kAll) {
    for (std::uint64_t threads : {1, 3}) {
      front::Request r = Ask(engine.name, Lists(kDb), 0.5);  // 0.5 of 3 is 2
      r.threads = threads;
      const front::Outcome outcome = RunChecked(std::move(r));
      EXPECT_EQ(Patterns(outcome), want) << engine.name << " threads " << threads;
      EXPECT_EQ(outcome.threshold, 2u);
      EXPECT_EQ(outcome.sequences, 3u);
      EXPECT_EQ(outcome.stopped, nullptr);
    }
  }
}

TEST(FrontCall, TopKCutsSingleItemsWhereNoSearchRuns) {
  for (const engines::Entry& engine : engines::kAll) {
    if (!engine.traits.top_k) continue;
    front::Request r = Ask(engine.name, Lists({{-1}, {-1}, {-1}, {-2}, {-2}, {-3}}), 1);
    r.top_k = 1;
    r.min_length = r.max_length = 1;
    const front::Outcome outcome = RunChecked(std::move(r));
    EXPECT_EQ(Patterns(outcome), (Found{{{-1}, 3}})) << engine.name;
    EXPECT_EQ(outcome.threshold, 3u);
  }
}

TEST(FrontCall, TopKOfAPreprocessedFileKeepsTheFileItems) {
  const std::string path = test_files::TempDir() + "front_top_k.txt";
  std::ofstream(path) << "-1 -5\n-2 -3\n-2 -3\n-3 -4\n-2 -3\n";
  for (const engines::Entry& engine : engines::kAll) {
    if (!engine.traits.top_k) continue;
    front::Request r = Ask(engine.name, path, 1);
    r.preproc = true;
    r.top_k = 1;
    r.min_length = 1;
    EXPECT_EQ(Patterns(RunChecked(std::move(r))), (Found{{{-3}, 4}})) << engine.name;
  }
}

TEST(FrontCall, ChecksWhatDoesNotGoTogether) {
  front::Request gaps = Ask("PrefixProjection", Lists(kDb), 1);
  gaps.constraints.min_gap = 3;
  gaps.constraints.max_gap = 2;
  EXPECT_THROW(front::Check(gaps), std::invalid_argument);
  for (const engines::Entry& engine : engines::kAll) {
    front::Request top = Ask(engine.name, Lists(kDb), 1);
    top.top_k = 2;
    if (engine.traits.top_k) {
      EXPECT_NO_THROW(front::Check(top)) << engine.name;
    } else {
      EXPECT_THROW(front::Check(top), std::invalid_argument) << engine.name;
    }
  }
  front::Request minsup = Ask("RAZivuv", Lists(kDb), 0);
  EXPECT_THROW(front::Check(minsup), std::invalid_argument);
  EXPECT_THROW(front::EngineNamed("Nope"), std::invalid_argument);
}

TEST(FrontCall, TableOrderIsSupportThenItems) {
  // (1)(2):2, (1 2):2, (1):3, (2):3
  const std::vector<std::int32_t> values = {-1, -2, -1, 2, -1, -2};
  const std::vector<std::uint64_t> ends = {2, 4, 5, 6};
  const std::vector<std::uint64_t> supports = {2, 2, 3, 3};
  EXPECT_EQ(front::TableOrder(values.data(), values.size(), ends.data(), supports.data(), 4),
            (std::vector<std::uint32_t>{2, 3, 0, 1}));
  const std::vector<std::uint64_t> bad = {2, 1};
  EXPECT_THROW(front::CheckEnds(bad.data(), 2, values.size()), std::invalid_argument);
}

TEST(FrontCall, TableOrderIsTheSameOnAnyNumberOfThreads) {
  // Enough patterns for several runs of the divided sort, with many equal supports and
  // prefixes in common, and patterns repeated (placed by their index).
  std::mt19937 random(7);
  std::vector<std::int32_t> values;
  std::vector<std::uint64_t> ends, supports;
  for (std::size_t i = 0; i < 120000; ++i) {
    const std::size_t length = 1 + random() % 4;
    for (std::size_t k = 0; k < length; ++k) {
      const auto item = static_cast<std::int32_t>(1 + random() % 5);
      values.push_back(k == 0 || random() % 3 == 0 ? -item : item);
    }
    ends.push_back(values.size());
    // Two in three of one support: a group larger than a thread's share.
    supports.push_back(random() % 3 == 0 ? 1 + random() % 30 : 5);
  }
  // The order as defined, item by item: support, then the values' codes, shorter first, then
  // the places of equal patterns.
  auto code = [](std::int32_t v) { return 2 * static_cast<std::int64_t>(std::abs(v)) - (v < 0); };
  std::vector<std::uint32_t> want(ends.size());
  for (std::uint32_t i = 0; i < want.size(); ++i) want[i] = i;
  std::sort(want.begin(), want.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (supports[a] != supports[b]) return supports[a] > supports[b];
    std::vector<std::int64_t> x, y;
    for (std::size_t k = a == 0 ? 0 : ends[a - 1]; k < ends[a]; ++k) x.push_back(code(values[k]));
    for (std::size_t k = b == 0 ? 0 : ends[b - 1]; k < ends[b]; ++k) y.push_back(code(values[k]));
    return x != y ? x < y : a < b;
  });
  // Supports beyond what a table of counts takes are sorted by merging runs instead.
  std::vector<std::uint64_t> large;
  for (std::uint64_t support : supports) large.push_back(support << 40);
  for (const std::vector<std::uint64_t>* table : {&supports, &large}) {
    for (std::size_t threads : {1, 2, 3, 7, 16}) {
      EXPECT_EQ(front::TableOrder(values.data(), values.size(), ends.data(), table->data(),
                                  ends.size(), threads),
                want)
          << threads << " threads, supports up to " << table->back();
    }
  }
}

}  // namespace
