// A search cut at its time slice hands back what it has not explored: the patterns it found and
// those of runs resumed from what it handed back, cut in turn, are the whole search's, each once.
// A slice too short for any second step cuts every run right after its first step that explores,
// so the search is cut at every point it passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engines.h"
#include "front/call.h"
#include "front_fixtures.h"
#include "test_files.h"

namespace {

using namespace front_fixtures;
using Lists2 = std::vector<std::vector<std::int32_t>>;

constexpr double kAtOnce = 1e-9;  // seconds: over before the first step ends

Lists2 RandomDatabase(std::mt19937& random, std::int32_t items) {
  Lists2 db(std::uniform_int_distribution<int>(8, 24)(random));
  for (auto& s : db) {
    for (int n = std::uniform_int_distribution<int>(0, 5)(random); n > 0; --n) {
      bool open = true;
      for (std::int32_t item = 1; item <= items; ++item) {
        if (std::uniform_int_distribution<int>(0, 2)(random) != 0) continue;
        // Sparse item numbers, so that a divided search over a file renumbers them.
        s.push_back(open ? -3 * item : 3 * item);
        open = false;
      }
    }
  }
  return db;
}

struct Case {
  std::uint64_t threads, min_length, max_length;
  bool file;
};

// Adds the patterns of `outcome` to `found` (those of a reported prefix left out), and counts
// each twice found.
void Add(const front::Outcome& outcome, const front::Resume* from, Found& found, int& twice) {
  for (const auto& [pattern, support] : Patterns(outcome)) {
    if (from != nullptr && from->reported && pattern == from->prefix) continue;
    twice += found.count(pattern) ? 1 : 0;
    found[pattern] = support;
  }
}

front::Request Asked(const char* engine, const Lists2& db, const std::string& path,
                     const Case& c, double minsup) {
  front::Request r = Ask(engine, c.file ? common::Input(path) : common::Input(Lists(db)), minsup);
  r.threads = c.threads;
  r.min_length = c.min_length;
  r.max_length = c.max_length;
  return r;
}

TEST(HandBack, FoundAndResumedAreTheWholeSearchOnEveryEngine) {
  std::mt19937 random(29);
  const std::vector<Case> cases = {{1, 2, front::kNone, false}, {3, 1, front::kNone, false},
                                   {1, 1, 3, true}, {4, 2, front::kNone, true}};
  const std::string path = test_files::TempDir() + "hand_back.txt";
  for (int round = 0; round < 4; ++round) {
    const Lists2 db = RandomDatabase(random, 5 + round % 2);
    std::ofstream file(path);
    for (const auto& s : db) {
      for (std::int32_t v : s) file << v << ' ';
      file << '\n';
    }
    file.close();
    const double minsup = std::uniform_int_distribution<int>(3, 4)(random);
    for (const engines::Entry& engine : engines::kAll) {
      for (const Case& c : cases) {
        std::ostringstream where;
        where << engine.name << " round " << round << " threads " << c.threads << " min_length "
              << c.min_length << " max_length " << c.max_length << " file " << c.file;
        const Found whole = Patterns(RunChecked(Asked(engine.name, db, path, c, minsup)));
        Found found;
        int twice = 0, runs = 0;
        std::vector<front::Resume> left = {front::Resume{}};  // the first run: no prefix
        while (!left.empty() && runs <= 4 * static_cast<int>(whole.size()) + 40) {
          const front::Resume from = std::move(left.back());
          left.pop_back();
          front::Request r = Asked(engine.name, db, path, c, minsup);
          if (!from.prefix.empty()) r.prefixes = Lists2{from.prefix};
          r.time_slice = kAtOnce;
          front::Outcome outcome = RunChecked(std::move(r));
          ++runs;
          Add(outcome, from.prefix.empty() ? nullptr : &from, found, twice);
          EXPECT_EQ(outcome.stopped == nullptr, outcome.unexplored.empty()) << where.str();
          for (front::Resume& u : outcome.unexplored) left.push_back(std::move(u));
        }
        EXPECT_TRUE(left.empty()) << where.str() << ": no end after " << runs << " runs";
        EXPECT_EQ(twice, 0) << where.str();
        EXPECT_EQ(found, whole) << where.str();
        EXPECT_GT(runs, 1) << where.str();
      }
    }
  }
}

TEST(HandBack, ALongSliceHandsNothingBack) {
  const Lists2 db = {{-1, 2, -3}, {-1, 2, -3}, {-2, -3}};
  for (const engines::Entry& engine : engines::kAll) {
    front::Request r = Ask(engine.name, Lists(db), 2);
    r.time_slice = 3600;
    r.prefixes = Lists2{{-1}};
    const front::Outcome outcome = RunChecked(std::move(r));
    EXPECT_EQ(outcome.stopped, nullptr) << engine.name;
    EXPECT_TRUE(outcome.unexplored.empty()) << engine.name;
    EXPECT_EQ(Patterns(outcome), (Found{{{-1, 2}, 2}, {{-1, -3}, 2}, {{-1, 2, -3}, 2}}));
  }
}

TEST(HandBack, OnlyAPlainSearchHandsBack) {
  for (const engines::Entry& engine : engines::kAll) {
    if (!engine.traits.occurrences) continue;
    front::Request r = Ask(engine.name, Lists({{-1, -2}}), 1);
    r.time_slice = 1;
    r.with_sequences = true;
    EXPECT_THROW(front::Check(r), std::invalid_argument) << engine.name;
  }
}

}  // namespace
