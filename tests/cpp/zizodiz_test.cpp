// ZIZodiz internals: the hybrid tree (arcs, tail records and their chains, root occurrences), the
// depth limit chosen from the position profile, the tail scan and its first-occurrence tests.
#include <gtest/gtest.h>

#include "test_files.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "prefixprojection/freq_miner.h"
#include "prefixprojection/load_inst.h"
#include "zizodiz/build_mdd.h"
#include "zizodiz/freq_miner.h"
#include "zizodiz/load_inst.h"

namespace zizodiz {
namespace {

using Seq = std::vector<std::int32_t>;

// The temporary stream dies at the end of its statement, so the text is flushed and the file
// closed before the path is returned to a loader. A second call with the same name overwrites the
// first file.
std::string WriteFile(const std::string& name, const std::string& text) {
  std::string path = test_files::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

// Inserts sequences given as (tree part, tail) into an empty tree with items 1 .. L; every root
// is kept (theta 0).
void Insert(Engine& e, std::uint64_t L, std::vector<std::pair<Seq, Seq>> seqs) {
  // Grow_items gets nothing but the engine, so L has to be set before it runs. Finish_roots comes
  // last, once every sequence has been counted; a test that wants a higher theta sets it after
  // this function returns.
  Reset_tree(e);
  e.L = L;
  Grow_items(e);
  // Build_MDD takes both parts as mutable vectors, which is why seqs is passed by value: whatever
  // it changes, such as the sign of a positive first value, stays in this function's copy.
  for (auto& [arcs, tail] : seqs) Build_MDD(e, arcs, tail);
  e.theta = 0;
  Finish_roots(e);
}

// Roots are found by their first value, which is negative because it opens an itemset. The
// reference points into e.DFS, so it must not be kept across a change to that vector.
const Pattern& Root(const Engine& e, std::int32_t item) {
  for (const Pattern& p : e.DFS) {
    if (p.seq[0] == -item) return p;
  }
  // Being static, the fallback outlives the call, so a missing root still gives a valid reference
  // and shows up as a failed expectation at the caller.
  static const Pattern kNone;
  return kNone;
}

// The tail occurrences of item's root pattern as (signed position, record) pairs.
std::vector<std::pair<std::int32_t, std::uint32_t>> TailOccurrences(const Engine& e, std::int32_t item) {
  std::vector<std::pair<std::int32_t, std::uint32_t>> out;
  for (const VPattern& v : e.VDFS) {
    // VDFS need not line up with DFS: each entry names its pattern through ass_patt, an index into
    // DFS, so the item has to be looked up there.
    if (e.DFS[v.ass_patt].seq[0] != -item) continue;
    for (std::size_t i = 0; i < v.str_pnt.size(); ++i) out.emplace_back(v.str_pnt[i], v.seq_ID[i]);
  }
  return out;
}

// The items of a stored tail, as a vector to compare.
Seq StoredTail(const Engine& e, TailRange r) {
  const common::SequenceView v = TailItems(e, r);
  return Seq(v.begin(), v.end());
}

TEST(ZIZodizTree, SequencesShareArcsOfACommonBeginning) {
  Engine e;
  Insert(e, 4, {{{-1, 2, -3}, {}}, {{-1, 2, -4}, {}}});
  struct Row {
    std::uint32_t arc, chld, sibl, freq, anct;
    std::int32_t itmset, item;
  };
  // Arc 0 is the root, with item 0 and itemset 1. The arcs of -1 and 2 are shared and reach freq
  // 2, while -3 and -4 open itemset 2 as siblings 3 and 4. A 0 in chld, sibl or anct means there
  // is none.
  const Row rows[] = {
      {0, 1, 0, 0, 0, 1, 0},  {1, 2, 0, 2, 0, 1, -1}, {2, 3, 0, 2, 0, 1, 2},
      {3, 0, 4, 1, 0, 2, -3}, {4, 0, 0, 1, 0, 2, -4},
  };
  ASSERT_EQ(e.Tree.size(), 5u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arc);
    const Arc& a = e.Tree[r.arc];
    EXPECT_EQ(a.chld, r.chld);
    EXPECT_EQ(a.sibl, r.sibl);
    EXPECT_EQ(a.freq, r.freq);
    EXPECT_EQ(a.anct, r.anct);
    EXPECT_EQ(a.itmset, r.itmset);
    EXPECT_EQ(a.item, r.item);
  }
  const std::uint64_t support[] = {2, 2, 1, 1};
  for (std::int32_t item = 1; item <= 4; ++item) {
    EXPECT_EQ(Root(e, item).freq, support[item - 1]) << item;
    // Items 1 to 4 were first inserted in that order, so each item's only arc has the item's own
    // number.
    EXPECT_EQ(Root(e, item).str_pnt, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(item)}));
  }
  // E counts values as they were given, not arcs: 3 + 3 = 6, although the tree holds only four
  // arcs besides the root.
  EXPECT_EQ(e.E, 6u);
}

