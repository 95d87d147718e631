// ZarizODAzazo internals: MDD invariants (64-bit links and counts, roots grown on demand, the
// first itemset), the two loader passes reading tokens alike, and projection points.
#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "largebm/build_mdd.h"
#include "largebm/freq_miner.h"
#include "largebm/load_inst.h"

namespace largebm {
namespace {

using Values = std::vector<std::int32_t>;

std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = test_files::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

// An engine with the root arc planted, as the loaders leave it before inserting.
struct FreshEngine : Engine {
  FreshEngine() { ResetDatabase(*this); }
};

// Mines the loaded tree with threshold theta and returns the report text.
std::string MineReport(Engine& e, Count theta) {
  e.theta = theta;
  e.L = static_cast<std::uint32_t>(e.root_of.size());
  OrderRoots(e);
  e.start_time = std::clock();
  std::string out = test_files::TempDir() + "largebm_report.txt";
  std::remove(out.c_str());
  e.report.Begin(false, out);
  Freq_miner(e);
  e.report.End();
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return text.str();
}

std::vector<Values> Patterns(const Engine& e) {
  std::vector<Values> out;
  for (std::size_t i = 0; i < e.collected.size(); ++i) out.push_back(e.collected.Pattern(i));
  return out;
}

static_assert(std::is_same_v<decltype(Arc::chld), std::uint64_t> &&
                  std::is_same_v<decltype(Arc::sibl), std::uint64_t> &&
                  std::is_same_v<decltype(Arc::anct), std::uint64_t> &&
                  std::is_same_v<decltype(Arc::freq), std::uint64_t> &&
                  std::is_same_v<decltype(Pattern::str_pnt)::value_type, std::uint64_t> &&
                  std::is_same_v<decltype(Pattern::freq), std::uint64_t>,
              "arc links, projection points and supports are 64-bit");

TEST(LargebmTree, SharedPrefixAndSiblingChain) {
  FreshEngine e;
  Build_MDD(e, Values{-1, 2});
  Build_MDD(e, Values{-1, 3});
  ASSERT_EQ(e.Tree.size(), 4u);  // root, -1, 2, 3
  EXPECT_EQ(e.Tree[1].freq, 2u);
  EXPECT_EQ(e.Tree[1].chld, 2u);
  EXPECT_EQ(e.Tree[2].sibl, 3u);
  EXPECT_EQ(e.Tree[3].sibl, 0u);  // 0, the root, ends the chain
  EXPECT_EQ(e.Tree[2].itmset, 1);
  EXPECT_EQ(e.Tree[3].itmset, 1);
  EXPECT_EQ(e.Tree[0].freq, 0u);

  Build_MDD(e, Values{-1, 3});  // an existing path adds no arc, only counts
  EXPECT_EQ(e.Tree.size(), 4u);
  EXPECT_EQ(e.Tree[1].freq, 3u);
  EXPECT_EQ(e.Tree[3].freq, 2u);
}

// Past a few children an arc's children are found through an index instead of its sibling
// chain; the chain must still hold every child once, in order of creation.
TEST(LargebmTree, WideArcsKeepTheirChainInCreationOrder) {
  FreshEngine e;
  for (int round = 0; round < 2; ++round) {
    for (std::int32_t k = 20; k >= 1; --k) Build_MDD(e, Values{-k, k + 1});
  }
  EXPECT_EQ(e.Tree.size(), 41u);  // the second round added no arc
  std::vector<std::int32_t> chain;
  for (Index c = e.Tree[0].chld; c != 0; c = e.Tree[c].sibl) {
    chain.push_back(e.Tree[c].item);
    EXPECT_EQ(e.Tree[c].freq, 2u);
  }
  std::vector<std::int32_t> expected;
  for (std::int32_t k = 20; k >= 1; --k) expected.push_back(-k);
  EXPECT_EQ(chain, expected);
}

TEST(LargebmTree, SameItemAncestorAndFirstOccurrences) {
  FreshEngine e;
  Build_MDD(e, Values{-1, -1});
  ASSERT_EQ(e.Tree.size(), 3u);
  EXPECT_EQ(e.Tree[2].anct, 1u);
  EXPECT_EQ(e.Tree[2].itmset, 2);
  EXPECT_EQ(RootPattern(e, 1).str_pnt, (std::vector<Index>{1}));  // only the first occurrence
  EXPECT_EQ(RootPattern(e, 1).freq, 1u);
  EXPECT_EQ(e.ancest_map, (std::vector<Index>{0}));  // left clean for the next sequence
}

TEST(LargebmTree, RootPatternsOnlyForItemsThatOccurOrderedByItem) {
  FreshEngine e;
  ASSERT_TRUE(e.DFS.empty());
  Build_MDD(e, Values{-7});
  ASSERT_EQ(e.DFS.size(), 1u);
  EXPECT_GE(e.root_of.size(), 7u);
  EXPECT_EQ(e.DFS[0].seq, (Values{-7}));
  EXPECT_EQ(e.DFS[0].str_pnt, (std::vector<Index>{1}));
  EXPECT_EQ(e.DFS[0].freq, 1u);
  Build_MDD(e, Values{-2, 9});
  ASSERT_EQ(e.DFS.size(), 3u);
  EXPECT_EQ(RootPattern(e, 9).str_pnt, (std::vector<Index>{3}));
  OrderRoots(e);
  ASSERT_EQ(e.DFS.size(), 3u);
  EXPECT_EQ(e.DFS[0].seq, (Values{-2}));
  EXPECT_EQ(e.DFS[1].seq, (Values{-7}));
  EXPECT_EQ(e.DFS[2].seq, (Values{-9}));
  EXPECT_EQ(&RootPattern(e, 9), &e.DFS[2]);
}

TEST(LargebmTree, FirstValueOpensTheFirstItemsetWhateverItsSign) {
  FreshEngine e;
  Build_MDD(e, Values{1, -1, 5});
  Build_MDD(e, Values{-1, -1, 5});
  ASSERT_EQ(e.Tree.size(), 4u);  // one path: both are (1)(1 5)
  EXPECT_EQ(e.Tree[1].item, -1);
  EXPECT_EQ(e.Tree[1].itmset, 1);  // not 0, the root's number
  EXPECT_EQ(e.Tree[3].freq, 2u);
  EXPECT_TRUE(e.itmset_exists);

  FreshEngine single;
  Build_MDD(single, Values{3});
  Build_MDD(single, Values{});  // an empty sequence inserts nothing
  EXPECT_EQ(single.Tree.size(), 2u);
  EXPECT_FALSE(single.itmset_exists);  // a lone positive first value makes no itemset
}

TEST(LargebmTree, LinkBeyond32BitsIsRefusedNotWrapped) {
  FreshEngine e;
  Build_MDD(e, Values{-1, 2});
  Build_MDD(e, Values{-3});
  // A link of 2^32 + 2 must never be read as arc 2.
  e.Tree[1].chld = (Index{1} << 32) + 2;
  std::int32_t itmset = 1;
  EXPECT_THROW(Add_arc(e, 2, 1, itmset, e.ancest_map), std::runtime_error);
  static_assert(std::is_same_v<decltype(Add_arc(e, 2, 1, itmset, e.ancest_map)), std::uint64_t>);
}

TEST(LargebmTree, ValueZeroIsRefused) {
  FreshEngine e;
  EXPECT_THROW(Build_MDD(e, Values{-1, 0}), std::invalid_argument);
}

TEST(LargebmMiner, SupportsBeyond32BitsAreCountedAndReported) {
  FreshEngine e;
  Build_MDD(e, Values{-1, -2});
  const Count near = std::numeric_limits<std::uint32_t>::max() - 1;
  for (Arc& arc : e.Tree) arc.freq = arc.item == 0 ? 0 : near;
  for (Pattern& root : e.DFS) root.freq = near;
  Build_MDD(e, Values{-1, -2});
  Build_MDD(e, Values{-1, -2});
  const Count beyond = Count{1} << 32;
  EXPECT_EQ(e.Tree[2].freq, beyond);
  EXPECT_EQ(RootPattern(e, 1).freq, beyond);

  EXPECT_EQ(MineReport(e, beyond), "-1 -2 \n************** Freq: 4294967296\n");
}

TEST(LargebmMiner, ChildlessMatchesAddSupportButNoProjectionPoints) {
  FreshEngine f;
  Build_MDD(f, Values{-1, -2});
  Build_MDD(f, Values{-1, 2});
  f.L = 2;
  f.theta = 1;
  f.root_list = {-1, 1, -2, 2};
  f.itmset_exists = true;
  f.scratch.item_slot.assign(2, 0);
  f.DFS.resize(1);  // root 1 on top
  LayOutTree(f);
  Extend_patt(f);
  ASSERT_EQ(f.DFS.size(), 2u);  // [-1, -2] then [-1, 2]: the list's order, -k before +k
  EXPECT_EQ(f.DFS[0].seq, (Values{-1, -2}));
  EXPECT_EQ(f.DFS[1].seq, (Values{-1, 2}));
  for (const Pattern& child : f.DFS) {
    EXPECT_EQ(child.freq, 1u);
    EXPECT_TRUE(child.str_pnt.empty());  // both matches are leaves
  }
  EXPECT_EQ(*f.DFS[0].list, (Values{2, -2}));
  EXPECT_EQ(*f.DFS[1].list, (Values{-2, 2}));
}

TEST(LargebmMiner, RootListTakesFrequentItemsInOrder) {
  FreshEngine e;
  Build_MDD(e, Values{-1, 3});
  Build_MDD(e, Values{-3, -2, 1});
  e.L = 3;
  e.theta = 2;
  Freq_miner(e);
  EXPECT_EQ(e.root_list, (Values{-1, 1, -3, 3}));
}

TEST(LargebmMiner, ItemBeforeTheMatchInItsItemsetStillExtendsLater) {
  // (2 1)(1 2): [-1, 2] occurs in the second itemset although 2 also precedes 1 in the first.
  FreshEngine e;
  Build_MDD(e, Values{-2, 1, -1, 2});
  e.L = 2;
  e.theta = 1;
  Freq_miner(e);
  std::vector<Values> found = Patterns(e);
  EXPECT_NE(std::find(found.begin(), found.end(), Values{-1, 2}), found.end());
  EXPECT_EQ(found.size(), 11u);  // every pattern of two or more items of (2 1)(1 2)
}

TEST(LargebmMiner, RepeatedItemsetCountsOncePerPathAndLeavesNoMarks) {
  FreshEngine e;
  Build_MDD(e, Values{-1, 2, -1, 2, -1, 2});
  Build_MDD(e, Values{-1, 2, -3, -1, 2});
  const std::string text = MineReport(e, 2);
  // [-1, 2] matches three itemsets of the first path and two of the second: support 2, and no
  // pattern of two sequences may reach 3.
  EXPECT_NE(text.find("\n-1 2 \n************** Freq: 2\n"), std::string::npos);
  EXPECT_EQ(text.find("Freq: 3"), std::string::npos);
  EXPECT_EQ(std::count(e.scratch.counted_arc.begin(), e.scratch.counted_arc.end(), true), 0);
}

// (1 2 2)(3), (1 2)(3 3), (2 2)(1 1): item 2 repeats inside the first itemsets.
void BuildRepeatedItemDatabase(Engine& e) {
  Build_MDD(e, Values{-1, 2, 2, -3});
  Build_MDD(e, Values{-1, 2, -3, 3});
  Build_MDD(e, Values{-2, 2, -1, 1});
}

TEST(LargebmMiner, RepeatedItemInAnItemsetCountsOncePerPath) {
  FreshEngine e;
  BuildRepeatedItemDatabase(e);
  const std::string text = MineReport(e, 1);
  // Two sequences hold (1 2); the second 2 of the first one must not add its count again.
  EXPECT_NE(text.find("\n-1 2 \n************** Freq: 2\n"), std::string::npos);
  EXPECT_NE(text.find("\n-1 2 -3 \n************** Freq: 2\n"), std::string::npos);
  // The 2 that follows the projection point's own 2 still makes (2 2).
  EXPECT_NE(text.find("\n-2 2 \n************** Freq: 2\n"), std::string::npos);
  EXPECT_NE(text.find("\n-1 2 2 \n************** Freq: 1\n"), std::string::npos);
  EXPECT_EQ(text.find("Freq: 3"), std::string::npos);  // no pattern is in all three

  // One projection point per path: the first 2 below 1, so the child's walks count it once.
  FreshEngine f;
  BuildRepeatedItemDatabase(f);
  f.L = 3;
  f.theta = 2;
  f.root_list = {-1, 1, -2, 2, -3, 3};
  f.itmset_exists = true;
  f.scratch.item_slot.assign(3, 0);
  f.scratch.counted_arc.assign(f.Tree.size(), false);
  f.DFS.resize(1);  // root 1 on top
  LayOutTree(f);
  Extend_patt(f);
  ASSERT_EQ(f.DFS.size(), 2u);
  EXPECT_EQ(f.DFS[0].seq, (Values{-1, 2}));
  EXPECT_EQ(f.DFS[0].freq, 2u);
  EXPECT_EQ(f.DFS[0].str_pnt, (std::vector<Index>{2}));
  EXPECT_EQ(f.DFS[1].seq, (Values{-1, -3}));
}

TEST(LargebmLoader, BothPassesReadTokensAlike) {
  // The counting pass once stopped a line at "2x" while the second pass read on, so item 3 was
  // counted once but inserted twice and dropped as infrequent.
  for (bool pre_pro : {false, true}) {
    SCOPED_TRACE(pre_pro);
    FreshEngine e;
    e.pre_pro = pre_pro;
    ASSERT_TRUE(Load_instance(e, WriteFile("lbm_2x.txt", "-1 2x -3\n-1 -3\n"), 2.0));
    EXPECT_EQ(e.item_dic, (Values{1, -1, 2}));
    EXPECT_EQ(RootPattern(e, pre_pro ? 2 : 3).freq, 2u);  // item 3, renumbered 2 with preprocessing
  }
}

TEST(LargebmLoader, EveryPassNamesABadToken) {
  const std::string path = WriteFile("lbm_bad.txt", "-1 2\n-1 abc -2\n");
  const std::string message = "stoi: invalid token 'abc' at line 2 of " + path;
  auto expect_error = [&](const char* pass, auto&& run) {
    SCOPED_TRACE(pass);
    FreshEngine e;
    e.item_dic = {1, 2};
    try {
      run(e);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message);
    }
  };
  common::InputFile input(path);
  expect_error("counting", [&](Engine& e) { Preprocess(e, input, 1.0); });
  expect_error("filtered", [&](Engine& e) { Load_items_pre(e, input); });
  expect_error("plain", [&](Engine& e) { Load_items(e, input); });
}

TEST(LargebmLoader, CountsEmptyLinesAndKeepsLUnreduced) {
  FreshEngine e;
  e.pre_pro = true;
  // Item 2 and item 5 are infrequent; 5's itemset start passes to 6.
  ASSERT_TRUE(Load_instance(e, WriteFile("lbm_pre.txt", "-1 2 -3\n\n-5 6 -7\n-1 -3 -6 -7\n"), 2.0));
  EXPECT_EQ(e.N, 4u);
  EXPECT_EQ(e.theta, 2u);
  EXPECT_EQ(e.L, 7u);  // file numbers, not the dense count
  EXPECT_EQ(e.DFS.size(), 4u);  // the four kept items
  EXPECT_EQ(e.item_dic, (Values{1, -1, 2, -1, -1, 3, 4}));
  // Renumbered, "-5 6 -7" is inserted as -3 -4: 6 takes over the itemset start of 5.
  EXPECT_EQ(RootPattern(e, 3).freq, 2u);
  EXPECT_EQ(RootPattern(e, 4).freq, 2u);
  const Arc& first_of_third = e.Tree[RootPattern(e, 3).str_pnt[0]];
  EXPECT_EQ(first_of_third.item, -3);
  EXPECT_FALSE(e.itmset_exists);
}

TEST(LargebmLoader, MissingFileLoadsNothing) {
  FreshEngine e;
  EXPECT_FALSE(Load_instance(e, test_files::TempDir() + "lbm_no_such_file.txt", 1.0));
  EXPECT_EQ(e.N, 0u);
}

}  // namespace
}  // namespace largebm
