// The follow map counted along a tree's paths, and the joins of item arcs with projection points,
// on many small random trees checked against a direct reading of the sequences and of the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/follow_map.h"
#include "largehm/freq_miner.h"
#include "largehm/load_inst.h"
#include "razivuv/utility.h"
#include "tree/preorder.h"
#include "tree/tree_follow.h"
#include "tree/tree_join.h"
#include "tree/tree_walk.h"
#include "test_files.h"
#include "tree_fixtures.h"
#include "zizodiz/freq_miner.h"
#include "zizodiz/load_inst.h"

namespace {

using Values = std::vector<std::int32_t>;
using Links = razivuv::Links;
using Index = Links::Index;
using Shape = common::tree_walk::PlainTree<Links>;
constexpr std::uint32_t kItems = 6;

// Sequences of one-item itemsets over items 1 .. kItems, repeats included.
std::vector<Values> RandomDatabase(std::mt19937& rng) {
  std::vector<Values> db(1 + rng() % 12);
  for (Values& s : db) {
    const std::size_t length = 1 + rng() % 9;
    for (std::size_t i = 0; i < length; ++i) s.push_back(-static_cast<std::int32_t>(1 + rng() % kItems));
  }
  return db;
}

struct LaidOut {
  HandBuiltTree<Links> t;
  common::preorder::Depths depths;
};

LaidOut Tree(const std::vector<Values>& db) {
  LaidOut l;
  l.t.tree.emplace_back();
  for (const Values& s : db) l.t.Insert(s);
  l.depths = common::preorder::LayOut<Shape>(l.t.tree, [](const auto&) {});
  return l;
}

// The sequences holding b after a's first occurrence, read directly.
std::uint64_t Follows(const std::vector<Values>& db, std::uint32_t a, std::uint32_t b) {
  std::uint64_t n = 0;
  for (const Values& s : db) {
    std::size_t i = 0;
    while (i < s.size() && static_cast<std::uint32_t>(-s[i]) != a) ++i;
    for (std::size_t j = i + 1; j < s.size(); ++j) {
      if (static_cast<std::uint32_t>(-s[j]) == b) {
        ++n;
        break;
      }
    }
  }
  return n;
}

TEST(TreeFollowTest, PairsCountedAlongPathsAreThoseOfTheSequences) {
  std::mt19937 rng(7);
  // 4 stays in the paths unmapped; the items listed in no order, as a caller may list them.
  const std::vector<std::uint32_t> frequent = {5, 1, 6, 3, 2};
  for (int round = 0; round < 300; ++round) {
    const std::vector<Values> db = RandomDatabase(rng);
    const std::uint64_t need = 1 + rng() % 3;
    SCOPED_TRACE("round " + std::to_string(round) + ", need " + std::to_string(need));
    LaidOut l = Tree(db);
    common::FollowMap map;
    common::tree_follow::Build<Shape>(map, l.t.tree, l.depths, frequent, need, false);
    ASSERT_TRUE(map.built());
    for (std::uint32_t a : frequent) {
      for (std::uint32_t b : frequent) {
        EXPECT_EQ(map.Follows(a, b), Follows(db, a, b) >= need) << a << " then " << b;
      }
    }
  }
}

// Writes `db` as a file of sequences and returns its path.
std::string WriteDatabase(const std::vector<Values>& db) {
  const std::string path = test_files::TempDir() + "tree_follow.txt";
  std::ofstream out(path);
  for (const Values& s : db) {
    for (std::int32_t v : s) out << v << ' ';
    out << '\n';
  }
  return path;
}

// The map an engine built for its search, item pair by item pair of the frequent items.
template <class Engine>
void ExpectFollowsOfSequences(const Engine& e, const std::vector<Values>& db) {
  std::vector<std::uint32_t> frequent;
  for (std::uint32_t k = 1; k <= kItems; ++k) {
    std::uint64_t support = 0;
    for (const Values& s : db) support += std::find(s.begin(), s.end(), -static_cast<std::int32_t>(k)) != s.end();
    if (support >= e.theta) frequent.push_back(k);
  }
  ASSERT_EQ(e.follow.built(), !frequent.empty());
  for (std::uint32_t a : frequent) {
    for (std::uint32_t b : frequent) {
      EXPECT_EQ(e.follow.Follows(a, b), Follows(db, a, b) >= e.theta) << a << " then " << b;
    }
  }
}

// Hybrid trees: tails at the root (ZIZodiz without preprocessing), below a profile's cut
// (ZIZodiz preprocessing a database where every item is frequent, so that none is renumbered),
// and after the first 0 to 3 items of every sequence (VozevIVIvira).
TEST(TreeFollowTest, PairsCountedThroughTailsAreThoseOfTheSequences) {
  std::mt19937 rng(5);
  Values every;
  for (std::int32_t k = 1; k <= static_cast<std::int32_t>(kItems); ++k) every.push_back(-k);
  for (int round = 0; round < 120; ++round) {
    std::vector<Values> db = RandomDatabase(rng);
    db.push_back(every);
    const double minsup = 1 + static_cast<double>(rng() % 3);
    SCOPED_TRACE("round " + std::to_string(round) + ", minsup " + std::to_string(minsup));
    const std::string path = WriteDatabase(db);
    for (const bool preproc : {false, true}) {
      zizodiz::Engine z;
      z.pre_pro = preproc;
      z.start_time = std::clock();
      ASSERT_TRUE(zizodiz::Load_instance(z, path, preproc ? 1.0 : minsup));
      zizodiz::Freq_miner(z);
      ExpectFollowsOfSequences(z, db);
    }
    largehm::Engine h;
    h.mlim = static_cast<std::uint32_t>(round % 4);
    h.start_time = std::clock();
    ASSERT_TRUE(largehm::Load_instance(h, path, minsup));
    largehm::Freq_miner(h);
    ExpectFollowsOfSequences(h, db);
  }
}

TEST(TreeFollowTest, NoMapWhereTheCountDoesNotApply) {
  struct Case {
    std::string name;
    std::vector<Values> db;
    std::vector<std::uint32_t> frequent;
  };
  const std::vector<Case> cases = {
      {"an itemset of two items", {{-1, -2}, {-1, 2, -3}}, {1, 2, 3}},
      {"no frequent item", {{-1, -2}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidOut l = Tree(c.db);
    common::FollowMap map;
    common::tree_follow::Build<Shape>(map, l.t.tree, l.depths, c.frequent, 1, common::mdd::HasItemsets(l.t.tree));
    EXPECT_FALSE(map.built());
    EXPECT_TRUE(map.Follows(2, 1));
    common::tree_join::ItemArcs<Index> arcs;
    arcs.Build<Shape>(l.t.tree, l.depths, c.frequent);
    EXPECT_FALSE(arcs.built());
  }
}

// Records the arcs a join credits, by candidate.
struct Recorder {
  std::vector<std::pair<int, Index>> credits;
  template <class Arc>
  void Count(int handle, Index c, const Arc&) {
    credits.emplace_back(handle, c);
  }
};

// The first arcs of item b below each point, as a walk meets them: an arc of b below p with no
// arc of b between p and it.
std::vector<std::pair<int, Index>> DirectFirsts(const LaidOut& l, const std::vector<Index>& points,
                                                std::uint32_t b) {
  std::vector<std::pair<int, Index>> firsts;
  const auto& T = l.t.tree;
  const auto& depth = l.depths.depth;
  for (const Index p : points) {
    for (Index c = p + 1; depth[c] > depth[p]; ++c) {
      if (common::mdd::Magnitude(T[c].item) != b) continue;
      Index up = T[c].anct;
      if (up <= p) firsts.emplace_back(static_cast<int>(b), c);
    }
  }
  return firsts;
}

TEST(TreeJoinTest, JoinsMeetTheFirstArcsAWalkMeets) {
  std::mt19937 rng(11);
  const std::vector<std::uint32_t> frequent = {4, 6, 1, 2, 5, 3};  // in no order
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<Values> db = RandomDatabase(rng);
    LaidOut l = Tree(db);
    common::tree_join::ItemArcs<Index> arcs;
    arcs.Build<Shape>(l.t.tree, l.depths, frequent);
    ASSERT_TRUE(arcs.built());
    // The points of item a's root pattern, then of a pattern one item longer, and the same
    // points out of order.
    const std::uint32_t a = 1 + rng() % kItems;
    std::vector<Index> points;
    for (Index c = 1; c < static_cast<Index>(l.t.tree.size()); ++c) {
      if (common::mdd::Magnitude(l.t.tree[c].item) == a && l.t.tree[c].anct == 0) points.push_back(c);
    }
    std::vector<std::vector<Index>> point_sets = {points};
    std::vector<Index> longer;
    for (const auto& firsts : DirectFirsts(l, points, 1 + rng() % kItems)) longer.push_back(firsts.second);
    point_sets.push_back(longer);
    point_sets.emplace_back(points.rbegin(), points.rend());
    for (const std::vector<Index>& set : point_sets) {
      for (std::uint32_t b = 1; b <= kItems; ++b) {
        Recorder r;
        arcs.Count(r, static_cast<int>(b), b, set, l.t.tree);
        EXPECT_EQ(r.credits, DirectFirsts(l, set, b)) << "item " << b;
      }
    }
  }
}

using SlotCredit = common::tree_join::ItemArcs<Index>::Credit<std::int32_t>;
std::vector<std::pair<std::int32_t, Index>> Pairs(const std::vector<SlotCredit>& credits) {
  std::vector<std::pair<std::int32_t, Index>> pairs;
  for (const SlotCredit& c : credits) pairs.emplace_back(c.slot, c.arc);
  return pairs;
}

TEST(TreeJoinTest, BranchFreeWalkCreditsTheFirstArcsOfEveryCandidate) {
  std::mt19937 rng(23);
  const std::vector<std::uint32_t> frequent = {4, 6, 1, 2, 5, 3};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    LaidOut l = Tree(RandomDatabase(rng));
    const auto& T = l.t.tree;
    common::tree_join::ItemArcs<Index> arcs;
    arcs.Build<Shape>(T, l.depths, frequent);
    ASSERT_TRUE(arcs.built());
    // Candidates: a random part of the items, in slots of no particular order; 0 for the rest.
    std::vector<std::int32_t> slot_of(kItems, 0);
    for (std::uint32_t k = 0; k < kItems; ++k) slot_of[k] = rng() % 3 == 0 ? 0 : static_cast<std::int32_t>(1 + rng() % 9);
    for (Index p = 0; p < static_cast<Index>(T.size()); ++p) {
      std::vector<std::pair<std::int32_t, Index>> expected;
      for (std::uint32_t b = 1; b <= kItems; ++b) {
        if (slot_of[b - 1] == 0) continue;
        for (const auto& first : DirectFirsts(l, {p}, b)) expected.emplace_back(slot_of[b - 1], first.second);
      }
      std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
      Index end = p + 1;
      while (l.depths.depth[end] > l.depths.depth[p]) ++end;
      ASSERT_EQ(arcs.End(p), end) << "point " << p;
      std::vector<SlotCredit> credits(static_cast<std::size_t>(end - p));
      credits.resize(arcs.CreditBelow(p, slot_of.data(), credits.data()));
      EXPECT_EQ(Pairs(credits), expected) << "point " << p;
      // The same through the caller's room, which starts empty.
      std::vector<SlotCredit> room;
      std::vector<std::pair<std::int32_t, Index>> met;
      arcs.ForEachCredit(p, slot_of.data(), room, [&](std::int32_t slot, Index c) {
        met.emplace_back(slot, c);
        EXPECT_EQ(arcs.Freq(c), T[c].freq);
        EXPECT_EQ(arcs.HasChildren(c), T[c].chld != Links::kNone);
      });
      EXPECT_EQ(met, expected) << "point " << p;
    }
  }
}

}  // namespace
