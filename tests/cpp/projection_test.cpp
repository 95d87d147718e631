// The prefix-projection core as both engines run it: root patterns after loading and the order
// of extensions. Each test runs on PrefixProjection and on LargePrefixProjection.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "largepp/freq_miner.h"
#include "largepp/load_inst.h"
#include "prefixprojection/freq_miner.h"
#include "prefixprojection/load_inst.h"
#include "projection_fixtures.h"

namespace {

using projection_fixtures::ToList;
using projection_fixtures::Values;
using projection_fixtures::WriteFile;
using Numbers = std::vector<std::uint64_t>;

template <class V>
Numbers Widen(const V& v) {
  return Numbers(v.begin(), v.end());
}

template <class Engine>
std::vector<Values> Collected(Engine& e) {
  std::vector<Values> out;
  for (std::size_t i = 0; i < GetCollected(e).size(); ++i) out.push_back(GetCollected(e).Pattern(i));
  return out;
}

template <class Engine>
class ProjectionTest : public testing::Test {
 protected:
  ProjectionTest() { e.start_time = std::clock(); }
  Engine e;
};
using Engines = testing::Types<prefixprojection::Engine, largepp::Engine>;
TYPED_TEST_SUITE(ProjectionTest, Engines);

TYPED_TEST(ProjectionTest, RootPatternsHoldFirstOccurrences) {
  auto& e = this->e;
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 2 -1\n\n-3 -2\n"), 1.0));
  EXPECT_EQ(e.N, 3u);
  EXPECT_EQ(e.L, 3u);
  EXPECT_EQ(e.M, 3u);
  EXPECT_EQ(e.E, 5u);
  ASSERT_EQ(e.DFS.size(), 3u);
  // Positions in the flat values -1 2 -1 0 | 0 | -3 -2 0 (each sequence closed by a 0).
  EXPECT_EQ(Values(e.items.values(), e.items.values() + e.items.total_values()),
            (Values{-1, 2, -1, 0, 0, -3, -2, 0}));
  EXPECT_EQ(Widen(e.DFS[0].str_pnt), (Numbers{0}));  // only the first occurrence
  EXPECT_EQ(Widen(e.DFS[1].str_pnt), (Numbers{1, 6}));
  EXPECT_EQ(e.DFS[1].freq, 2u);
  EXPECT_EQ(e.DFS[2].seq, (Values{-3}));
}

TYPED_TEST(ProjectionTest, ListInputFillsCountersAndRoots) {
  auto& e = this->e;
  Load_py(e, ToList({{-1, 2}, {-2}}), 1.0);
  EXPECT_EQ(e.N, 2u);
  EXPECT_EQ(e.M, 2u);
  EXPECT_EQ(e.E, 3u);
  EXPECT_EQ(e.L, 2u);
  EXPECT_EQ(Widen(e.DFS[1].str_pnt), (Numbers{1, 3}));  // in -1 2 0 -2 0
  EXPECT_EQ(e.DFS[1].freq, 2u);
}

TYPED_TEST(ProjectionTest, PreprocessingRenumbersAndHandsOverBoundaries) {
  auto& e = this->e;
  e.pre_pro = true;
  // Item 5 is infrequent; 6 inherits its itemset start.
  ASSERT_TRUE(Load_instance(e, WriteFile("-5 6 -7\n-6 -7\n-1\n"), 2.0));
  EXPECT_EQ(e.L, 2u);
  ASSERT_EQ(e.items.size(), 3u);  // the last line keeps nothing: its entry stays empty
  EXPECT_EQ(Values(e.items.values(), e.items.values() + e.items.total_values()),
            (Values{-1, -2, 0, -1, -2, 0, 0}));
  EXPECT_EQ(e.N, 3u);
  EXPECT_EQ(e.DFS[0].freq, 2u);
}

TYPED_TEST(ProjectionTest, OnlyFrequentItemsGetRootsAndStayInTheData) {
  auto& e = this->e;
  // Items 2, 3 and 5 are infrequent: they would be dropped unextended, so they get no root, and
  // no scan needs to read them.
  Load_py(e, ToList({{-1, -2}, {-1}, {-3, -1}, {-4}, {-5, -4}}), 2.0);
  ASSERT_EQ(e.DFS.size(), 2u);
  EXPECT_EQ(e.DFS[0].seq, (Values{-1}));
  EXPECT_EQ(Values(e.items.values(), e.items.values() + e.items.total_values()),
            (Values{-1, 0, -1, 0, -1, 0, -4, 0, -4, 0}));
  EXPECT_EQ(Widen(e.DFS[0].str_pnt), (Numbers{0, 2, 4}));
  EXPECT_EQ(e.DFS[1].seq, (Values{-4}));
  EXPECT_EQ(e.DFS[1].freq, 2u);
}

// A dropped value that opened an itemset hands the opening to the next kept value; a sequence
// left empty stays a sequence.
TYPED_TEST(ProjectionTest, DroppingInfrequentItemsKeepsItemsetBoundaries) {
  auto& e = this->e;
  Load_py(e, ToList({{-5, 6, -7}, {-6, -7, 8}, {-1}, {-7, 8}}), 2.0);
  EXPECT_EQ(Values(e.items.values(), e.items.values() + e.items.total_values()),
            (Values{-6, -7, 0, -6, -7, 8, 0, 0, -7, 8, 0}));
  EXPECT_EQ(e.items.size(), 4u);
  EXPECT_EQ(e.items.longest(), 3u);
  EXPECT_TRUE(e.items.has_itemsets());
  Freq_miner(e);
  EXPECT_EQ(Collected(e), (std::vector<Values>{{-7, 8}, {-6, -7}}));
}

TYPED_TEST(ProjectionTest, ReportsInStackOrder) {
  auto& e = this->e;
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 2 -3\n-1 2 -3\n"), 2.0));
  Freq_miner(e);
  EXPECT_EQ(Collected(e), (std::vector<Values>{{-2, -3}, {-1, 2}, {-1, -3}, {-1, 2, -3}}));
  EXPECT_TRUE(e.DFS.empty());
}

// Databases without multi-item itemsets take a scan that looks for sequence extensions only;
// a positive value opening a sequence is no itemset, and any later one switches the full scan on.
TYPED_TEST(ProjectionTest, ScanForItemsetsOnlyWhereAnItemsetHoldsTwoItems) {
  auto& e = this->e;
  Load_py(e, ToList({{1, -2, -3}, {-1, -3}, {2, -3}}), 2.0);
  EXPECT_FALSE(e.items.has_itemsets());
  Freq_miner(e);
  EXPECT_EQ(Collected(e), (std::vector<Values>{{-2, -3}, {-1, -3}}));

  TypeParam with_itemset;
  with_itemset.start_time = std::clock();
  Load_py(with_itemset, ToList({{1, -2, 3}, {-1, -2, 3}}), 2.0);
  EXPECT_TRUE(with_itemset.items.has_itemsets());
  Freq_miner(with_itemset);
  EXPECT_EQ(Collected(with_itemset),
            (std::vector<Values>{{-2, 3}, {-1, -2}, {-1, -3}, {-1, -2, 3}}));
}

TYPED_TEST(ProjectionTest, ItemsetExtensionInALaterItemset) {
  auto& e = this->e;
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 5 -1 2\n"), 1.0));
  Freq_miner(e);
  // Root 5 is extended first (last on the stack); then root 1's children come in push order.
  const std::vector<Values> expected = {
      {-5, -1}, {-5, -2}, {-5, -1, 2}, {-1, 2}, {-1, 5}, {-1, -1}, {-1, -2}};
  std::vector<Values> got = Collected(e);
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(std::vector<Values>(got.begin(), got.begin() + expected.size()), expected);
}

TYPED_TEST(ProjectionTest, ItemsetMembersMatchInOrder) {
  auto& e = this->e;
  Load_py(e, ToList({{-1, 3, 2}}), 1.0);
  Freq_miner(e);
  std::vector<Values> got = Collected(e);
  EXPECT_NE(std::find(got.begin(), got.end(), Values{-1, 3, 2}), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), Values{-1, 2, 3}), got.end());
}

