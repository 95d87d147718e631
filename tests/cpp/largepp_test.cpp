// LargePrefixProjection internals: the real threshold, the candidate lists that prune extensions,
// and reports of supports beyond 32 bits.
#include <gtest/gtest.h>

#include "test_files.h"

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "largepp/freq_miner.h"
#include "largepp/load_inst.h"
#include "prefixprojection/freq_miner.h"
#include "prefixprojection/load_inst.h"
#include "projection_fixtures.h"
#include "razivuv/freq_miner.h"
#include "razivuv/load_inst.h"

namespace largepp {
namespace {

using projection_fixtures::ToList;
using projection_fixtures::Values;

TEST(LargePrefixProjectionTheta, KeepsTheFractionOfAnAbsoluteMinsup) {
  struct Case {
    double minsup;
    std::size_t sequences;
    double theta;
    std::uint64_t least_frequent;  // smallest support that reaches theta
  };
  const Case cases[] = {
      {2.5, 4, 2.5, 3}, {2.0, 4, 2.0, 2}, {1.0, 3, 1.0, 1}, {0.5, 3, 2.0, 2}, {0.3, 10, 3.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "minsup " << c.minsup << " over " << c.sequences);
    Engine e;
    Load_py(e, ToList(std::vector<Values>(c.sequences, Values{-1})), c.minsup);
    EXPECT_EQ(e.theta, c.theta);
    EXPECT_TRUE(e.Frequent(c.least_frequent));
    EXPECT_FALSE(e.Frequent(c.least_frequent - 1));
  }
}

TEST(LargePrefixProjectionTheta, FractionalMinsupDecidesWhichPatternsAreFrequent) {
  for (std::size_t copies : {2, 3}) {
    SCOPED_TRACE(copies);
    Engine e;
    e.start_time = std::clock();
    Load_py(e, ToList(std::vector<Values>(copies, Values{-1, -2})), 2.5);
    Freq_miner(e);
    EXPECT_EQ(GetCollected(e).size(), copies == 3 ? 1u : 0u);
  }
}

// Item 1 is in every sequence; 2 and 3 follow it twice, 4 once and 5 only in s3 (infrequent).
const std::vector<Values> kListed = {{-1, 2, -3}, {-1, 2, -3, -4}, {-1, -3}, {-4, -5}};

TEST(LargePrefixProjectionLists, RootsListTheFrequentItemsOnly) {
  Engine e;
  Load_py(e, ToList(kListed), 2.0);
  e.time_limit = 0;  // seed the lists, extend nothing
  Freq_miner(e);
  ASSERT_EQ(e.DFS.size(), 4u);  // item 5 is infrequent: no root
  for (const Pattern& root : e.DFS) {
    EXPECT_EQ(*root.slist, (CandidateList{0, 1, 2, 3}));
    EXPECT_EQ(root.ilist, root.slist);
  }
}

TEST(LargePrefixProjectionLists, ChildrenTakeTheFrequentExtensionsOfTheirParent) {
  Engine e;
  Load_py(e, ToList(kListed), 2.0);
  e.time_limit = 0;
  Freq_miner(e);
  e.DFS.resize(1);  // leave root 1 alone on the stack
  Extend_patt(e);
  // Frequent: the itemset extension by 2 and the sequence extension by 3 (4 follows 1 only once).
  ASSERT_EQ(e.DFS.size(), 2u);
  const Pattern& by_itemset = e.DFS[0];
  const Pattern& by_sequence = e.DFS[1];
  EXPECT_EQ(by_itemset.seq, (Values{-1, 2}));
  EXPECT_EQ(by_sequence.seq, (Values{-1, -3}));
  EXPECT_EQ(*by_itemset.ilist, (CandidateList{1}));
  EXPECT_EQ(*by_itemset.slist, (CandidateList{2}));
  // A sequence-extension child opened a new itemset: its candidates are the parent's frequent
  // sequence extensions, for both kinds.
  EXPECT_EQ(*by_sequence.ilist, (CandidateList{2}));
  EXPECT_EQ(*by_sequence.slist, (CandidateList{2}));
  EXPECT_EQ(by_itemset.slist, by_sequence.slist);  // siblings share one list
}

TEST(LargePrefixProjectionLists, PruningCountsFewerCandidatesForTheSamePatterns) {
  prefixprojection::Engine plain;
  Engine listed;
  plain.start_time = listed.start_time = std::clock();
  prefixprojection::Load_py(plain, ToList(kListed), 2.0);
  Load_py(listed, ToList(kListed), 2.0);
  prefixprojection::Freq_miner(plain);
  Freq_miner(listed);

  ASSERT_EQ(GetCollected(listed).size(), GetCollected(plain).size());
  for (std::size_t i = 0; i < GetCollected(plain).size(); ++i) {
    EXPECT_EQ(GetCollected(listed).Pattern(i), GetCollected(plain).Pattern(i));
  }
  const common::projection::ExtensionStats& p = plain.scratch.stats;
  const common::projection::ExtensionStats& l = listed.scratch.stats;
  EXPECT_EQ(l.extensions, p.extensions);
  // The itemsets list their items in increasing order: a listed scan stops a suffix once it has
  // met every listed candidate the rest holds, so it reads at most what the full scan reads.
  EXPECT_LE(l.scanned, p.scanned);
  EXPECT_GT(l.scanned, 0u);
  EXPECT_LT(l.candidates, p.candidates);
  EXPECT_LT(l.credits, p.credits);
}

// Long sequences over many items, items repeated: deep in the search few candidates are listed
// and the suffixes are long, so extensions join id-lists, and candidates that rarely follow the
// last item are dropped; the patterns, supports and order must be those of the scanning search
// of every candidate, on one thread and divided.
// `sequences` long sequences over `items` items.
std::vector<Values> LongSkewedDb(int sequences = 60, std::uint32_t items = 120) {
  std::mt19937 rng(5);
  std::vector<Values> db;
  for (int n = 0; n < sequences; ++n) {
    Values seq;
    const int length = 20 + static_cast<int>(rng() % 40);
    // Skewed towards small items, as clicks and words are.
    for (int k = 0; k < length; ++k) {
      seq.push_back(-static_cast<std::int32_t>(1 + std::min(rng() % items, rng() % items)));
    }
    db.push_back(seq);
  }
  db.push_back({});
  return db;
}

TEST(LargePrefixProjectionLists, JoiningIdListsFindsWhatTheScanFinds) {
  const std::vector<Values> db = LongSkewedDb();
  prefixprojection::Engine plain;
  plain.start_time = std::clock();
  prefixprojection::Load_py(plain, ToList(db), 4.0);
  prefixprojection::Freq_miner(plain);
  ASSERT_GT(GetCollected(plain).size(), 5000u);
  Engine listed;
  listed.start_time = std::clock();
  Load_py(listed, ToList(db), 4.0);
  Freq_miner(listed);
  EXPECT_GT(listed.scratch.stats.joins, 0u);
  EXPECT_GT(listed.scratch.stats.unfollowed, 0u);
  common::RunArgs args;
  args.minsup = 4.0;
  args.limits.as_python_lists = false;
  common::ParallelWaiter waiter;
  Engine divided;
  RunParallel(divided, ToList(db), args, 2, waiter);
  for (Engine* e : {&listed, &divided}) {
    const common::Collected& got = GetCollected(*e);
    ASSERT_EQ(got.size(), GetCollected(plain).size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got.Pattern(i), GetCollected(plain).Pattern(i)) << i;
      ASSERT_EQ(got.support(i), GetCollected(plain).support(i)) << i;
    }
  }
}

// Such a database over more items than suffix sets take, for the search of every candidate:
// deep in it few items follow all of a pattern's, so its extensions join id-lists too, or end
// unread where none does; the patterns, supports and order must be those of the arc tree's
// search, on one thread and divided.
TEST(PrefixProjectionJoins, FindWhatTheTreeFinds) {
  const std::vector<Values> db = LongSkewedDb(150, 400);
  razivuv::Engine tree;
  tree.start_time = std::clock();
  common::SequenceList list = ToList(db);
  razivuv::Load_py(tree, list, 3.0);
  razivuv::Freq_miner(tree);
  const common::Collected& want = razivuv::GetCollected(tree);
  ASSERT_GT(want.size(), 5000u);
  prefixprojection::Engine plain;
  plain.start_time = std::clock();
  prefixprojection::Load_py(plain, ToList(db), 3.0);
  prefixprojection::Freq_miner(plain);
  EXPECT_GT(plain.scratch.stats.joins, 0u);
  common::RunArgs args;
  args.minsup = 3.0;
  args.limits.as_python_lists = false;
  common::ParallelWaiter waiter;
  prefixprojection::Engine divided;
  prefixprojection::RunParallel(divided, ToList(db), args, 2, waiter);
  for (prefixprojection::Engine* e : {&plain, &divided}) {
    const common::Collected& got = GetCollected(*e);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got.Pattern(i), want.Pattern(i)) << i;
      ASSERT_EQ(got.support(i), want.support(i)) << i;
    }
  }
}

TEST(LargePrefixProjectionReport, PrintsSupportsBeyond32BitsWhole) {
  const std::string path = test_files::TempDir() + "largepp_report.txt";
  std::remove(path.c_str());
  Engine e;
  e.report.Begin(false, path);
  Out_patt(e, Values{-1, 2}, (std::uint64_t{1} << 32) + 7);
  e.report.End();
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), "-1 2 \n************** Freq: 4294967303\n");
  EXPECT_EQ(GetCollected(e).Pattern(0), (Values{-1, 2}));
}

}  // namespace
}  // namespace largepp
