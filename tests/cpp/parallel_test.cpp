// A search divided over threads: the same patterns, supports and order as one search, whatever
// the number of threads, and every thread stops when told. Built under ThreadSanitizer by
// `make tsan`, where these tests are the ones that run threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/limits.h"
#include "common/parallel.h"
#include "engines.h"

namespace {

struct Result {
  std::vector<std::vector<std::int32_t>> patterns;
  std::vector<std::uint64_t> supports;
  bool operator==(const Result& o) const { return patterns == o.patterns && supports == o.supports; }
};

Result Take(common::Collected& c) {
  Result r;
  for (std::size_t i = 0; i < c.size(); ++i) {
    r.patterns.push_back(c.Pattern(i));
    r.supports.push_back(c.support(i));
  }
  c.Clear();
  return r;
}

// Sequences of `length` itemsets of one or two items, each itemset in increasing item order.
common::SequenceList RandomDatabase(std::uint32_t seed, int sequences, int length, int items) {
  std::mt19937 rng(seed);
  common::SequenceList db;
  for (int s = 0; s < sequences; ++s) {
    db.Open();
    for (int k = 0; k < length; ++k) {
      const auto a = static_cast<std::int32_t>(rng() % items + 1);
      const auto b = static_cast<std::int32_t>(rng() % items + 1);
      db.Append(-std::min(a, b));
      if (a != b && rng() % 3 == 0) db.Append(std::max(a, b));
    }
  }
  return db;
}

// Itemsets of a signed sequence: a negative value (or the first) opens one.
std::vector<std::vector<std::int32_t>> Itemsets(const std::int32_t* v, std::size_t n) {
  std::vector<std::vector<std::int32_t>> sets;
  for (std::size_t i = 0; i < n; ++i) {
    if (i == 0 || v[i] < 0) sets.emplace_back();
    sets.back().push_back(v[i] < 0 ? -v[i] : v[i]);
  }
  return sets;
}

// The support of `pattern` counted directly: its itemsets within strictly later data itemsets,
// each in the same order.
std::uint64_t Support(const common::SequenceList& db, const std::vector<std::int32_t>& pattern) {
  const auto want = Itemsets(pattern.data(), pattern.size());
  std::uint64_t support = 0;
  for (std::size_t s = 0; s < db.size(); ++s) {
    const auto have = Itemsets(db[s].values, db[s].length);
    std::size_t k = 0;
    for (const auto& set : have) {
      if (k < want.size() && std::includes(set.begin(), set.end(), want[k].begin(), want[k].end())) ++k;
    }
    support += k == want.size() ? 1 : 0;
  }
  return support;
}

common::RunArgs Args(double minsup) {
  common::RunArgs args;
  args.minsup = minsup;
  args.limits.as_python_lists = false;
  return args;
}

// Calls Poll a fixed number of times, then throws, as Ctrl-C would.
class StoppingWaiter : public common::ParallelWaiter {
 public:
  explicit StoppingWaiter(int polls) : polls_(polls) {}
  void Poll(std::uint64_t) override {
    if (--polls_ < 0) throw std::runtime_error("stop");
  }

