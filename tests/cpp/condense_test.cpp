// Closed and maximal patterns judged by one-item deletions: which deletions count.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "front/condense.h"

namespace {

struct Listed {
  std::vector<std::int32_t> values;
  std::uint64_t support;
};

std::vector<std::uint64_t> Kept(const std::vector<Listed>& list, common::Condensed mode) {
  std::vector<std::int32_t> values;
  std::vector<std::uint64_t> ends, supports;
  for (const Listed& p : list) {
    values.insert(values.end(), p.values.begin(), p.values.end());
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
    std::vector<std::uint64_t> closed, maximal;
  };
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