TEST(ZIZodizTree, RepeatedItemLinksToItsEarlierArc) {
  Engine e;
  Insert(e, 2, {{{-1, -2, -1}, {}}});
  EXPECT_EQ(e.Tree[3].anct, 1u);
  // Arc 3 repeats item 1 below arc 1, in a sequence that arc 1 has already counted. The root
  // pattern therefore lists arc 1 alone and its support stays 1.
  EXPECT_EQ(Root(e, 1).str_pnt, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Root(e, 1).freq, 1u);
}

TEST(ZIZodizTree, LaterTailsChainFromTheFirstTailOfTheirArc) {
  Engine e;
  Insert(e, 4, {{{-1}, {-2, 3}}, {{-1}, {-2, -4}}, {{-1}, {-3}}});
  // The negative itmset goes with an arc that ends in a tail: its chld is then an index into
  // CTree, not Tree. Slot 0 of CTree is not a record, so one tail gives size 2.
  EXPECT_EQ(e.Tree[1].itmset, -1);
  EXPECT_EQ(e.Tree[1].chld, 1u);
  ASSERT_EQ(e.CTree.size(), 2u);
  ASSERT_EQ(e.CTree[1].ancest.size(), 1u);
  EXPECT_EQ(e.CTree[1].ancest[0].item, 1u);
  EXPECT_EQ(e.CTree[1].ancest[0].arc, 1u);
  EXPECT_EQ(StoredTail(e, e.CTree[1].seq), (Seq{-2, 3}));
  // Newest first: CTree[1] -> VTree[2] -> VTree[1].
  ASSERT_EQ(e.VTree.size(), 3u);
  // Links to VTree hold the index plus one, which leaves 0 free to end the chain: 3 leads to
  // VTree[2], whose 2 leads to VTree[1].
  EXPECT_EQ(e.CTree[1].chain, 3u);
  EXPECT_EQ(e.VTree[2].sibl, 2u);
  EXPECT_EQ(e.VTree[1].sibl, 0u);
  EXPECT_EQ(StoredTail(e, e.VTree[1].seq), (Seq{-2, -4}));
  // A CArc occurrence is negative, a VArc one positive; a last item is counted, not recorded.
  EXPECT_EQ(TailOccurrences(e, 2), (std::vector<std::pair<std::int32_t, std::uint32_t>>{{-1, 1}, {1, 1}}));
  EXPECT_TRUE(TailOccurrences(e, 3).empty());
  EXPECT_TRUE(TailOccurrences(e, 4).empty());
  const std::uint64_t support[] = {3, 2, 2, 1};
  for (std::int32_t item = 1; item <= 4; ++item) EXPECT_EQ(Root(e, item).freq, support[item - 1]) << item;
}

