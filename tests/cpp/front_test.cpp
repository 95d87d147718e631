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
#include <typeinfo>
#include <utility>
#include <vector>

#include "engines.h"
#include "common/parallel.h"
#include "front/call.h"
#include "front/database_facts.h"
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

// A file's facts read in parts side by side are those of the one reader: the lines (empty ones,
// line ends of "\r\n", a last line without newline, a long line across parts) and the items'
// supports, or the same error naming the same line, whichever part holds it; with item numbers
// small enough for a table per part and larger. Files of a few megabytes, read in several parts.
TEST(DatabaseFacts, ReadSideBySideAsByOneReader) {
  struct Case {
    const char* name;
    std::uint32_t largest;  // item number
    std::size_t bad_line;   // 0: none
    const char* bad;        // the bad line's text
    const char* end;        // each line's end
    bool last_newline;
  };
  const std::vector<Case> cases = {
      {"lines", 4000, 0, "", "\n", true},
      {"sparse items", 900000, 0, "", "\n", true},
      {"carriage returns, no last newline", 4000, 0, "", "\r\n", false},
      {"a bad token late", 4000, 36001, "-4 x7", "\n", true},
      {"a bad token late, sparse items", 900000, 36001, "-4 x7", "\n", true},
      {"a bad token early", 4000, 3, "-4 -5 0", "\n", false},
      {"beyond 32 bits in the middle", 4000, 20000, "-99999999999", "\r\n", true},
  };
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (std::size_t line = 1; line <= 40000; ++line) {
      if (line == c.bad_line) {
        text += c.bad;
      } else if (line % 4999 == 0) {
        for (int k = 0; k < 20000; ++k) text += " -" + std::to_string(1 + random() % c.largest);
      } else if (random() % 9 != 0) {  // else empty
        for (std::size_t k = random() % 6; k-- > 0;) {
          text += " -" + std::to_string(1 + random() % 3000) + " " + std::to_string(3001 + random() % (c.largest - 3000));
        }
      }
      text += c.end;
    }
    if (!c.last_newline) text.resize(text.size() - std::string(c.end).size());
    const std::string path = test_files::TempDir() + "facts.txt";
    std::ofstream(path, std::ios::binary) << text;
    const auto read = [&path](std::size_t threads, std::string& error) {
      const common::StepThreads step(threads);
      try {
        return common::ReadFacts(path, true);
      } catch (const std::exception& e) {
        error = std::string(typeid(e).name()) + ": " + e.what();
        return common::DatabaseFacts{};
      }
    };
    std::string one_error, side_error;
    const common::DatabaseFacts one = read(1, one_error), side = read(6, side_error);
    EXPECT_EQ(side_error, one_error);
    EXPECT_EQ(c.bad_line == 0, one_error.empty()) << one_error;
    EXPECT_EQ(side.sequences, one.sequences);
    EXPECT_EQ(side.item_support, one.item_support);
    if (c.bad_line == 0 && c.last_newline) {
      EXPECT_EQ(one.sequences, 40000u);
    }
  }
}

// The single items go before the engine's patterns, in the engine's arrays moved up in parts
// side by side: the same arrays on any number of threads, with few single items or more than a
// part holds.
TEST(FrontCall, SingleItemsFirstOnAnyNumberOfThreads) {
  std::mt19937 random(3);
  common::Collected::Arrays patterns;
  for (std::size_t i = 0; i < 300000; ++i) {
    for (std::size_t k = 1 + random() % 3; k-- > 0;) patterns.values.push_back(-static_cast<std::int32_t>(1 + random() % 50));
    patterns.ends.push_back(patterns.values.size());
    patterns.supports.push_back(random() % 100);
  }
  common::DatabaseFacts facts;
  facts.item_support.resize(200000);
  for (std::size_t i = 0; i < facts.item_support.size(); ++i) facts.item_support[i] = 7 * i;
  const auto copy = [](const auto& from) {
    std::vector<std::uint64_t> out(from.data(), from.data() + from.size());
    return out;
  };
  for (std::size_t singles : {1, 3, 150000}) {
    SCOPED_TRACE(singles);
    std::vector<std::int32_t> items(singles);
    for (std::size_t i = 0; i < singles; ++i) items[i] = static_cast<std::int32_t>(1 + i);
    std::vector<std::uint64_t> want_values, want_ends, want_supports;
    for (std::int32_t item : items) {
      want_values.push_back(static_cast<std::uint64_t>(-item));
      want_ends.push_back(want_values.size());
      want_supports.push_back(facts.item_support[item - 1]);
    }
    for (std::size_t i = 0; i < patterns.ends.size(); ++i) {
      want_ends.push_back(patterns.ends[i] + singles);
      want_supports.push_back(patterns.supports[i]);
    }
    for (std::size_t k = 0; k < patterns.values.size(); ++k) want_values.push_back(static_cast<std::uint64_t>(patterns.values[k]));
    for (std::size_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      const common::StepThreads step(threads);
      common::Collected::Arrays arrays;
      arrays.values.append(patterns.values.data(), patterns.values.size());
      arrays.ends.append(patterns.ends.data(), patterns.ends.size());
      arrays.supports.append(patterns.supports.data(), patterns.supports.size());
      arrays = front::WithSingleItems(std::move(arrays), items, facts);
      std::vector<std::uint64_t> values;
      for (std::size_t k = 0; k < arrays.values.size(); ++k) values.push_back(static_cast<std::uint64_t>(arrays.values[k]));
      EXPECT_TRUE(values == want_values);
      EXPECT_TRUE(copy(arrays.ends) == want_ends);
      EXPECT_TRUE(copy(arrays.supports) == want_supports);
    }
  }
}

}  // namespace
