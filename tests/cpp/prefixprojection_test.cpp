// PrefixProjection internals: root patterns after loading and the order of extensions.
#include <gtest/gtest.h>

#include "test_files.h"

#include <fstream>
#include <vector>

#include "prefixprojection/freq_miner.h"
#include "prefixprojection/load_inst.h"

namespace prefixprojection {
namespace {

// The name is fixed, so a second call in the same process overwrites the first database. The
// stream is a temporary that closes at the end of its statement, so the text is on disk before the
// path goes to the loader.
std::string WriteFile(const std::string& text) {
  std::string path = test_files::TempDir() + "pp_db.txt";
  std::ofstream(path) << text;
  return path;
}

TEST(PrefixProjectionLoader, RootPatternsHoldFirstOccurrences) {
  Engine e;
  e.start_time = std::clock();
  // The blank middle line counts as a sequence of its own. That makes N 3 and gives the last line
  // the sequence number 2 rather than 1.
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 2 -1\n\n-3 -2\n"), 1.0));
  EXPECT_EQ(e.N, 3u);
  EXPECT_EQ(e.L, 3u);
  EXPECT_EQ(e.M, 3u);
  EXPECT_EQ(e.E, 5u);
  ASSERT_EQ(e.DFS.size(), 3u);
  EXPECT_EQ(e.DFS[0].seq_ID, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(e.DFS[0].str_pnt, (std::vector<std::uint32_t>{0}));
  // Items 2 and -2 share one root: 2 stands at position 1 of sequence 0, and -2 at position 1 of
  // sequence 2.
  EXPECT_EQ(e.DFS[1].seq_ID, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(e.DFS[1].str_pnt, (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(e.DFS[1].freq, 2u);
  EXPECT_EQ(e.DFS[2].seq, (std::vector<std::int32_t>{-3}));
}

TEST(PrefixProjectionLoader, PreprocessingRenumbersAndHandsOverBoundaries) {
  Engine e;
  e.pre_pro = true;
  e.start_time = std::clock();
  // Item 5 is infrequent; 6 inherits its itemset start.
  ASSERT_TRUE(Load_instance(e, WriteFile("-5 6 -7\n-6 -7\n-1\n"), 2.0));
  // Items 6 and 7 each occur in two lines and become 1 and 2; items 5 and 1 occur in one line each
  // and fall below the support of 2.
  EXPECT_EQ(e.L, 2u);
  ASSERT_EQ(e.items.size(), 3u);  // the last line keeps nothing: its entry stays empty
  common::SequenceView first = e.items[0];
  EXPECT_EQ(std::vector<std::int32_t>(first.begin(), first.end()), (std::vector<std::int32_t>{-1, -2}));
  EXPECT_EQ(e.N, 3u);
  EXPECT_EQ(e.DFS[0].freq, 2u);
}

TEST(PrefixProjectionMiner, ReportsInStackOrder) {
  Engine e;
  e.start_time = std::clock();
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 2 -3\n-1 2 -3\n"), 2.0));
  Freq_miner(e);
  // Single items are not reported. Root 3 is popped first and gives nothing, then root 2, then
  // root 1. Of root 1's children, {-1, -3} is popped before {-1, 2}, whose extension therefore
  // comes last.
  const std::vector<std::vector<std::int32_t>> expected = {
      {-2, -3}, {-1, 2}, {-1, -3}, {-1, 2, -3}};
  ASSERT_EQ(e.collected_patterns.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e.collected_patterns.Pattern(i), expected[i]);
  }
  EXPECT_TRUE(e.DFS.empty());
}

TEST(PrefixProjectionMiner, ItemsetExtensionInALaterItemset) {
  Engine e;
  e.start_time = std::clock();
  ASSERT_TRUE(Load_instance(e, WriteFile("-1 5 -1 2\n"), 1.0));
  Freq_miner(e);
  // Root 5 is extended first (last on the stack); then root 1's children come in push order.
  const std::vector<std::vector<std::int32_t>> expected = {
      {-5, -1}, {-5, -2}, {-5, -1, 2}, {-1, 2}, {-1, 5}, {-1, -1}, {-1, -2}};
  // Only the first seven patterns are pinned down; deeper extensions of root 1 follow them.
  ASSERT_GE(e.collected_patterns.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e.collected_patterns.Pattern(i), expected[i]);
  }
}

}  // namespace
}  // namespace prefixprojection
