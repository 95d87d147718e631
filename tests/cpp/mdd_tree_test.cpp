// The first-occurrence test of an itemset extension (check_parent) on small hand-built paths: which
// same-item arcs above an occurrence mean its sequences were counted already.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tree/hybrid_tree.h"
#include "tree/mdd_tree.h"

namespace {

using Links = common::hybrid::Links<common::Narrow>;
using Arc = common::mdd::Arc<Links>;
using Tree = std::vector<Arc>;

// One root path: the root, then an arc per signed value, each with its itemset number (negated
// for the arcs in `tails`, as ZIZodiz marks an arc holding tails) and its nearest same-item arc.
Tree Path(const std::vector<std::int32_t>& values, const std::set<std::uint32_t>& tails = {}) {
  Tree T(1);
  std::int32_t itemset = 0;
  for (std::int32_t v : values) {
    if (v < 0) ++itemset;
    std::uint32_t anct = 0;
    for (std::uint32_t a = static_cast<std::uint32_t>(T.size()) - 1; a > 0 && anct == 0; --a) {
      if (common::hybrid::Magnitude(T[a].item) == common::hybrid::Magnitude(v)) anct = a;
    }
    const std::uint32_t index = static_cast<std::uint32_t>(T.size());
    T.emplace_back(v, tails.count(index) != 0 ? -itemset : itemset, anct);
  }
  return T;
}

// (-3, 2) repeated `times` after the point -1: item 2 recurs in one itemset after another.
std::vector<std::int32_t> Chain(int times) {
  std::vector<std::int32_t> values{-1};
  for (int i = 0; i < times; ++i) values.insert(values.end(), {-3, 2});
  return values;
}

struct Row {
  std::string name;
  std::vector<std::int32_t> path;
  std::uint32_t point;       // the projection point
  std::uint32_t occurrence;  // the arc whose item extends the pattern's itemset
  std::set<std::uint32_t> counted;
  bool expected;
  std::size_t looked_up;  // arcs the test asks counted_at about
};

template <class Itemsets>
void Check(const Row& row, const Tree& T) {
  SCOPED_TRACE(row.name);
  std::size_t looked_up = 0;
  const bool counted = common::mdd::check_parent<Itemsets>(
      T, T[row.occurrence].anct, row.point, [&](std::uint32_t arc) {
        ++looked_up;
        return row.counted.count(arc) != 0;
      });
  EXPECT_EQ(counted, row.expected);
  EXPECT_EQ(looked_up, row.looked_up);
}

TEST(CheckParent, SameItemArcsAboveAnOccurrence) {
  const Row rows[] = {
      {"first arc of the item below the point", {-1, -2, 3}, 1, 3, {}, false, 0},
      {"repeat above the point", {-2, -1, -3, 2}, 2, 4, {1}, false, 0},
      {"repeat before the point in its itemset", {-1, 2, 3, -4, 2}, 3, 5, {2}, false, 0},
      {"repeat after the point in its itemset", {-1, 2, -4, 2}, 1, 4, {}, true, 0},
      {"repeat in a later itemset, counted", {-1, -3, 2, -4, 2}, 1, 5, {3}, true, 1},
      {"repeat in a later itemset, not counted", {-1, -3, 2, -4, 2}, 1, 5, {}, false, 1},
      {"an item opening an itemset never counted it", {-1, -2, 2}, 1, 3, {2}, false, 0},
      {"a refused arc stops the climb", Chain(3), 1, 7, {5}, true, 1},
      {"point at the root, repeat counted", {-2, 1, -3, 1}, 0, 4, {2}, true, 1},
      {"point at the root, repeat not counted", {-2, 1, -3, 1}, 0, 4, {}, false, 1},
      {"deep chain counted at its top", Chain(200), 1, 401, {3}, true, 199},
      {"deep chain counted nowhere", Chain(200), 1, 401, {}, false, 199},
  };
  for (const Row& row : rows) Check<common::mdd::PlainItemsets>(row, Path(row.path));
}

// An arc holding tails keeps its itemset number negated; the test reads it as the number it is.
TEST(CheckParent, ReadsItemsetNumbersThroughTheTailMark) {
  const Row row{"repeat in a later itemset on an arc holding tails", {-1, -3, 2, -4, 2}, 1, 5, {}, false, 1};
  Check<common::hybrid::NegatedItemset>(row, Path(row.path, {3}));
  const Row after{"repeat after the point in its itemset, holding tails", {-1, 2, -4, 2}, 1, 4, {}, true, 0};
  Check<common::hybrid::NegatedItemset>(after, Path(after.path, {2}));
}

}  // namespace
