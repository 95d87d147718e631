// VozevIVIvira internals: tree invariants, the loader, tails stored and scanned, and the same
// patterns and supports whatever the split point between arcs and tails.
#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "largehm/build_mdd.h"
#include "largehm/freq_miner.h"
#include "largehm/load_inst.h"

namespace largehm {
namespace {

using Seq = std::vector<std::int32_t>;
using Db = std::vector<Seq>;
// Reported patterns with their supports, in report order.
using Mined = std::vector<std::pair<Seq, std::uint64_t>>;

std::string WriteDb(const Db& db, const std::string& name = "lhm_db.txt") {
  std::string path = test_files::TempDir() + name;
  std::ofstream out(path);
  for (const Seq& s : db) {
    for (std::size_t i = 0; i < s.size(); ++i) out << (i ? " " : "") << s[i];
    out << "\n";
  }
  return path;
}

Mined ParseReport(const std::string& path) { return test_files::ReadReport(path); }

// Loads `path` with split point `mlim` (tails after the first mlim items of every line), mines it
// and reads the report back.
Mined MineFile(const std::string& path, double minsup, std::uint32_t mlim) {
  Engine e;
  e.mlim = mlim;
  e.start_time = std::clock();
  std::string out = test_files::TempDir() + "lhm_report.txt";
  std::remove(out.c_str());
  e.report.Begin(false, out);
  EXPECT_TRUE(Load_instance(e, path, minsup));
  Freq_miner(e);
  e.report.End();
  EXPECT_TRUE(e.DFS.empty());
  EXPECT_TRUE(e.VDFS.empty());
  return ParseReport(out);
}

// Brute-force reference: itemsets in order, each matched in order inside a later data itemset.
std::vector<Seq> Itemsets(const Seq& s) {
  std::vector<Seq> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 0 || s[i] < 0) out.emplace_back();
    out.back().push_back(std::abs(s[i]));
  }
  return out;
}

bool Contains(const std::vector<Seq>& data, const std::vector<Seq>& patt) {
  std::size_t k = 0;
  for (const Seq& p : patt) {
    auto fits = [&p](const Seq& d) {
      auto it = d.begin();
      for (std::int32_t x : p) {
        it = std::find(it, d.end(), x);
        if (it == d.end()) return false;
        ++it;
      }
      return true;
    };
    while (k < data.size() && !fits(data[k])) ++k;
    if (k == data.size()) return false;
    ++k;
  }
  return true;
}

std::map<Seq, std::uint64_t> BruteForce(const Db& db, std::uint64_t theta) {
  std::vector<std::vector<Seq>> sets;
  std::vector<std::int32_t> items;
  for (const Seq& s : db) {
    sets.push_back(Itemsets(s));
    for (std::int32_t v : s) items.push_back(std::abs(v));
  }
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  auto support = [&sets](const Seq& p) {
    std::vector<Seq> ps = Itemsets(p);
    return static_cast<std::uint64_t>(
        std::count_if(sets.begin(), sets.end(), [&ps](const auto& d) { return Contains(d, ps); }));
  };
  std::map<Seq, std::uint64_t> found;
  std::vector<Seq> stack;
  for (std::int32_t i : items) {
    if (support({-i}) >= theta) stack.push_back({-i});
  }
  while (!stack.empty()) {
    Seq p = stack.back();
    stack.pop_back();
    for (std::int32_t i : items) {
      for (std::int32_t x : {i, -i}) {
        Seq child = p;
        child.push_back(x);
        std::uint64_t sup = support(child);
        if (sup >= theta) {
          found[child] = sup;
          stack.push_back(child);
        }
      }
    }
  }
  return found;
}