TEST(ZIZodizTree, AnItemCountsOncePerSequence) {
  Engine e;
  Insert(e, 3, {{{-1}, {-2, -1, -2, 3}}});
  EXPECT_EQ(Root(e, 1).freq, 1u);
  EXPECT_TRUE(TailOccurrences(e, 1).empty());  // counted on its arc
  EXPECT_EQ(Root(e, 2).freq, 1u);
  EXPECT_EQ(TailOccurrences(e, 2), (std::vector<std::pair<std::int32_t, std::uint32_t>>{{-1, 1}}));
  // Repeats count towards E even though they add no support: one arc value plus four tail values.
  EXPECT_EQ(e.E, 5u);
}

TEST(ZIZodizTree, PositiveFirstValueOpensTheFirstItemset) {
  Engine e;
  Insert(e, 3, {{{2, 3}, {}}, {{}, {1, -3}}});
  EXPECT_EQ(e.Tree[1].item, -2);
  EXPECT_EQ(e.Tree[1].itmset, 1);
  EXPECT_EQ(e.Tree[2].itmset, 1);
  EXPECT_EQ(StoredTail(e, e.CTree[1].seq), (Seq{-1, -3}));
}

TEST(ZIZodizLoader, PlainPathHangsEveryLineFromTheRoot) {
  Engine e;
  e.start_time = std::clock();
  // The blank line counts in N but leaves no tail. The other three lines give one CTree record and
  // two VTree records, each table having an extra slot 0, and Tree keeps only its root.
  ASSERT_TRUE(Load_instance(e, WriteFile("ziz_plain.txt", "-1 2 -3\n\n-3 -1\n-2\n"), 1.0));
  EXPECT_EQ(e.N, 4u);
  EXPECT_EQ(e.M, 3u);
  EXPECT_EQ(e.L, 3u);
  EXPECT_EQ(e.E, 6u);
  EXPECT_EQ(e.Tree.size(), 1u);
  EXPECT_EQ(e.CTree.size(), 2u);
  EXPECT_EQ(e.VTree.size(), 3u);
  EXPECT_EQ(StoredTail(e, e.CTree[1].seq), (Seq{-1, 2, -3}));
  EXPECT_TRUE(e.itmset_exists);
  EXPECT_EQ(Root(e, 3).freq, 2u);
}

TEST(ZIZodizLoader, DepthLimitCutsLinesIntoArcsAndTails) {
  struct Case {
    const char* name;
    const char* text;
    std::uint32_t mlim, arcs, ctree, vtree;
  };
  // With mlim 0 only position 0 becomes an arc. All six "spread" lines begin with -1, so Tree is
  // the root plus one arc, the first tail goes to CTree[1] and the other five to VTree, giving
  // sizes 2, 2 and 6.
  const Case cases[] = {
      // Four identical lines: the tree never branches, so nothing is cut.
      {"same", "-1 -2 -3 -4 -5 -6\n-1 -2 -3 -4 -5 -6\n-1 -2 -3 -4 -5 -6\n-1 -2 -3 -4 -5 -6\n", 6, 7, 1, 1},
      // Six different second items at position 1: lines are cut after their first item.
      {"spread",
       "-1 -2 -3 -4 -5 -6 -7\n-1 -3 -2 -4 -5 -6 -7\n-1 -4 -2 -3 -5 -6 -7\n"
       "-1 -5 -2 -3 -4 -6 -7\n-1 -6 -2 -3\n-1 -7\n",
       0, 2, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.pre_pro = true;
    e.start_time = std::clock();
    ASSERT_TRUE(Load_instance(e, WriteFile("ziz_cut.txt", c.text), 1.0));
    EXPECT_EQ(e.mlim, c.mlim);
    EXPECT_EQ(e.Tree.size(), c.arcs);
    EXPECT_EQ(e.CTree.size(), c.ctree);
    EXPECT_EQ(e.VTree.size(), c.vtree);
    EXPECT_EQ(e.VDFS.empty(), c.ctree == 1);
  }
}

TEST(ZIZodizLoader, DepthLimitFromTheProfile) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> MN, ml;
    std::uint32_t M, real_L;
    bool itmset_exists;
    std::uint32_t mlim;
  };
  // A result equal to M means no cut. The first two rows differ only in itmset_exists, which moves
  // the limit from 6 to 0; dropping the last position of the fifth row moves it from 3 to M in the
  // sixth.
  const Case cases[] = {
      {"no blow-up", {4, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 1}, 6, 6, false, 6},
      {"itemsets double the estimate", {4, 4, 4, 4, 4, 4}, {1, 1, 1, 1, 1, 1}, 6, 6, true, 0},
      {"blow-up at 1, window from 0", {6, 6, 5, 5, 4, 4, 4}, {1, 6, 5, 5, 4, 4, 4}, 7, 7, false, 0},
      {"blow-up at 0 is scanned from 0", {5, 5, 5, 5, 5, 5, 5, 5}, {5, 1, 1, 1, 1, 1, 1, 1}, 8, 5, false, 0},
      {"blow-up at 0, later window end", {8, 8, 8, 1, 1, 1, 1}, {4, 1, 1, 1, 1, 1, 1}, 7, 4, false, 3},
      {"blow-up at 0, no window end qualifies", {8, 8, 8, 1, 1, 1}, {4, 1, 1, 1, 1, 1}, 6, 4, false, 6},
      {"blow-up at 3, window from 2", {40, 40, 40, 40, 30, 25, 21, 5}, {1, 2, 2, 9, 9, 9, 9, 9}, 8, 8, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Choose_mlim receives bare pointers without a length, so each profile is padded with zeros to
    // kProfileSize instead of ending after the M listed positions.
    std::vector<std::uint64_t> MN(kProfileSize, 0), ml(kProfileSize, 0);
    std::copy(c.MN.begin(), c.MN.end(), MN.begin());
    std::copy(c.ml.begin(), c.ml.end(), ml.begin());
    EXPECT_EQ(Choose_mlim(MN.data(), ml.data(), c.M, c.real_L, c.itmset_exists), c.mlim);
  }
}

