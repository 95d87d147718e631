// Closed and maximal patterns judged by one-item deletions (which deletions count), and searched
// for directly (which extensions count).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "front/condense.h"
#include "front/condensed_search.h"

namespace {

// Checks two routes to condensed pattern lists against small hand-written cases. One flattens
// patterns into values, running ends and supports, and gets back the indices of those that
// survive. The other builds a sequence list from literals, runs a query on it and cuts the flat
// result back into pairs of pattern and support. Rows give both modes the same input, which shows
// where closed and maximal part. Results are compared as vectors, so their order counts as well as
// their content.
struct Listed {
  std::vector<std::int32_t> values;
  std::uint64_t support;
};

std::vector<std::uint64_t> Kept(const std::vector<Listed>& list, common::Condensed mode) {
  std::vector<std::int32_t> values;
  std::vector<std::uint64_t> ends, supports;
  for (const Listed& p : list) {
    values.insert(values.end(), p.values.begin(), p.values.end());
    // Taken after the insert, so an end lies one past its pattern's last value: patterns of 3 and
    // 2 values give ends 3 and 5.
    ends.push_back(values.size());
    supports.push_back(p.support);
  }
  return common::KeptPatterns(values.data(), ends.data(), supports.data(), list.size(), mode);
}

TEST(KeptPatterns, JudgesEachDeletionOfOneItem) {
  using common::Condensed;
  struct Row {
    const char* why;
    std::vector<Listed> list;
    // Indices into list, not patterns: {0, 2} means that the middle one was dropped.
    std::vector<std::uint64_t> closed, maximal;
  };
  // In the second row, deleting 2 from -1 2 -3 leaves -1 -3, whose support is 3 against 2: closed
  // keeps both, while maximal drops the shorter one whatever its support.
  const Row rows[] = {
      {"an itemset's first item deleted: the next one opens it",
       {{{-1, 2, -3}, 2}, {{-2, -3}, 2}}, {0}, {0}},
      {"a continuing item deleted", {{{-1, 2, -3}, 2}, {{-1, -3}, 3}}, {0, 1}, {0}},
      {"a one-item itemset deleted in the middle", {{{-1, -2, -3}, 2}, {{-1, -3}, 2}}, {0}, {0}},
      {"a deletion that is no pattern of the list beats nothing", {{{-1, -2}, 2}, {{-2, -1}, 2}},
       {0, 1}, {0, 1}},
      {"the same pattern left by two deletions", {{{-1, -1}, 2}, {{-1}, 2}}, {0}, {0}},
      {"a first value written positive opens its itemset", {{{1, 2}, 2}, {{2}, 2}, {{-1}, 3}},
       {0, 2}, {0}},
      {"single items beaten by their extensions", {{{-4}, 5}, {{-4, -5}, 5}, {{-5}, 6}},
       {1, 2}, {1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(Kept(row.list, Condensed::kClosed), row.closed);
    EXPECT_EQ(Kept(row.list, Condensed::kMaximal), row.maximal);
  }
}

}  // namespace

namespace {

common::SequenceList ListOf(const std::vector<std::vector<std::int32_t>>& seqs) {
  common::SequenceList list;
  for (const auto& seq : seqs) {
    list.Open();
    for (std::int32_t v : seq) list.Append(v);
  }
  return list;
}

std::vector<std::pair<std::vector<std::int32_t>, std::uint64_t>> Searched(
    const std::vector<std::vector<std::int32_t>>& seqs, std::uint64_t threshold,
    common::Condensed mode, std::uint64_t max_patterns = ~std::uint64_t{0},
    std::size_t threads = 1) {
  front::CondensedQuery query;
  query.threshold = threshold;
  query.mode = mode;
  query.max_patterns = max_patterns;
  query.threads = threads;
  const front::CondensedPatterns found = front::SearchCondensed(ListOf(seqs), query);
  std::vector<std::pair<std::vector<std::int32_t>, std::uint64_t>> out;
  for (std::size_t i = 0; i < found.ends.size(); ++i) {
    // The ends are exclusive and no starts are stored, so a pattern begins where the one before it
    // ended: ends {2, 5} give [0, 2) and [2, 5).
    const std::uint64_t begin = i == 0 ? 0 : found.ends[i - 1];
    out.emplace_back(std::vector<std::int32_t>(found.values.begin() + begin,
                                               found.values.begin() + found.ends[i]),
                     found.supports[i]);
  }
  return out;
}

}  // namespace

TEST(SearchCondensed, JudgesExtensionsBeforeBetweenAndAfter) {
  using common::Condensed;
  using Found = std::vector<std::pair<std::vector<std::int32_t>, std::uint64_t>>;
  struct Row {
    const char* why;
    std::vector<std::vector<std::int32_t>> seqs;
    std::uint64_t threshold;
    Found closed, maximal;
  };
  // Support counts sequences, not occurrences. In the third row -1 occurs three times but in two
  // sequences; -2 fits before it in both, so only -2 -1 remains, with support 2.
  const Row rows[] = {
      {"an item before keeps the support: only the longer pattern",
       {{-1, -2, -3}, {-1, -2, -3}}, 2, {{{-1, -2, -3}, 2}}, {{{-1, -2, -3}, 2}}},
      {"an item between in one sequence only extends nothing",
       {{-1, -2, -3}, {-1, -3}}, 2, {{{-1, -3}, 2}}, {{{-1, -3}, 2}}},
      {"an item repeated in one sequence",
       {{-1, -2, -1}, {-2, -1}}, 2, {{{-2, -1}, 2}}, {{{-2, -1}, 2}}},
      {"infrequent items change nothing",
       {{-1, -5, -2}, {-1, -6, -2}, {-1, -2}}, 2, {{{-1, -2}, 3}}, {{{-1, -2}, 3}}},
      {"a pattern held by a longer one of less support stays closed",
       {{-1, -2, -3}, {-1, -2}, {-1, -2}}, 1,
       {{{-1, -2}, 3}, {{-1, -2, -3}, 1}}, {{{-1, -2, -3}, 1}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Searched(row.seqs, row.threshold, Condensed::kClosed), row.closed) << row.why;
    EXPECT_EQ(Searched(row.seqs, row.threshold, Condensed::kMaximal), row.maximal) << row.why;
  }
  // Without the cap both sequences would be found, each with support 1.
  EXPECT_EQ(Searched({{-1, -2}, {-3, -4}}, 1, Condensed::kClosed, 1).size(), 1u);
  // The branches of the frequent items on several threads, joined in item order.
  std::vector<std::vector<std::int32_t>> seqs;
  // The items repeat with a period of 9 in s, so 40 sequences hold nine distinct ones, each at
  // least 4 times; s = 0 gives -1 -4 -7 -1 -4 -7 -1 -4.
  for (std::int32_t s = 0; s < 40; ++s) {
    seqs.push_back({});
    for (std::int32_t k = 0; k < 8; ++k) seqs.back().push_back(-(1 + (s * 7 + k * 3) % 9));
  }
  for (Condensed mode : {Condensed::kClosed, Condensed::kMaximal}) {
    const Found one = Searched(seqs, 4, mode);
    // All nine full sequences reach the threshold of 4, and none fits inside another, so even
    // maximal finds more than 7 and the cap below takes effect.
    EXPECT_GT(one.size(), 7u);
    EXPECT_EQ(Searched(seqs, 4, mode, ~std::uint64_t{0}, 4), one);
    EXPECT_EQ(Searched(seqs, 4, mode, 7, 4).size(), 7u);
  }
  // The positive 2 continues the itemset opened by -1; the search refuses such input.
  EXPECT_THROW(Searched({{-1, 2}}, 1, Condensed::kClosed), std::invalid_argument);
}