// The items after each position, as bit sets: a table of databases, each with the sets it must
// give (items in bit order, one list per flat position, the closing 0 included), or none where
// the index does not apply.
TEST(SuffixSetsTest, SetsHoldTheItemsAfterEachPosition) {
  using Items = std::vector<std::uint32_t>;
  struct Case {
    const char* name;
    std::vector<Values> db;
    bool built;
    std::vector<Items> sets;  // per flat position, when built
  };
  // Suffixes long enough for the sets to pay: 13 values, the last two after every repeat.
  const Values kLong = {-1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -1, -2, -3};
  std::vector<Items> long_sets(kLong.size() - 2, Items{1, 2, 3});
  long_sets.push_back({2, 3});
  long_sets.push_back({3});
  long_sets.push_back({});  // its closing 0
  std::vector<Items> with_empty = long_sets;
  with_empty.push_back({});  // the empty sequence: its closing 0 only
  std::vector<Items> with_single = long_sets;
  with_single.push_back({3});  // a one-item sequence
  with_single.push_back({});
  const std::vector<Case> cases = {
      {"repeats keep their item once", {kLong}, true, long_sets},
      {"an empty sequence has the empty set", {kLong, {}}, true, with_empty},
      {"a one-item sequence", {kLong, {-3}}, true, with_single},
      {"multi-item itemsets: not built", {kLong, {-1, 2}}, false, {}},
      {"short suffixes: not built", {{-1, -2}, {-2, -3}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefixprojection::Engine e;
    e.start_time = std::clock();
    Load_py(e, ToList(c.db), 1.0);
    common::projection::SuffixSets sets;
    sets.Build(e.items, e.L);
    ASSERT_EQ(sets.built(), c.built);
    if (!c.built) continue;
    ASSERT_EQ(e.items.total_values(), c.sets.size());
    for (std::size_t k = 0; k < c.sets.size(); ++k) {
      Items got;
      for (std::uint32_t b = 0; b < sets.bits(); ++b) {
        if ((sets.At(k)[b / 64] >> (b % 64)) & 1) got.push_back(sets.item_of(b));
      }
      EXPECT_EQ(got, c.sets[k]) << "position " << k;
    }
  }
}

// Where each item occurs: its positions in the flat database, the end of every position's
// sequence, and the first position above a point, near or far along the list.
TEST(IdListsTest, ListsPositionsAndFindsTheFirstAbovePoints) {
  prefixprojection::Engine e;
  e.start_time = std::clock();
  // Flat: -1 -2 -1 0 | 0 | -2 -3 -1 0
  Load_py(e, ToList({{-1, -2, -1}, {}, {-2, -3, -1}}), 1.0);
  common::projection::IdLists ids;
  ids.Build(e.items, e.L);
  ASSERT_TRUE(ids.built());
  EXPECT_EQ(Numbers(ids.Begin(1), ids.End(1)), (Numbers{0, 2, 7}));
  EXPECT_EQ(Numbers(ids.Begin(2), ids.End(2)), (Numbers{1, 5}));
  EXPECT_EQ(Numbers(ids.Begin(3), ids.End(3)), (Numbers{6}));
  Numbers ends;
  for (std::uint64_t k = 0; k < e.items.total_values(); ++k) ends.push_back(ids.EndOf(k));
  EXPECT_EQ(ends, (Numbers{3, 3, 3, 3, 4, 8, 8, 8, 8}));

  const std::vector<std::uint32_t> list = {1, 3, 4, 9, 20, 21, 22, 40, 41, 100};
  struct Case {
    std::size_t from;   // where the search starts in `list`
    std::uint64_t point;
    std::size_t want;   // the place found; list.size() when none is above
  };
  const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 3, 2}, {0, 21, 6}, {0, 39, 7}, {0, 99, 9},
                        {0, 100, 10}, {5, 21, 6}, {9, 200, 10}, {10, 0, 10}};
  for (const Case& c : cases) {
    const std::uint32_t* found =
        common::projection::FirstAbove(list.data() + c.from, list.data() + list.size(), c.point);
    EXPECT_EQ(static_cast<std::size_t>(found - list.data()), c.want) << "from " << c.from << " point " << c.point;
  }
  prefixprojection::Engine itemsets;
  Load_py(itemsets, ToList({{-1, 2}}), 1.0);
  ids.Build(itemsets.items, itemsets.L);
  EXPECT_FALSE(ids.built());  // itemset extensions are not joined
}