// Seeded random databases: itemsets of distinct items in random order (so itemsets are not
// sorted), some empty lines, sometimes a positive first value.
Db RandomDb(std::mt19937& rng) {
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Db db(static_cast<std::size_t>(pick(1, 12)));
  const int n_items = pick(1, 7);
  for (Seq& s : db) {
    if (pick(0, 9) == 0) continue;
    for (int sets = pick(1, 5); sets > 0; --sets) {
      std::vector<std::int32_t> members(static_cast<std::size_t>(n_items));
      for (int i = 0; i < n_items; ++i) members[static_cast<std::size_t>(i)] = i + 1;
      std::shuffle(members.begin(), members.end(), rng);
      members.resize(static_cast<std::size_t>(pick(1, std::min(3, n_items))));
      s.push_back(-members[0]);
      s.insert(s.end(), members.begin() + 1, members.end());
    }
    if (pick(0, 7) == 0) s[0] = -s[0];
  }
  return db;
}

// Drops stack entries above the pattern `seq`, then extends it.
void ExtendAt(Engine& e, const Seq& seq) {
  while (!e.DFS.empty() && e.DFS.back().seq != seq) {
    e.DFS.pop_back();
    if (!e.VDFS.empty() && e.VDFS.back().ass_patt >= static_cast<std::int64_t>(e.DFS.size())) {
      e.VDFS.pop_back();
    }
  }
  ASSERT_FALSE(e.DFS.empty());
  Extend_patt(e, e.DFS.back());
}

const Pattern* FindPattern(const Engine& e, const Seq& seq) {
  for (const Pattern& p : e.DFS) {
    if (p.seq == seq) return &p;
  }
  return nullptr;
}

// The tail occurrences pushed for the pattern `seq`, or null when it has none.
const VPattern* FindTails(const Engine& e, const Seq& seq) {
  for (std::size_t i = 0; i < e.DFS.size(); ++i) {
    if (e.DFS[i].seq != seq) continue;
    for (const VPattern& v : e.VDFS) {
      if (v.ass_patt == static_cast<std::int64_t>(i)) return &v;
    }
  }
  return nullptr;
}

const Pattern& Root(const Engine& e, std::uint32_t k) { return e.DFS[e.root_of[k - 1] - 1]; }
const VPattern& RootTailList(const Engine& e, std::uint32_t k) {
  return e.VDFS[e.root_of[k - 1] - 1];
}

void LoadLines(Engine& e, const Db& db, std::uint32_t mlim, double minsup = 1.0) {
  e.mlim = mlim;
  e.start_time = std::clock();
  EXPECT_TRUE(Load_instance(e, WriteDb(db), minsup));
}

TEST(LargehmTree, SharedPrefixesCountEverySequence) {
  Engine e;
  LoadLines(e, {{-1, 2}, {-1, 2}, {-1, -2}}, UINT32_MAX);
  ASSERT_EQ(e.Tree.size(), 4u);
  const Arc& a = e.Tree[1];
  EXPECT_EQ(a.item, -1);
  EXPECT_EQ(a.itmset, 1);
  EXPECT_EQ(a.freq, 3u);
  EXPECT_EQ(e.Tree[a.chld].item, 2);
  EXPECT_EQ(e.Tree[a.chld].itmset, 1);
  EXPECT_EQ(e.Tree[a.chld].freq, 2u);
  const Arc& second = e.Tree[e.Tree[a.chld].sibl];
  EXPECT_EQ(second.item, -2);
  EXPECT_EQ(second.itmset, 2);
  EXPECT_EQ(second.freq, 1u);
  EXPECT_EQ(Root(e, 1).freq, 3u);
  EXPECT_EQ(Root(e, 2).freq, 3u);
  EXPECT_EQ(Root(e, 2).str_pnt, (std::vector<std::uint64_t>{2, 3}));
}