 private:
  int polls_;
};

// A search over a made-up tree, as the engines search: extending a node reports its children
// at once and pushes them, the last child on top. Node n has `fanout` children below depth 4.
struct Node {
  std::int32_t id = 0, depth = 0;
};

template <class BetweenSteps>
void SearchTree(std::vector<Node>& stack, common::Collected& list, std::int32_t fanout,
                BetweenSteps&& between) {
  while (!stack.empty()) {
    between();
    const Node node = stack.back();
    stack.pop_back();
    if (node.depth == 4) continue;
    for (std::int32_t c = 0; c < fanout; ++c) {
      const Node child{node.id * fanout + c + 1, node.depth + 1};
      list.Add(&child.id, 1, static_cast<std::uint64_t>(child.depth));
      stack.push_back(child);
    }
  }
}

TEST(ParallelSearch, WorkHandedOnToIdleThreadsKeepsTheOrderOfOneSearch) {
  common::Collected one;
  std::vector<Node> stack{Node{}};
  SearchTree(stack, one, 7, [] {});
  const Result expected = Take(one);
  ASSERT_EQ(expected.patterns.size(), 7u + 49u + 343u + 2401u);

  // One task, the root: every other thread starts idle, so the root's search must hand work on.
  // Lists parked after every report move into the result piece by piece, as large ones do.
  for (std::size_t piece_bytes : {common::kPieceBytes, std::size_t{1}})
  for (std::size_t threads : {2u, 4u, 8u}) {
    std::vector<common::Collected> lists(threads);
    std::vector<common::Collected*> list_of;
    for (auto& list : lists) list_of.push_back(&list);
    common::ParallelWaiter waiter;
    common::Collected out;
    std::vector<std::vector<Node>> stacks(threads);
    common::RunTasks(
        std::vector<Node>{Node{}}, list_of,
        [&](std::size_t w, Node& task, common::TaskShare<Node>& share) {
          std::vector<Node>& s = stacks[w];
          s.assign(1, task);
          SearchTree(s, *list_of[w], 7, [&] {
            share.Offer(s, [&] {
              const Node bottom = s.front();
              s.erase(s.begin());
              return bottom;
            });
            std::this_thread::sleep_for(std::chrono::microseconds(20));  // room to hand on
          });
        },
        waiter, common::ResultLimits::kNone, out, piece_bytes);
    EXPECT_GT(waiter.task_seconds.size(), 1u) << threads << " threads";
    EXPECT_EQ(Take(out), expected) << threads << " threads, pieces of " << piece_bytes;
  }
}

TEST(ParallelSearch, SameReportsAsOneSearchOnEveryThreadCount) {
  for (const engines::Entry& engine : engines::kAll) {
    if (engine.run_parallel == nullptr) continue;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      const common::RunArgs args = Args(seed == 3 ? 3 : 0.2);
      const common::SequenceList db = RandomDatabase(seed, 300, 8, seed == 1 ? 3 : 12);
      engine.run(RandomDatabase(seed, 300, 8, seed == 1 ? 3 : 12), args);
      const Result one = Take(engine.collected());
      ASSERT_FALSE(one.patterns.empty());
      for (std::size_t i = 0; i < one.patterns.size(); ++i) {
        ASSERT_EQ(Support(db, one.patterns[i]), one.supports[i]) << engine.name << " seed " << seed;
      }
      for (std::size_t threads : {1u, 2u, 3u, 16u}) {
        common::ParallelWaiter waiter;
        engine.run_parallel(RandomDatabase(seed, 300, 8, seed == 1 ? 3 : 12), args, threads, waiter);
        EXPECT_EQ(Take(engine.collected()), one) << engine.name << " seed " << seed << " threads " << threads;
      }
    }
  }
}

TEST(ParallelSearch, AWaiterFailureStopsEveryThreadAndKeepsTrueReports) {
  for (const engines::Entry& engine : engines::kAll) {
    if (engine.run_parallel == nullptr) continue;
    // Far more patterns than two polls leave time for.
    StoppingWaiter waiter(2);
    EXPECT_THROW(engine.run_parallel(RandomDatabase(7, 2000, 30, 4), Args(0.05), 2, waiter),
                 std::runtime_error);
    const Result part = Take(engine.collected());
    EXPECT_FALSE(part.patterns.empty()) << engine.name;
    const common::SequenceList db = RandomDatabase(7, 2000, 30, 4);
    for (std::size_t i = 0; i < part.patterns.size(); i += 1 + part.patterns.size() / 20) {
      EXPECT_EQ(Support(db, part.patterns[i]), part.supports[i]) << engine.name;
    }
  }
}

}  // namespace