// Itemset masks where every itemset lists few items in increasing order, and not elsewhere: the
// masks of a position's itemset and of what is left of its sequence from that itemset on.
TEST(ItemsetMasksTest, BuiltForOrderedItemsetsOfFewItems) {
  struct Case {
    const char* name;
    std::vector<Values> db;
    bool built;
  };
  const std::vector<Case> cases = {
      {"ordered", {{-1, 3, -2, -1, 2}, {-4}}, true},
      {"an itemset out of order", {{-1, 3, -3, 2}}, false},
      {"no multi-item itemset", {{-1, -2, -3}}, false},
      {"an item beyond 64", {{-1, 65}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefixprojection::Engine e;
    Load_py(e, ToList(c.db), 1.0);
    common::projection::ItemsetMasks masks;
    masks.Build(e.items, e.L);
    EXPECT_EQ(masks.built(), c.built);
  }
  prefixprojection::Engine e;
  Load_py(e, ToList({{-1, 3, -2, -1, 2}, {-4}}), 1.0);
  common::projection::ItemsetMasks masks;
  masks.Build(e.items, e.L);
  // Values 1 3 2 1 2 0 4 0: the itemsets (1 3), (2), (1 2), then (4).
  const std::int32_t* v = e.items.values();
  std::size_t first = 0;
  while (v[first] == 0) ++first;
  const std::uint64_t itemset[] = {0b101, 0b101, 0b10, 0b11, 0b11};
  const std::uint64_t rest[] = {0b111, 0b111, 0b11, 0b11, 0b11};
  const std::uint32_t left[] = {2, 1, 1, 2, 1};
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(masks.At(first + k).itemset, itemset[k]) << k;
    EXPECT_EQ(masks.At(first + k).rest, rest[k]) << k;
    EXPECT_EQ(masks.At(first + k).left, left[k]) << k;
  }
  EXPECT_EQ(masks.At(first + 6).rest, 0b1000u);
}

// Which items follow which in enough sequences: b follows a when b occurs after a's first
// occurrence, each sequence counted once; a table of databases and the pairs that must follow.
TEST(FollowMapTest, PairsFollowWhereEnoughSequencesHoldThemInOrder) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    const char* name;
    std::vector<Values> db;
    std::uint64_t need;
    Pairs follow;  // every other pair of items 1..3 does not
  };
  const std::vector<Case> cases = {
      {"order counts", {{-1, -2}, {-1, -2}, {-2, -1}, {-3}}, 2, {{1, 2}}},
      {"a repeat follows itself", {{-1, -1}, {-1, -3, -1}, {-3}}, 2, {{1, 1}}},
      {"once per sequence", {{-1, -2, -1, -2}, {-3}}, 2, {}},
      {"after the first occurrence", {{-2, -1, -2}, {-2, -1, -3, -2}}, 2, {{2, 1}, {2, 2}, {1, 2}}},
      {"one sequence is enough at 1", {{-3, -1}, {-2}}, 1, {{3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prefixprojection::Engine e;
    Load_py(e, ToList(c.db), 1.0);
    common::FollowMap map;
    map.Build(e.items, e.L, {1, 2, 3}, c.need);
    ASSERT_TRUE(map.built());
    for (std::uint32_t a = 1; a <= 3; ++a) {
      for (std::uint32_t b = 1; b <= 3; ++b) {
        const bool want = std::find(c.follow.begin(), c.follow.end(), std::make_pair(a, b)) != c.follow.end();
        EXPECT_EQ(map.Follows(a, b), want) << a << " then " << b;
      }
    }
    // What may follow a pattern of two items follows both.
    for (std::uint32_t a = 1; a <= 3; ++a) {
      for (std::uint32_t a2 = 1; a2 <= 3; ++a2) {
        std::vector<std::uint32_t> want, got;
        for (std::uint32_t b = 1; b <= 3; ++b) {
          if (map.Follows(a, b) && map.Follows(a2, b)) want.push_back(b);
        }
        std::vector<std::uint64_t> words;
        const Values pattern = {-static_cast<std::int32_t>(a), -static_cast<std::int32_t>(a2)};
        EXPECT_EQ(map.FollowingAll(pattern, words), want.size()) << a << " " << a2;
        map.ForEachIn(words, [&got](std::uint32_t b) { got.push_back(b); });
        EXPECT_EQ(got, want) << a << " " << a2;
      }
    }
  }
  common::FollowMap none;
  prefixprojection::Engine itemsets;
  Load_py(itemsets, ToList({{-1, 2, -3}}), 1.0);
  none.Build(itemsets.items, itemsets.L, {1, 2, 3}, 1);
  EXPECT_FALSE(none.built());
  EXPECT_TRUE(none.Follows(3, 1));  // without a map every pair may follow
}

// The indexes built in runs of sequences side by side hold what the one-thread build holds, on
// random databases: short and long sequences (the runs of the follow map are cut by pairs, not
// values), empty ones, few and many items.
TEST(IndexesTest, BuiltSideBySideAsOnOneThread) {
  const common::StepThreads threads(4);
  std::mt19937 random(33);
  int with_sets = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t items = std::vector<std::uint32_t>{3, 20, 90, 300}[round % 4];
    const std::size_t longest = round % 3 == 0 ? 200 : 24;
    std::vector<Values> db(40 + random() % 160);
    for (Values& seq : db) {
      seq.resize(random() % 5 == 0 ? 0 : random() % (random() % 8 == 0 ? longest : 8));
      for (std::int32_t& v : seq) v = -static_cast<std::int32_t>(1 + random() % items);
    }
    prefixprojection::Engine e;
    e.start_time = std::clock();
    Load_py(e, ToList(db), 1.0);
    std::vector<std::uint32_t> frequent(e.L);
    for (std::uint32_t a = 1; a <= e.L; ++a) frequent[a - 1] = a;
    const std::uint64_t need = 1 + round % 5;
    common::projection::IdLists ids;
    common::projection::SuffixSets sets;
    common::FollowMap follow;
    ids.Build(e.items, e.L, 1);
    sets.Build(e.items, e.L, 1);
    follow.Build(e.items, e.L, frequent, need, 1, 1);
    ASSERT_TRUE(ids.built());
    ASSERT_TRUE(follow.built());
    with_sets += sets.built();
    const std::size_t n = e.items.total_values();
    for (std::size_t parts : {2, 3, 7}) {
      SCOPED_TRACE(parts);
      common::projection::IdLists ids_side;
      common::projection::SuffixSets sets_side;
      common::FollowMap follow_side;
      ids_side.Build(e.items, e.L, parts);
      sets_side.Build(e.items, e.L, parts);
      follow_side.Build(e.items, e.L, frequent, need, parts, 1);
      for (std::uint32_t a = 1; a <= e.L; ++a) {
        EXPECT_EQ(Numbers(ids_side.Begin(a), ids_side.End(a)), Numbers(ids.Begin(a), ids.End(a))) << a;
        for (std::uint32_t b = 1; b <= e.L; ++b) {
          EXPECT_EQ(follow_side.Follows(a, b), follow.Follows(a, b)) << a << " then " << b;
        }
      }
      ASSERT_EQ(sets_side.built(), sets.built());
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(ids_side.EndOf(k), ids.EndOf(k)) << k;
        if (sets.built()) {
          ASSERT_TRUE(std::equal(sets.At(k), sets.At(k) + sets.words(), sets_side.At(k))) << k;
        }
      }
    }
  }
  EXPECT_GT(with_sets, 0);
}

}  // namespace
