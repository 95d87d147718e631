// The chains of a prefix tree and the items below their tops, on small trees checked against a
// direct reading of each subtree; where the sets must not be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "tree/hybrid_tree.h"
#include "tree/mdd_tree.h"
#include "tree/preorder.h"
#include "tree/tree_chains.h"
#include "tree/tree_walk.h"
#include "common/width.h"
#include "razivuv/utility.h"
#include "tree_fixtures.h"

namespace {

using Values = std::vector<std::int32_t>;

// A tree kind: its links and the shape the engines' walk policies give.
struct Plain {
  using Links = razivuv::Links;
  using Shape = common::tree_walk::PlainTree<Links>;
};
struct Hybrid {
  using Links = common::hybrid::Links<common::Narrow>;
  using Shape = common::tree_walk::HybridTree<Links, common::hybrid::NegatedItemset>;
};

// A sequence of `length` one-item itemsets from `first` on, cycling through `items` items.
Values Cycle(std::int32_t first, std::int32_t length, std::int32_t items) {
  Values v;
  for (std::int32_t i = 0; i < length; ++i) v.push_back(-(1 + (first + i) % items));
  return v;
}

struct Case {
  std::string name;
  std::vector<Values> db;
  std::uint32_t items;  // frequent items 1 .. items
  bool built;
  Values tail_at;  // hybrid tree: the path to an arc marked as holding tails
};

// Whether arc i tops a chain, read directly: it has children, the arcs after it down to its
// subtree's end form one path, all with the count of its child, none holding tails.
template <class Shape, class Tree>
bool DirectChain(const Tree& T, const std::vector<std::uint32_t>& depth, std::size_t i,
                 std::set<std::uint32_t>& below) {
  below.clear();
  if (depth[i + 1] <= depth[i]) return false;
  if constexpr (Shape::kTails) {
    if (Shape::HasTail(T[i])) return false;
  }
  for (std::size_t j = i + 1; depth[j] > depth[i]; ++j) {
    if (depth[j] != depth[i] + (j - i) || T[j].freq != T[i + 1].freq) return false;
    if constexpr (Shape::kTails) {
      if (Shape::HasTail(T[j])) return false;
    }
    below.insert(common::mdd::Magnitude(T[j].item));
  }
  return true;
}

template <class Kind>
void Check(const Case& c) {
  using Shape = typename Kind::Shape;
  SCOPED_TRACE(c.name);
  HandBuiltTree<typename Kind::Links> t;
  t.tree.emplace_back();
  t.tree[0].itmset = 1;  // ZIZodiz's root
  for (const Values& s : c.db) t.Insert(s);
  if (!c.tail_at.empty()) {
    // The arc at the end of the path, found by its items.
    typename Kind::Links::Index a = 0;
    for (std::int32_t v : c.tail_at) {
      a = t.tree[a].chld;
      while (t.tree[a].item != v) a = t.tree[a].sibl;
    }
    ASSERT_EQ(t.tree[a].chld, Shape::kNone) << "tails hang from a leaf";
    t.tree[a].chld = 1;
    t.tree[a].itmset = -t.tree[a].itmset;
  }
  const auto depths = common::preorder::LayOut<Shape>(t.tree, [](const auto&) {});
  std::vector<std::uint32_t> frequent;
  for (std::uint32_t k = 1; k <= c.items; ++k) frequent.push_back(k);
  common::tree_chains::ChainSets sets;
  sets.Build<Shape>(t.tree, depths, frequent);
  ASSERT_EQ(sets.built(), c.built);
  if (!c.built) return;
  std::vector<std::uint32_t> depth(depths.depth.begin(), depths.depth.end());
  std::size_t tops = 0;
  for (std::size_t i = 1; i < t.tree.size(); ++i) {
    std::set<std::uint32_t> below;
    const bool chain = DirectChain<Shape>(t.tree, depth, i, below);
    ASSERT_EQ(sets.IsChain(i), chain) << "arc " << i;
    if (!chain) continue;
    ++tops;
    EXPECT_EQ(sets.IsSingle(i), t.tree[i + 1].freq == 1) << "arc " << i;
    std::set<std::uint32_t> got;
    for (std::uint32_t b = 0; b < sets.bits(); ++b) {
      if ((sets.Below(i)[b / 64] >> (b % 64)) & 1) got.insert(sets.ItemOf(b));
    }
    std::set<std::uint32_t> want;
    for (std::uint32_t k : below) {
      if (k <= c.items) want.insert(k);
    }
    EXPECT_EQ(got, want) << "arc " << i;
  }
  EXPECT_GT(tops, 0u);
}

TEST(ChainSetsTest, ChainTopsAndTheItemsBelowThem) {
  const Values a = Cycle(0, 30, 9), b = Cycle(3, 30, 9), d = Cycle(5, 24, 9);
  Values a_cut(a.begin(), a.begin() + 12), a_grown = a, a_turn = a;
  a_grown.push_back(-7);
  a_turn.back() = -8;  // branches at its last arc
  Values wide;         // 70 items: two words per set
  for (std::int32_t k = 1; k <= 70; ++k) wide.push_back(-k);
  const std::vector<Case> cases = {
      {"private paths", {a, b, d}, 9, true, {}},
      {"a path of two sequences", {a, a, b}, 9, true, {}},
      {"a sequence ending inside another's path", {a, a_cut, b}, 9, true, {}},
      {"a longer sequence continuing a path", {a, a_grown, d}, 9, true, {}},
      {"a branch at the last arc", {a, a_turn, b}, 9, true, {}},
      {"infrequent items left out of the sets", {a, b, d}, 4, true, {}},
      {"two words of items", {wide, a, b}, 70, true, {}},
      {"an itemset of two items", {a, b, {-1, 2}}, 9, false, {}},
      {"short paths", {{-1, -2}, {-2, -3}, {-3, -1}}, 3, false, {}},
      {"more items than the sets hold", {a, b}, 300, false, {}},
  };
  for (const Case& c : cases) Check<Plain>(c);
}

TEST(ChainSetsTest, ArcsHoldingTailsEndChains) {
  const Values a = Cycle(0, 30, 9), b = Cycle(4, 30, 9);
  // Tails hang where the tree part of a path ends: no arc above them tops a chain.
  Check<Hybrid>({"a tail ending a private path", {a, b}, 9, true, b});
  Check<Hybrid>({"a tail ending a path of two sequences", {a, b, b}, 9, true, b});
}

// The candidates of a chain count as ChainCount hands them on: a handle per item (its number),
// supports summed, and the projection points it adds, in order.
struct ChainRecorder {
  std::map<std::uint32_t, std::int64_t> support;
  std::vector<std::pair<std::uint32_t, std::int32_t>> points;
  std::int64_t theta;
  std::uint32_t NewItemset(std::uint32_t k) const { return k; }
  void AddSupport(std::uint32_t k, std::int64_t n) { support[k] += n; }
  bool Frequent(std::uint32_t k) const { return support.count(k) != 0 && support.at(k) >= theta; }
  void AddPoint(std::uint32_t k, std::int32_t c, bool has_below) {
    points.emplace_back(k, c);
    below.push_back(has_below);
  }
  std::vector<bool> below;
};

TEST(ChainCountTest, ChainPointsHandOnTheFirstArcOfEveryFrequentItem) {
  using Shape = Plain::Shape;
  std::mt19937 rng(5);
  int counted = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Long sequences over few items, some sharing a start, so that most of the tree is chains.
    HandBuiltTree<Plain::Links> t;
    t.tree.emplace_back();
    const std::int32_t items = 1 + static_cast<std::int32_t>(rng() % 9);
    Values start;
    for (int i = 0; i < 3; ++i) start.push_back(-(1 + static_cast<std::int32_t>(rng() % items)));
    for (std::size_t n = 2 + rng() % 6; n-- > 0;) {
      Values s = rng() % 2 == 0 ? start : Values{};
      for (std::size_t i = 10 + rng() % 30; i-- > 0;) s.push_back(-(1 + static_cast<std::int32_t>(rng() % items)));
      t.Insert(s);
      if (rng() % 3 == 0) t.Insert(s);  // a chain of two sequences
    }
    const auto depths = common::preorder::LayOut<Shape>(t.tree, [](const auto&) {});
    std::vector<std::uint32_t> frequent;
    for (std::uint32_t k = 1; k <= static_cast<std::uint32_t>(items); ++k) frequent.push_back(k);
    common::tree_chains::ChainSets sets;
    sets.Build<Shape>(t.tree, depths, frequent);
    if (!sets.built()) continue;
    ++counted;
    const auto& T = t.tree;
    const auto& depth = depths.depth;
    ChainRecorder r{{}, {}, static_cast<std::int64_t>(1 + rng() % 4)};
    common::tree_chains::ChainScratch<std::int32_t, std::int64_t> scratch;
    common::tree_chains::ChainCount<decltype(t.tree), std::int32_t, std::int64_t> count(sets, T, scratch);
    std::vector<std::int32_t> taken;
    for (std::int32_t p = 1; p < static_cast<std::int32_t>(T.size()); ++p) {
      if (count.Take(p)) taken.push_back(p);
    }
    count.Finish(r);
    // Read directly: each chain adds its sequences to every item below its top once, and hands
    // on the first arc of each frequent one.
    std::map<std::uint32_t, std::int64_t> support;
    for (const std::int32_t p : taken) {
      std::set<std::uint32_t> below;
      for (std::int32_t c = p + 1; depth[c] > depth[p]; ++c) below.insert(common::mdd::Magnitude(T[c].item));
      for (const std::uint32_t k : below) support[k] += T[p + 1].freq;
    }
    std::vector<std::pair<std::uint32_t, std::int32_t>> points;
    std::vector<bool> has_below;
    for (const std::int32_t p : taken) {
      std::set<std::uint32_t> met;
      for (std::int32_t c = p + 1; depth[c] > depth[p]; ++c) {
        const std::uint32_t k = common::mdd::Magnitude(T[c].item);
        if (support[k] >= r.theta && met.insert(k).second) {
          points.emplace_back(k, c);
          has_below.push_back(T[c].chld != Plain::Links::kNone);
        }
      }
    }
    EXPECT_EQ(r.support, support);
    EXPECT_EQ(r.points, points);
    EXPECT_EQ(r.below, has_below);
  }
  EXPECT_GT(counted, 150);
}

}  // namespace