TEST(ZIZodizLoader, PreprocessingStoresOnlyLinesThatKeepAnItem) {
  Engine e;
  e.pre_pro = true;
  e.start_time = std::clock();
  // Items 4 and 5 are infrequent; 6 takes over the itemset start of 5. The third line keeps nothing.
  ASSERT_TRUE(Load_instance(e, WriteFile("ziz_pre.txt", "-5 6 -7\n-6 -7\n-4\n"), 2.0));
  EXPECT_EQ(e.theta, 2u);
  EXPECT_EQ(e.L, 2u);
  EXPECT_EQ(e.N, 2u);
  // The table is indexed by item minus one, and -1 marks a dropped item: 6 becomes 1 and 7 becomes
  // 2. Both remaining lines turn into -1 -2 and share two arcs, hence three entries in Tree with
  // the root.
  EXPECT_EQ(e.item_dic, (std::vector<std::int32_t>{-1, -1, -1, -1, -1, 1, 2}));
  EXPECT_EQ(e.Tree[1].item, -1);
  EXPECT_EQ(e.Tree[2].item, -2);
  EXPECT_EQ(e.Tree.size(), 3u);
}

// The scan of one tail for the candidates of `seq`, as the miner calls it.
struct TailScan {
  Engine e;
  TailScan(std::uint64_t L, Seq seq, Seq list) {
    Reset_tree(e);
    e.L = L;
    Grow_items(e);
    e.search._patt.seq = std::move(seq);
    e.search._patt.list = std::make_shared<const Seq>(std::move(list));
  }
  // A pnt of 0 scans on from inside a tail; otherwise pnt is the arc of the projection point. With
  // a nonzero pnt, Build_MDD must already have created CTree[1], because the ancestors are read
  // from it.
  void Scan(const Seq& tail, int pos, int num_found, std::uint32_t pnt, int sgn) {
    Prepare_step(e);
    // path_anc, indexed by item minus one, tells the scan which items already have an arc above
    // this tail, so that it can decide whether an occurrence in the tail is a first one.
    if (pnt != 0) {
      for (const AncestorSlot& a : e.CTree[1].ancest) e.search.path_anc[a.item - 1] = a.arc;
    }
    // The 7 is an arbitrary record number: the tests read back only supports and positions.
    Mine_vec(e, 7, pos, num_found, {tail.data(), tail.size()}, pnt, sgn);
  }
  // Slot j of pot_patt and of pot_vpatt belongs to entry j of the candidate list, so results are
  // read in list order.
  std::uint64_t Freq(std::size_t j) const { return e.search.pot_patt[j].freq; }
  std::vector<std::int32_t> Positions(std::size_t j) const { return e.search.pot_vpatt[j].str_pnt; }
};

