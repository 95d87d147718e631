// RAZivuv internals: the MDD's invariants, the loaders, the arc-index limit and the miner's
// once-per-path crediting.
#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "razivuv/build_mdd.h"
#include "razivuv/freq_miner.h"
#include "razivuv/load_inst.h"

namespace razivuv {
namespace {

using Values = std::vector<std::int32_t>;

// Each call reuses one file name, so a path is good only until the next call. The temporary stream
// closes before the return, which flushes the text for the loader.
std::string WriteFile(const std::string& text) {
  std::string path = test_files::TempDir() + "razivuv_db.txt";
  std::ofstream(path) << text;
  return path;
}

// A fresh engine holding the given sequences in its tree, as list input loads them.
std::unique_ptr<Engine> Built(const std::vector<Values>& seqs, double minsup = 1.0) {
  // An empty vector still opens a sequence in the list, so callers can test how the loader treats
  // empty input. The default support of 1 keeps every item that occurs.
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  e.start_time = std::clock();
  common::SequenceList list;
  for (const Values& s : seqs) {
    list.Open();
    for (std::int32_t v : s) list.Append(v);
  }
  Load_py(e, list, minsup);
  return engine;
}

// Items are numbered from 1 and root_of from 0, hence the subtraction. Both lookups use at(), so
// an index out of range throws instead of reading stray memory.
const Pattern& Root(const Engine& e, std::int32_t item) { return e.DFS.at(e.root_of.at(item - 1)); }

using ArcRow = std::tuple<int, int, int, int, int, int>;  // chld, sibl, freq, anct, itmset, item

// Turns the whole tree, root included, into comparable tuples. A row's position is its arc index,
// which the chld, sibl and anct columns refer to.
std::vector<ArcRow> Rows(const Engine& e) {
  std::vector<ArcRow> rows;
  for (const Arc& a : e.Tree) rows.emplace_back(a.chld, a.sibl, a.freq, a.anct, a.itmset, a.item);
  return rows;
}

TEST(RAZivuvTree, SmallInsertions) {
  struct Case {
    const char* name;
    std::vector<Values> seqs;
    std::vector<ArcRow> arcs;  // after the root
    // Arcs where item 1 occurs for the first time on their path. In the {-1, -1} case arc 2 has
    // arc 1 as its anct, so only arc 1 is listed.
    Values root1_str_pnt;
    int root1_freq;
  };
  const std::vector<Case> cases = {
      {"shared prefix, sibling chain", {{-1, 2}, {-1, 3}},
       {{2, -1, 2, 0, 1, -1}, {-1, 3, 1, 0, 1, 2}, {-1, -1, 1, 0, 1, 3}}, {1}, 2},
      {"repeated item links its ancestor", {{-1, -1}},
       {{2, -1, 1, 0, 1, -1}, {-1, -1, 1, 1, 2, -1}}, {1}, 1},
      // The first value opens the first itemset whatever its sign: both share one arc.
      {"positive first value", {{1}, {-1}}, {{-1, -1, 2, 0, 1, -1}}, {1}, 2},
      {"same sequence twice", {{-1, 2}, {-1, 2}}, {{2, -1, 2, 0, 1, -1}, {-1, -1, 2, 0, 1, 2}}, {1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = Built(c.seqs);
  Engine& e = *built;
    // The root's row is the same in each case: its first child is arc 1, it has no sibling, and
    // its count stays 0 because sequences are counted on the arcs below it.
    std::vector<ArcRow> expected = {{1, -1, 0, 0, 0, 0}};
    expected.insert(expected.end(), c.arcs.begin(), c.arcs.end());
    EXPECT_EQ(Rows(e), expected);
    EXPECT_EQ(Root(e, 1).str_pnt, c.root1_str_pnt);
    EXPECT_EQ(Root(e, 1).freq, c.root1_freq);
  }
}

TEST(RAZivuvTree, EmptySequenceInsertsNothing) {
  auto built = Built({{-1, 2}});
  Engine& e = *built;
  // A null pointer is fine with length 0. The tree keeps the root and the two arcs of {-1, 2}.
  Build_MDD(e, {nullptr, 0});
  EXPECT_EQ(e.Tree.size(), 3u);
  EXPECT_EQ(e.E, 2u);
}

// Checks every documented invariant of a tree against the sequences inserted into it.
void CheckInvariants(const Engine& e, const std::vector<Values>& seqs) {
  const std::size_t n = e.Tree.size();
  // Rebuilt from the child chains so that the ancestor check below can climb the tree; -1 marks
  // the root.
  std::vector<std::int32_t> parent(n, -1);
  for (std::size_t x = 0; x < n; ++x) {
    std::map<std::int32_t, int> values;
    std::int32_t last = -1;
    for (std::int32_t c = e.Tree[x].chld; c != -1; c = e.Tree[c].sibl) {
      // Together with the next check this makes indices rise along each chain, so a damaged link
      // fails here instead of sending the loop round in circles.
      ASSERT_GT(c, static_cast<std::int32_t>(x)) << "children are appended after their parent";
      ASSERT_GT(c, last) << "the chain keeps creation order";
      last = c;
      parent[c] = static_cast<std::int32_t>(x);
      // Distinct means signed values: 2 and -2 may be siblings, since one stays in the itemset and
      // the other opens a new one.
      EXPECT_EQ(++values[e.Tree[c].item], 1) << "children hold distinct values";
    }
  }
  // Expected arc counts, itemsets and first-occurrence arcs from the sequences themselves.
  std::vector<std::int32_t> through(n, 0);
  std::map<std::int32_t, std::int32_t> item_support;
  for (const Values& s : seqs) {
    std::int32_t x = 0, itmset = 0;
    std::map<std::int32_t, bool> seen;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // The replay must apply the tree's rule for first values: {2, -1} is looked up as -2, -1.
      // Otherwise a positive first value would not be found below the root.
      std::int32_t v = i == 0 ? -std::abs(s[i]) : s[i];
      if (v < 0) ++itmset;
      std::int32_t c = e.Tree[x].chld;
      while (c != -1 && e.Tree[c].item != v) c = e.Tree[c].sibl;
      // This has to stop the replay before c is used as an index, as -1 means the chain ended
      // without a match.
      ASSERT_NE(c, -1) << "every inserted value is on its path";
      EXPECT_EQ(e.Tree[c].itmset, itmset);
      ++through[c];
      // Support counts a sequence once per item whatever the sign or number of repeats, while
      // through counts each arc the sequence passes.
      if (!seen[std::abs(v)]) ++item_support[std::abs(v)];
      seen[std::abs(v)] = true;
      x = c;
    }
  }
  // Filled in rising arc order, and compared with str_pnt as a list, so the order of a root's arcs
  // is checked too.
  std::map<std::int32_t, Values> first_arcs;
  for (std::size_t c = 1; c < n; ++c) {
    EXPECT_EQ(e.Tree[c].freq, through[c]);
    std::int32_t a = parent[c];
    while (a > 0 && std::abs(e.Tree[a].item) != std::abs(e.Tree[c].item)) a = parent[a];
    // The climb ends at the root when no ancestor holds the item, and anct is then 0.
    EXPECT_EQ(e.Tree[c].anct, std::max(a, 0)) << "nearest ancestor with the same item";
    if (e.Tree[c].anct == 0) first_arcs[std::abs(e.Tree[c].item)].push_back(static_cast<std::int32_t>(c));
  }
  // Holds only for trees loaded with a support of 1, where no item is too rare to have a root.
  ASSERT_EQ(e.DFS.size(), item_support.size()) << "a root pattern per item that occurs";
  std::int32_t previous = 0;
  for (const Pattern& root : e.DFS) {
    std::int32_t item = -root.seq.at(0);
    EXPECT_GT(item, previous) << "roots in increasing item order";
    previous = item;
    EXPECT_EQ(root.str_pnt, first_arcs[item]);
    EXPECT_EQ(root.freq, item_support[item]);
    // No first-occurrence arc lies below another of the same item, so each sequence passes exactly
    // one of them and the counts add up to the support. With {-1, 2} and {-2}, item 2 has two such
    // arcs of count 1, which sum to 2.
    std::int32_t sum = 0;
    for (std::int32_t arc : root.str_pnt) sum += e.Tree[arc].freq;
    EXPECT_EQ(sum, root.freq);
  }
}

TEST(RAZivuvTree, InvariantsOnRandomDatabases) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Two to seven items keep the sequences overlapping, so shared prefixes and repeated items are
    // common. Length 0 brings in empty sequences.
    std::uniform_int_distribution<int> items(1, 2 + round % 6), length(0, 8), coin(0, 2);
    std::vector<Values> seqs(1 + round % 15);
    for (Values& s : seqs) {
      int len = length(rng);
      // About a third of the values are positive and join the current itemset; a positive value
      // may also come first.
      for (int i = 0; i < len; ++i) s.push_back(coin(rng) == 0 ? items(rng) : -items(rng));
    }
    auto built = Built(seqs);
  Engine& e = *built;
    CheckInvariants(e, seqs);
    // Empty lists are skipped; the others are inserted, each value counted once.
    std::uint64_t values = 0;
    for (const Values& s : seqs) values += s.size();
    EXPECT_EQ(e.E, values);
  }
}

// Many items below one arc: past a few children an arc's children are found through an index
// instead of its sibling chain, which must keep the same chain and counts.
TEST(RAZivuvTree, InvariantsBelowWideArcs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // Between 10 and 55 items over 200 sequences give the root and its first children many
    // children each.
    std::uniform_int_distribution<int> items(1, 10 + 5 * round), length(1, 6), coin(0, 2);
    std::vector<Values> seqs(200);
    for (Values& s : seqs) {
      int len = length(rng);
      for (int i = 0; i < len; ++i) s.push_back(coin(rng) == 0 ? items(rng) : -items(rng));
    }
    seqs.insert(seqs.end(), seqs.begin(), seqs.begin() + 50);  // known paths again
    auto built = Built(seqs);
    CheckInvariants(*built, seqs);
  }
}