TEST(LargehmTree, RepeatedItemLinksToItsEarlierArc) {
  Engine e;
  LoadLines(e, {{-1, -1}}, UINT32_MAX);
  ASSERT_EQ(e.Tree.size(), 3u);
  EXPECT_EQ(e.Tree[2].anct, 1u);
  EXPECT_EQ(Root(e, 1).str_pnt, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(Root(e, 1).freq, 1u);
}

// The items a sequence met, as arcs or in its tail, must not carry over into the next one.
TEST(LargehmTree, EachSequenceStartsWithoutTheLastOnesAncestors) {
  Engine e;
  LoadLines(e, {{-1, -2}, {-2, -1}}, UINT32_MAX);
  ASSERT_EQ(e.Tree.size(), 5u);
  for (std::size_t i = 1; i < e.Tree.size(); ++i) EXPECT_EQ(e.Tree[i].anct, 0u) << "arc " << i;

  Engine split;
  LoadLines(split, {{-1, -2}, {-2, -1}}, 1);  // one arc each, the other item in the tail
  EXPECT_EQ(Root(split, 1).freq, 2u);
  EXPECT_EQ(Root(split, 2).freq, 2u);
}

TEST(LargehmTree, PositiveFirstValueOpensTheFirstItemset) {
  // Both lines are the sequence (1 2): one path, itemset numbers from 1.
  Engine e;
  LoadLines(e, {{1, 2}, {-1, 2}}, UINT32_MAX);
  ASSERT_EQ(e.Tree.size(), 3u);
  EXPECT_EQ(e.Tree[1].item, -1);
  EXPECT_EQ(e.Tree[1].itmset, 1);
  EXPECT_EQ(e.Tree[1].freq, 2u);
  EXPECT_EQ(e.Tree[2].itmset, 1);
  EXPECT_TRUE(e.itmset_exists);
  // Also when the whole line is a tail hanging at the root.
  Engine t;
  LoadLines(t, {{1, 2}, {-1, 2}}, 0);
  EXPECT_EQ(t.CTree[0].seq, (Seq{-1, 2}));
  EXPECT_EQ(t.VTree[0].seq, (Seq{-1, 2}));
}

TEST(LargehmLoader, CountsLinesItemsAndThreshold) {
  Engine e;
  LoadLines(e, {{-1, 2, -3}, {}, {-1, -3}}, UINT32_MAX, 0.5);
  EXPECT_EQ(e.N, 3u);
  EXPECT_EQ(e.L, 3u);
  EXPECT_EQ(e.M, 3u);
  EXPECT_EQ(e.E, 5u);
  EXPECT_TRUE(e.itmset_exists);
  EXPECT_EQ(e.theta, 2u);
  EXPECT_TRUE(e.CTree.empty());

  Engine negative;
  LoadLines(negative, {{-4, -2}, {-2}}, UINT32_MAX);
  EXPECT_FALSE(negative.itmset_exists);
  EXPECT_EQ(negative.L, 4u);
}

TEST(LargehmLoader, LastLineWithoutNewlineAndNoTimeLeft) {
  std::string path = test_files::TempDir() + "lhm_nonl.txt";
  std::ofstream(path) << "-1 -2\n-1 -2";
  Engine e;
  e.start_time = std::clock();
  ASSERT_TRUE(Load_instance(e, path, 1.0));
  EXPECT_EQ(e.N, 2u);
  EXPECT_EQ(Root(e, 2).freq, 2u);

  Engine stopped;
  stopped.time_limit = 0;
  stopped.start_time = std::clock();
  ASSERT_TRUE(Load_instance(stopped, path, 1.0));
  EXPECT_EQ(stopped.N, 0u);
  EXPECT_EQ(stopped.Tree.size(), 1u);
}

// A budget used up while loading leaves nothing to mine: the loaded part is not the file, and a
// pattern frequent in it need not be frequent in the whole. Here (1)(2) is in the first 45 % of
// the lines only, so at minsup 0.5 it is frequent in any part that loading reaches in time.
TEST(LargehmLoader, ABudgetUsedUpWhileLoadingMinesNothing) {
  constexpr int kLines = 400000;
  Db db;
  for (int i = 0; i < kLines; ++i) db.push_back(i < kLines * 45 / 100 ? Seq{-1, -2} : Seq{-3, -4});
  const std::string path = WriteDb(db, "lhm_cut.txt");
  const std::string out = test_files::TempDir() + "lhm_cut_report.txt";
  std::remove(out.c_str());
  Engine e;
  e.time_limit = 1;
  e.start_time = std::clock() - (CLOCKS_PER_SEC - CLOCKS_PER_SEC / 500);  // 2 ms left
  e.report.Begin(false, out);
  ASSERT_TRUE(Load_instance(e, path, 0.5));
  ASSERT_LT(e.N, static_cast<std::uint64_t>(kLines)) << "loading was not cut short";
  Freq_miner(e);
  e.report.End();
  EXPECT_EQ(ParseReport(out), Mined{});
}

TEST(LargehmLoader, MissingFileLeavesTheRootOnly) {
  Engine e;
  e.start_time = std::clock();
  EXPECT_FALSE(Load_instance(e, test_files::TempDir() + "lhm_no_such_file.txt", 1.0));
  EXPECT_EQ(e.Tree.size(), 1u);
  EXPECT_EQ(e.N, 0u);
}

TEST(LargehmTails, FirstTailTakesTheTableLaterTailsChainToIt) {
  // Tree part [-1] for both; the tails are [-2 3] and [-2 -4].
  Engine e;
  LoadLines(e, {{-1, -2, 3}, {-1, -2, -4}}, 1);
  ASSERT_EQ(e.CTree.size(), 1u);
  ASSERT_EQ(e.VTree.size(), 1u);
  const Arc& a = e.Tree[1];
  // CTree index 0 is told apart from "no child" by the tail mark.
  EXPECT_TRUE(Mark::HasTail(a));
  EXPECT_EQ(Mark::Tail(a), 0u);
  EXPECT_EQ(a.itmset, 1);
  ASSERT_EQ(e.CTree[0].ancest.size(), 1u);
  EXPECT_EQ(e.CTree[0].ancest[0].item, 1);
  EXPECT_EQ(e.CTree[0].ancest[0].arc, 1u);
  EXPECT_EQ(e.CTree[0].vhead, 1u);
  EXPECT_EQ(e.VTree[0].sibl, 0u);
  // Item 2: counted in both tails, recorded at place 1 of each; 3 and 4 are last, not recorded.
  EXPECT_EQ(Root(e, 2).freq, 2u);
  EXPECT_EQ(RootTailList(e, 2).str_pnt, (std::vector<std::int64_t>{-1, 1}));
  EXPECT_EQ(RootTailList(e, 2).seq_ID, (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(Root(e, 3).freq, 1u);
  EXPECT_TRUE(RootTailList(e, 3).str_pnt.empty());
  EXPECT_EQ(Root(e, 4).freq, 1u);
  EXPECT_EQ(Root(e, 1).freq, 2u);
}

TEST(LargehmTails, ItemInTreePartOrTwiceInTailCountsOnce) {
  Engine e;
  LoadLines(e, {{-1, -2, -1, -2, -2}}, 2);
  EXPECT_EQ(Root(e, 1).freq, 1u);
  EXPECT_EQ(Root(e, 2).freq, 1u);
  EXPECT_TRUE(RootTailList(e, 1).str_pnt.empty());
  EXPECT_TRUE(RootTailList(e, 2).str_pnt.empty());
}

TEST(LargehmTails, TailsAtTheRootWhenTheTreePartIsEmpty) {
  Engine e;
  LoadLines(e, {{-1, -2}, {-3, -1, -2}}, 0);
  EXPECT_TRUE(Mark::HasTail(e.Tree[0]));
  EXPECT_EQ(e.Tree[0].itmset, 0);
  EXPECT_EQ(e.Tree.size(), 1u);
  EXPECT_TRUE(e.CTree[0].ancest.empty());
  EXPECT_EQ(RootTailList(e, 1).str_pnt, (std::vector<std::int64_t>{-1, 2}));
  EXPECT_EQ(RootTailList(e, 1).seq_ID, (std::vector<std::uint64_t>{0, 0}));
}

TEST(LargehmTailScan, TailBelowAPointWithoutTheItemInTheTreePart) {
  // Tree part [-1], tail [-2 3]: the scan from the arc of 1 counts 2 and records place 1;
  // 3 is counted as well but, being last, recorded nowhere.
  Engine e;
  LoadLines(e, {{-1, -2, 3}}, 1);
  Push_roots(e);
  ExtendAt(e, {-1});
  const Pattern* two = FindPattern(e, {-1, -2});
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->freq, 1u);
  EXPECT_TRUE(two->str_pnt.empty());
  const VPattern* tails = FindTails(e, {-1, -2});
  ASSERT_NE(tails, nullptr);
  EXPECT_EQ(tails->str_pnt, (std::vector<std::int64_t>{-1}));
  EXPECT_EQ(tails->seq_ID, (std::vector<std::uint64_t>{0}));
  const Pattern* three = FindPattern(e, {-1, -3});
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->freq, 1u);
  EXPECT_EQ(FindTails(e, {-1, -3}), nullptr);
}

TEST(LargehmTailScan, ItemAlreadyInTheTreePartAfterThePoint) {
  // Tree part [-1 -2], tail [-2 3]: 2 counts once, at its arc, not again from the tail.
  Engine e;
  LoadLines(e, {{-1, -2, -2, 3}}, 2);
  Push_roots(e);
  ExtendAt(e, {-1});
  const Pattern* two = FindPattern(e, {-1, -2});
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->freq, 1u);
  EXPECT_EQ(two->str_pnt, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(FindTails(e, {-1, -2}), nullptr);
}

TEST(LargehmTailScan, OccurrenceAtTheEndOfAnItemsetInALaterTail) {
  // Line 2 is all tail, a VArc at the root: (1 2)(4 5). The pattern (1 2) ends at place 2; its
  // itemset has no item left, so 4 and 5 are new-itemset extensions and only 4 is recorded.
  Engine e;
  LoadLines(e, {{-7}, {-1, 2, -4, 5}}, 0);
  Push_roots(e);
  ExtendAt(e, {-1});
  const VPattern* pair = FindTails(e, {-1, 2});
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(pair->str_pnt, (std::vector<std::int64_t>{2}));
  ExtendAt(e, {-1, 2});
  EXPECT_EQ(FindPattern(e, {-1, 2, 4}), nullptr);
  EXPECT_EQ(FindPattern(e, {-1, 2, 5}), nullptr);
  const VPattern* four = FindTails(e, {-1, 2, -4});
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->str_pnt, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(four->seq_ID, (std::vector<std::uint64_t>{0}));
  ASSERT_NE(FindPattern(e, {-1, 2, -5}), nullptr);
  EXPECT_EQ(FindTails(e, {-1, 2, -5}), nullptr);
}

TEST(LargehmTailScan, LaterTailWithItemsNewerThanTheTable) {
  // The arc of 1 gets its table from line 1, when L was 2; line 2's tail holds item 9, which has
  // no entry and reads as absent from the tree part.
  for (std::uint32_t mlim : {1u, UINT32_MAX}) {
    SCOPED_TRACE(mlim);
    Mined got = MineFile(WriteDb({{-1, -2, -2}, {-1, -9, -2}, {-1, -9}}), 2.0, mlim);
    EXPECT_EQ(got, (Mined{{{-1, -2}, 2}, {{-1, -9}, 2}}));
  }
}

TEST(LargehmMiner, ItemsetExtensionAfterAnItemListedBeforeThePoint) {
  // (1)(2 3)(3 2): the point of (1)(3) is the 3 of the second itemset, where 2 stands before it;
  // the 2 after 3 in the third itemset still makes (1)(3 2).
  const Db db = {{-1, -2, 3, -3, 2}};
  const std::map<Seq, std::uint64_t> expected = BruteForce(db, 1);
  ASSERT_EQ(expected.count({-1, -3, 2}), 1u);
  for (std::uint32_t mlim : {0u, 1u, 2u, 3u, 4u, UINT32_MAX}) {
    SCOPED_TRACE(mlim);
    Mined got = MineFile(WriteDb(db), 1.0, mlim);
    EXPECT_EQ((std::map<Seq, std::uint64_t>(got.begin(), got.end())), expected);
  }
}

TEST(LargehmMiner, RepeatedItemInAnItemsetCountsASequenceOnce) {
  // The second 2 of (1)(2 2)(3) follows the point of (1) in its itemset like the first; were it
  // counted too, (1 2) and (1 2)(3) would gain a second projection point on the same path. The
  // split points put the repeat in the tree part, at the start of a tail or inside one.
  const Db db = {{-1, 2, 2, -3},
                 {-1, 2, -3, 3},
                 {-2, 2, -1, 1},
                 {-1, 2, 3, 2, 2, -3, 3, 3},
                 {-4, -1, 1, 1, -1, 1},
                 {-5, 5, 5, -5, 5}};
  const std::string path = WriteDb(db);
  for (double minsup : {1.0, 2.0}) {
    const std::map<Seq, std::uint64_t> expected =
        BruteForce(db, static_cast<std::uint64_t>(minsup));
    if (minsup == 1.0) {
      ASSERT_EQ(expected.at({-1, 2}), 3u);
      ASSERT_EQ(expected.at({-1, 2, -3}), 3u);
    }
    const Mined whole = MineFile(path, minsup, UINT32_MAX);
    EXPECT_EQ((std::map<Seq, std::uint64_t>(whole.begin(), whole.end())), expected);
    // Tails change where a sequence is counted, never the report or its order.
    for (std::uint32_t mlim : {0u, 1u, 2u, 3u, 4u, 5u, 8u}) {
      SCOPED_TRACE(mlim);
      EXPECT_EQ(MineFile(path, minsup, mlim), whole);
    }
  }
}

TEST(LargehmMiner, SupportsBeyond32Bits) {
  // Arc counts are 64-bit; a support above 2^32 must reach the report whole.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
  Engine e;
  e.start_time = std::clock();
  common::SequenceList list;
  list.Open();
  list.Append(-1);
  list.Append(-2);
  Load_py(e, std::move(list), 1.0);
  for (std::size_t a = 1; a < e.Tree.size(); ++a) e.Tree[a].freq = big;
  for (Pattern& root : e.DFS) root.freq = big;
  e.theta = big;
  std::string out = test_files::TempDir() + "lhm_big.txt";
  std::remove(out.c_str());
  e.report.Begin(false, out);
  Freq_miner(e);
  e.report.End();
  EXPECT_EQ(ParseReport(out), (Mined{{{-1, -2}, big}}));
}

// The tail machinery against the tree alone and the brute-force count: every split point gives
// the same patterns, supports and report order.
TEST(LargehmAgreement, EverySplitPointMinesTheSame) {
  std::mt19937 rng(20240611);
  int checked = 0;
  for (int round = 0; round < 120; ++round) {
    const Db db = RandomDb(rng);
    const std::string path = WriteDb(db);
    for (double minsup : {1.0, 2.0, 3.0, 0.4}) {
      const std::uint64_t theta =
          minsup < 1.0 ? static_cast<std::uint64_t>(std::ceil(minsup * db.size())) : static_cast<std::uint64_t>(minsup);
      const Mined whole = MineFile(path, minsup, UINT32_MAX);
      ASSERT_EQ((std::map<Seq, std::uint64_t>(whole.begin(), whole.end())), BruteForce(db, theta))
          << "round " << round << " minsup " << minsup;
      for (std::uint32_t mlim : {0u, 1u, 2u, 3u, 4u, 6u, 9u}) {
        ASSERT_EQ(MineFile(path, minsup, mlim), whole)
            << "round " << round << " minsup " << minsup << " mlim " << mlim;
      }
      checked += static_cast<int>(whole.size());
    }
  }
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace largehm