TEST(ZIZodizTailScan, InsideATail) {
  struct Case {
    const char* name;
    Seq seq, list, tail;
    int pos, num_found;
    std::vector<std::uint64_t> freq;
    std::vector<std::vector<std::int32_t>> positions;
  };
  // In the first case 3 is at index 1, giving position 2, while -2 is the last value and is
  // counted without a position. Where num_found is 0, the whole itemset (4 5) must be matched
  // before 7 counts: 4 5 7 gives 1, but in 4 7 5 the 7 has passed before 5 is found.
  const Case cases[] = {
      {"continuation then next itemset", {-1}, {-2, 3}, {2, 3, -2}, 0, -1, {1, 1}, {{}, {2}}},
      {"first occurrence only", {-1}, {-2}, {-2, -2, -2}, 0, -1, {1}, {{1}}},
      {"last itemset matched in order", {-4, 5}, {7}, {-4, 5, 7}, 0, 0, {1}, {{}}},
      {"last itemset out of order", {-4, 5}, {7}, {-4, 7, 5}, 0, 0, {0}, {{}}},
      {"scan from inside", {-1}, {-3, 3}, {-1, 3, -2, -3, -1}, 1, -1, {1, 1}, {{4}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailScan t(8, c.seq, c.list);
    t.Scan(c.tail, c.pos, c.num_found, 0, +1);
    for (std::size_t j = 0; j < c.list.size(); ++j) {
      EXPECT_EQ(t.Freq(j), c.freq[j]) << "candidate " << c.list[j];
      EXPECT_EQ(t.Positions(j), c.positions[j]) << "candidate " << c.list[j];
    }
  }
}

TEST(ZIZodizTailScan, BelowAProjectionPointTheTreePartSettlesFirstOccurrences) {
  struct Case {
    const char* name;
    Seq arcs, tail, seq, list;
    std::uint32_t pnt;
    int num_found;
    std::vector<std::uint64_t> freq;
  };
  const Case cases[] = {
      // Item 2's arc lies in an itemset after p's: the arc counted the sequence already.
      {"s-extension counted on an arc", {-1, -2, -3}, {-2, -4}, {-1}, {-2, -4}, 1, 0, {0, 1}},
      // Item 2 never occurs before: the tail holds its first itemset extension, although p lies
      // in the first itemset, as the root does.
      {"i-extension with no earlier occurrence", {-1}, {-3, -1, 2}, {-1}, {2}, 1, 0, {1}},
      // Item 2 precedes p in p's itemset, so that occurrence does not extend the pattern.
      {"i-extension after an occurrence before p", {-2, 1}, {-1, 2}, {-1}, {2}, 2, -1, {1}},
      // Item 2 follows p in p's itemset, where the same-itemset walk counted it.
      {"i-extension after an occurrence after p", {-1, 2}, {-1, 2}, {-1}, {2}, 1, -1, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailScan t(4, c.seq, c.list);
    Seq arcs = c.arcs, tail = c.tail;
    // The constructor leaves an empty tree with its items grown, so the sequence can be built
    // directly. It must be built before the next line, which reads the tail back from CTree[1].
    Build_MDD(t.e, arcs, tail);
    t.Scan(StoredTail(t.e, t.e.CTree[1].seq), 0, c.num_found, c.pnt, -1);
    for (std::size_t j = 0; j < c.list.size(); ++j) EXPECT_EQ(t.Freq(j), c.freq[j]) << c.list[j];
  }
}

TEST(ZIZodizMiner, ReportsInCandidateListOrderAndExtendsTheLastFirst) {
  Engine e;
  common::SequenceList db;
  for (const Seq& s : {Seq{-1, -2, -3}, Seq{-1, -2}, Seq{-2, -3}}) {
    db.Open();
    for (std::int32_t v : s) db.Append(v);
  }
  e.start_time = std::clock();
  Load_py(e, std::move(db), 2.0);
  Freq_miner(e);
  // Only (1)(2) and (2)(3) reach support 2 with more than one item; single items are not
  // collected. Item 2's root is extended before item 1's, so (2)(3) comes out first.
  ASSERT_EQ(e.collectedPatterns.size(), 2u);
  EXPECT_EQ(e.collectedPatterns.Pattern(0), (Seq{-2, -3}));
  EXPECT_EQ(e.collectedPatterns.Pattern(1), (Seq{-1, -2}));
  EXPECT_TRUE(e.DFS.empty());
  EXPECT_TRUE(e.VDFS.empty());
}

TEST(ZIZodizMiner, SupportsBeyond32BitsPrintWhole) {
  Engine e;
  const std::string path = test_files::TempDir() + "ziz_wide.txt";
  std::remove(path.c_str());
  e.report.Begin(false, path);
  // The support exceeds 4294967295; cut to 32 bits it would print as 705032704.
  Out_patt(e, {-1, 2}, 5000000000ULL);
  e.report.End();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "-1 2 \n************** Freq: 5000000000\n");
  EXPECT_EQ(e.collectedPatterns.Pattern(0), (Seq{-1, 2}));
}

// Random databases whose lines share a few beginnings and then spread, so the profile cuts them
// into arcs and tails; the patterns must be PrefixProjection's on the same preprocessed file.
std::string CutDatabase(std::mt19937& rng, bool itemsets, int fewest = 20, int most = 45, int longest = 12) {
  std::uniform_int_distribution<int> item(1, 9), length(3, longest), coin(0, 3);
  const Seq beginnings[] = {{-1, -2, -3}, {-2, -1, -4}, {-1, -5}};
  std::string text;
  const int lines = std::uniform_int_distribution<int>(fewest, most)(rng);
  for (int n = 0; n < lines; ++n) {
    Seq line = beginnings[std::uniform_int_distribution<int>(0, 2)(rng)];
    Seq itemset = {-line.back()};
    const int extra = length(rng);
    for (int k = 0; k < extra; ++k) {
      const int v = item(rng);
      if (itemsets && coin(rng) == 0 && std::find(itemset.begin(), itemset.end(), v) == itemset.end()) {
        line.push_back(v);
        itemset.push_back(v);
      } else {
        line.push_back(-v);
        itemset.assign(1, v);
      }
    }
    for (std::int32_t v : line) text += std::to_string(v) + " ";
    text += "\n";
  }
  return text;
}

// The set makes the comparison independent of the order in which each engine reports. It would
// also hide a pattern reported twice, so callers must compare the sizes as well.
std::set<Seq> PatternSet(const common::Collected& c) {
  std::set<Seq> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.insert(c.Pattern(i));
  return out;
}

// PrefixProjection mines the file at `path` at `minsup` into the patterns `e` found.
void ExpectPrefixProjectionAgrees(const Engine& e, const std::string& path, double minsup) {
  prefixprojection::Engine pp;
  pp.pre_pro = true;
  pp.start_time = std::clock();
  ASSERT_TRUE(prefixprojection::Load_instance(pp, path, minsup));
  prefixprojection::Freq_miner(pp);
  EXPECT_EQ(PatternSet(e.collectedPatterns), PatternSet(pp.collected_patterns));
  EXPECT_EQ(e.collectedPatterns.size(), pp.collected_patterns.size());
}

TEST(ZIZodizMiner, CutDatabasesAgreeWithPrefixProjection) {
  std::mt19937 rng(20240607);
  int cut = 0, deeper = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const std::string path = WriteFile("ziz_random_cut.txt", CutDatabase(rng, round % 2 == 1));
    const double minsup = round % 3 == 0 ? 0.3 : 4.0;
    Engine e;
    e.pre_pro = true;
    e.start_time = std::clock();
    ASSERT_TRUE(Load_instance(e, path, minsup));
    cut += e.mlim < e.M;
    deeper += e.mlim > 0 && e.mlim < e.M;
    Freq_miner(e);
    ExpectPrefixProjectionAgrees(e, path, minsup);
  }
  EXPECT_GE(cut, 50);
  EXPECT_GE(deeper, 10);
}

// Many sequences cut into tails: patterns occur in enough tails for their counts to be taken
// from the tails' item sets, and their occurrences handed on from the first items those hold.
TEST(ZIZodizMiner, TailsCountedBySetsAgreeWithPrefixProjection) {
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string path = WriteFile("ziz_random_sets.txt", CutDatabase(rng, false, 200, 300, 40));
    const double minsup = round % 2 == 0 ? 0.6 : 120.0;
    Engine e;
    e.pre_pro = true;
    e.start_time = std::clock();
    ASSERT_TRUE(Load_instance(e, path, minsup));
    Freq_miner(e);
    ExpectPrefixProjectionAgrees(e, path, minsup);
  }
}