TEST(RAZivuvTree, MoreArcsThanTheIndicesAddressStopsNamingTheWideEngine) {
  auto built = Built({{-1, 2}, {-3}});
  Engine& e = *built;
  // Lowered only after loading. The tree then has four arcs, counting the root: {-1, 3} shares arc
  // -1 and adds the fifth, while {-2, -3} would need a sixth.
  e.max_arcs = 5;
  Values fits = {-1, 3}, beyond = {-2, -3};
  EXPECT_NO_THROW(Build_MDD(e, {fits.data(), fits.size()}));
  try {
    Build_MDD(e, {beyond.data(), beyond.size()});
    FAIL() << "no error past the limit";
  } catch (const std::overflow_error& error) {
    EXPECT_NE(std::string(error.what()).find("more than 5 arcs"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("ZarizODAzazo"), std::string::npos) << error.what();
  }
  EXPECT_EQ(e.Tree.size(), 5u) << "nothing is addressed past the limit";
}

TEST(RAZivuvLoader, Counters) {
  struct Case {
    const char* name;
    const char* text;
    bool pre_pro, use_dic;
    double minsup;
    int N, L, M;
    std::uint64_t E;
    // For the text "1 2" the path reads -1, 2, because the first value is stored as the opening of
    // an itemset.
    std::vector<std::int32_t> path;  // values along the first path of the tree
  };
  const std::vector<Case> cases = {
      {"empty line counted", "1 2\n\n3\n", false, false, 1.0, 3, 3, 2, 3, {-1, 2}},
      {"preprocessing drops 2", "-1 2 -3\n-1 -3\n", true, false, 2.0, 2, 2, 2, 4, {-1, -2}},
      // 5 is dropped: the kept 6 inherits its itemset start; the line that keeps nothing is
      // not counted.
      {"boundary hand-over", "-5 6 -7\n-6 -7\n-1\n", true, false, 2.0, 2, 2, 2, 4, {-1, -2}},
      {"dictionary", "x y\ny x\n", false, true, 1.0, 2, 2, 2, 4, {-1, 2}},
      {"dictionary keeps signs apart", "5 -5 05\n", false, true, 1.0, 1, 3, 3, 3, {-1, 2, 3}},
      // With preprocessing the tokens are numbers and the dictionary stays unused.
      {"dictionary unused by preprocessing", "-4 9\n-4\n", true, true, 2.0, 2, 1, 1, 2, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.pre_pro = c.pre_pro;
    e.use_dic = c.use_dic;
    e.start_time = std::clock();
    ASSERT_TRUE(Load_instance(e, WriteFile(c.text), c.minsup));
    EXPECT_EQ(e.N, c.N);
    EXPECT_EQ(e.L, c.L);
    EXPECT_EQ(e.M, c.M);
    EXPECT_EQ(e.E, c.E);
    Values path;
    // Follows first children only and ignores siblings, so it reads the path that the first
    // inserted sequence began.
    for (std::int32_t x = e.Tree[0].chld; x != -1; x = e.Tree[x].chld) path.push_back(e.Tree[x].item);
    EXPECT_EQ(path, c.path);
    if (!c.use_dic || c.pre_pro) {
      EXPECT_TRUE(e.item_map.empty());
    } else {
      // One reverse entry per item number is needed to turn each number back into its token. In
      // the case with 5, -5 and 05 these are three separate tokens, so L is 3.
      EXPECT_EQ(e.item_map_rev.size(), static_cast<std::size_t>(e.L));
    }
  }
}

TEST(RAZivuvLoader, SpentBudgetLoadsNothing) {
  Engine e;
  // With no time allowed, not even the first sequence goes in. The load still returns true, so the
  // caller sees an empty result rather than a failure, and the tree holds its root alone.
  e.time_limit = 0;
  e.start_time = std::clock();
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 2\n-1 2\n"), 1.0));
  EXPECT_EQ(e.N, 0);
  EXPECT_EQ(e.Tree.size(), 1u);
}

// The magnitude of -2147483648 is one more than a signed 32-bit integer can hold, so it cannot
// become an item number. The message must point to the line holding it.
TEST(RAZivuvLoader, TheOneValueWithoutAnItemNumberIsOutOfRange) {
  Engine e;
  e.start_time = std::clock();
  try {
    Load_instance(e, WriteFile("-1\n3 -2147483648\n"), 1.0);
    FAIL() << "accepted";
  } catch (const std::out_of_range& error) {
    EXPECT_NE(std::string(error.what()).find("at line 2 of"), std::string::npos) << error.what();
  }
}

std::vector<Values> Mined(Engine& e) {
  // Mining uses up the stack of root patterns, so an engine can be mined once per load. The checks
  // below also tie the pattern counter to the number of patterns collected.
  Freq_miner(e);
  std::vector<Values> out;
  for (std::size_t i = 0; i < e.collectedPatterns.size(); ++i) out.push_back(e.collectedPatterns.Pattern(i));
  EXPECT_EQ(e.num_patt, static_cast<std::int64_t>(out.size()));
  EXPECT_TRUE(e.DFS.empty());
  return out;
}

TEST(RAZivuvMiner, ItemEarlierInTheProjectionItemsetStillExtendsALaterOne) {
  // (3 1)(1 3): 3 precedes the match of 1 in its itemset, so the later itemset (1 3) is the
  // one that supports [-1, 3].
  auto built = Built({{-3, 1, -1, 3}});
  Engine& e = *built;
  std::vector<Values> got = Mined(e);
  EXPECT_NE(std::find(got.begin(), got.end(), Values{-1, 3}), got.end());
  // The whole sequence must be found as well, which takes an itemset extension, a new itemset and
  // another itemset extension in turn.
  EXPECT_NE(std::find(got.begin(), got.end(), Values{-3, 1, -1, 3}), got.end());
}

TEST(RAZivuvMiner, EachPathCountsOncePerCandidate) {
  // Item 2 repeats below the match of 1, in its itemset and in later ones: one sequence, support 1.
  auto built = Built({{-1, 2, 2, -1, 2, -2}, {-1, -2}}, 2.0);
  Engine& e = *built;
  std::vector<Values> got = Mined(e);
  // {-1, 2} occurs only in the first sequence, though 2 matches there more than once. Counting
  // matches instead of sequences would lift it to the support of 2 and report it.
  EXPECT_EQ(got, (std::vector<Values>{{-1, -2}}));
  auto again = Built({{-1, 2, 2, -1, 2, -2}, {-1, 2}}, 2.0);
  // The reverse case: {-1, -2} now has only the first sequence, where 2 follows in two later
  // itemsets but counts once, while {-1, 2} is in both.
  EXPECT_EQ(Mined(*again), (std::vector<Values>{{-1, 2}}));
}

}  // namespace
}  // namespace razivuv
