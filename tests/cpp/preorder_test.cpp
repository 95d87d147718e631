// Laying a tree out in preorder on a small hand-built tree, for each way the engines link and
// mark arcs: the new order, depths, renumbered links and points, arcs holding tails untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tree/hybrid_tree.h"
#include "tree/mdd_tree.h"
#include "tree/preorder.h"
#include "tree/tree_walk.h"
#include "common/width.h"
#include "razivuv/utility.h"
#include "tree_fixtures.h"

namespace {

// A tree shape with the way it marks an arc holding tails (`MarkTail`, a no-op for a plain tree).
struct Plain {
  using Links = razivuv::Links;  // signed 32-bit, -1 the empty link
  using Shape = common::tree_walk::PlainTree<Links>;
  static constexpr bool kTails = false;
  template <class Arc>
  static void MarkTail(Arc&, std::uint32_t) {}
};
struct NarrowNegated {
  using Links = common::hybrid::Links<common::Narrow>;
  using Shape = common::tree_walk::HybridTree<Links, common::hybrid::NegatedItemset>;
  static constexpr bool kTails = true;
  template <class Arc>
  static void MarkTail(Arc& arc, std::uint32_t record) {
    arc.chld = record;
    arc.itmset = -arc.itmset;
  }
};
struct WideTopBit {
  using Links = common::hybrid::Links<common::Wide>;
  using Shape = common::tree_walk::HybridTree<Links, common::hybrid::ChildTopBit>;
  static constexpr bool kTails = true;
  template <class Arc>
  static void MarkTail(Arc& arc, std::uint32_t record) {
    arc.chld = common::hybrid::ChildTopBit::kTail | record;
  }
};

template <class T>
class PreorderTest : public ::testing::Test {
 protected:
  using Links = typename T::Links;
  using Index = typename Links::Index;
  using Tree = common::mdd::ArcVector<Links>;
  static constexpr Index kNone = Links::kNone;

  std::vector<Index> Insert(const std::vector<std::int32_t>& values) { return built.Insert(values); }

  // Root children 1 and 5; 1 has 2 and 4; 2 has 3 and 8, appended after 4 to 7 were, so that
  // creation order and preorder differ; 7 repeats the item of 5 on its path.
  void BuildTree() {
    tree.emplace_back();
    tree[0].itmset = 1;  // ZIZodiz's root, which reads 0 once it holds tails
    Insert({-1, -2, 3});
    Insert({-1, -4});
    Insert({-2, -1, -2});
    Insert({-1, -2, -5});
  }