// Patterns with their supports as a report file holds them.
std::map<Seq, std::uint64_t> ReadReport(const std::string& path) {
  const auto report = test_files::ReadReport(path);
  return {report.begin(), report.end()};
}

TEST(ZIZodizMiner, RepeatedItemInAnItemsetCountsASequenceOnce) {
  // The second 2 of (1)(2 2)(3) follows the point of (1) in its itemset like the first; were it
  // counted too, (1 2) would count the sequence twice. The split points put the repeat in the
  // tree part, at the start of a tail or inside one.
  const std::vector<Seq> db = {{-1, 2, 2, -3},          {-1, 2, -3, 3},      {-2, 2, -1, 1},
                               {-1, 2, 3, 2, 2, -3, 3, 3}, {-4, -1, 1, 1, -1, 1}, {-5, 5, 5, -5, 5}};
  std::string text;
  for (const Seq& line : db) {
    for (std::int32_t v : line) text += std::to_string(v) + " ";
    text += "\n";
  }
  const std::string data = WriteFile("ziz_repeats.txt", text);
  const std::string out = test_files::TempDir() + "ziz_repeats_report.txt";
  for (std::uint64_t theta : {1u, 2u}) {
    std::remove(out.c_str());
    prefixprojection::Engine pp;
    pp.start_time = std::clock();
    pp.report.Begin(false, out);
    ASSERT_TRUE(prefixprojection::Load_instance(pp, data, static_cast<double>(theta)));
    prefixprojection::Freq_miner(pp);
    pp.report.End();
    const std::map<Seq, std::uint64_t> expected = ReadReport(out);
    ASSERT_EQ(expected.at({-1, 2}), 3u);
    for (std::size_t split : {0u, 1u, 2u, 3u, 4u, 5u, 8u}) {
      SCOPED_TRACE(split);
      std::vector<std::pair<Seq, Seq>> cut;
      for (const Seq& line : db) {
        const std::size_t at = std::min(split, line.size());
        cut.emplace_back(Seq(line.begin(), line.begin() + at), Seq(line.begin() + at, line.end()));
      }
      Engine e;
      Insert(e, 5, cut);
      // No loader runs here, so these fields are set by hand, after Insert has left theta at 0.
      // Roots below the new theta remain, but no extension can exceed its root's support, so they
      // add nothing to the report.
      e.theta = theta;
      e.itmset_exists = true;
      e.start_time = std::clock();
      std::remove(out.c_str());
      e.report.Begin(false, out);
      Freq_miner(e);
      e.report.End();
      EXPECT_EQ(ReadReport(out), expected);
    }
  }
}

}  // namespace
}  // namespace zizodiz