  HandBuiltTree<Links> built;
  Tree& tree = built.tree;
};

using Shapes = ::testing::Types<Plain, NarrowNegated, WideTopBit>;
TYPED_TEST_SUITE(PreorderTest, Shapes);

TYPED_TEST(PreorderTest, RenumbersArcsLinksAndPointsIntoPreorder) {
  using Index = typename TestFixture::Index;
  const Index kNone = TestFixture::kNone;
  this->BuildTree();
  ASSERT_EQ(this->tree.size(), 9u);
  ASSERT_EQ(this->tree[7].anct, Index{5});
  // Arc 3 (item 3, a leaf) holds tails in the hybrid trees; its chld must survive untouched.
  TypeParam::MarkTail(this->tree[3], 7);
  const auto tail_link = this->tree[3].chld;
  const auto tail_itemset = this->tree[3].itmset;

  std::vector<Index> points{2, 5, 8, 7};  // the roots' points of items 2 and 5, and a repeat
  std::vector<Index> seen;
  const auto renumber = [&](const std::vector<Index>& new_index) {
    seen = new_index;
    common::preorder::Renumber(points, new_index);
  };
  const common::preorder::Depths depths =
      common::preorder::LayOut<typename TypeParam::Shape>(this->tree, renumber);

  EXPECT_EQ(seen, (std::vector<Index>{0, 1, 2, 3, 5, 6, 7, 8, 4}));
  EXPECT_EQ(points, (std::vector<Index>{2, 6, 4, 8}));
  const auto& T = this->tree;
  const std::vector<std::int32_t> items{0, -1, -2, 3, -5, -4, -2, -1, -2};
  const std::vector<std::int32_t> itemsets{1, 1, 2, 2, 3, 2, 1, 2, 3};
  const std::vector<Index> chld{1, 2, 3, kNone, kNone, kNone, 7, 8, kNone};
  const std::vector<Index> sibl{kNone, 6, 5, 4, kNone, kNone, kNone, kNone, kNone};
  const std::vector<Index> anct{0, 0, 0, 0, 0, 0, 0, 0, 6};
  for (std::size_t i = 0; i < T.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(T[i].item, items[i]);
    EXPECT_EQ(T[i].anct, anct[i]);
    EXPECT_EQ(T[i].sibl, sibl[i]);
    if (i == 3) {
      EXPECT_EQ(T[i].chld, tail_link);
      EXPECT_EQ(T[i].itmset, tail_itemset);
    } else {
      EXPECT_EQ(T[i].chld, chld[i]);
      EXPECT_EQ(T[i].itmset, itemsets[i]);
    }
  }
  // The depths, with the closing entry of depth 0 that ends a scan at the tree's end.
  EXPECT_EQ(std::vector<std::uint32_t>(depths.depth.begin(), depths.depth.end()),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 3, 2, 1, 2, 3, 0}));
  EXPECT_EQ(depths.deepest, 3u);
  EXPECT_TRUE(depths.Covers(T.size()));
  EXPECT_FALSE(depths.Covers(T.size() + 1));
}

// What the walk's scan relies on: below every arc, following the links reaches exactly the run
// of deeper arcs after it.
TYPED_TEST(PreorderTest, EverySubtreeIsTheRunOfDeeperArcsAfterIt) {
  using Index = typename TestFixture::Index;
  using Shape = typename TypeParam::Shape;
  this->BuildTree();
  this->Insert({-3, 1, -2, 3});
  this->Insert({-1, -4, 4, -6});
  this->Insert({-3, -7});
  this->Insert({-1, -2, 3, -9});
  const common::preorder::Depths depths =
      common::preorder::LayOut<Shape>(this->tree, [](const std::vector<Index>&) {});
  const auto& T = this->tree;
  for (std::size_t x = 0; x < T.size(); ++x) {
    SCOPED_TRACE(x);
    std::vector<Index> linked, stack{static_cast<Index>(x)};
    while (!stack.empty()) {
      const Index a = stack.back();
      stack.pop_back();
      if (a != static_cast<Index>(x)) linked.push_back(a);
      if (!Shape::HasChildren(T[a])) continue;
      for (Index c = T[a].chld; c != Shape::kNone; c = T[c].sibl) stack.push_back(c);
    }
    std::vector<Index> run;
    for (std::size_t c = x + 1; depths.depth[c] > depths.depth[x]; ++c) {
      run.push_back(static_cast<Index>(c));
    }
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(linked, run);
    // A root path stays numbered in order: an arc's same-item ancestor comes before it.
    if (T[x].anct != 0) {
      EXPECT_LT(T[x].anct, static_cast<Index>(x));
    }
  }
}

TYPED_TEST(PreorderTest, RootHoldingTailsAloneIsLeftAsItIs) {
  using Index = typename TestFixture::Index;
  this->tree.emplace_back();
  TypeParam::MarkTail(this->tree[0], 1);
  const auto root = this->tree[0];
  const common::preorder::Depths depths = common::preorder::LayOut<typename TypeParam::Shape>(
      this->tree, [](const std::vector<Index>&) {});
  EXPECT_EQ(this->tree[0].chld, root.chld);
  EXPECT_EQ(this->tree[0].itmset, root.itmset);
  EXPECT_EQ(std::vector<std::uint32_t>(depths.depth.begin(), depths.depth.end()),
            (std::vector<std::uint32_t>{0, 0}));
}

}  // namespace
