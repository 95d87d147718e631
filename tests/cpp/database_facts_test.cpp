// What the package learns of a file before its call: whether its itemsets are in order as they
// stand, and how many distinct items it holds, counted only as far as the caller asks.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "front/database_facts.h"
#include "test_files.h"

namespace {

std::string FileOf(const std::string& name, const std::string& text) {
  const std::string path = test_files::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(DatabaseFacts, ItemsetsInOrderWhereEveryLineOpensAnItemsetAndListsItsItemsIncreasing) {
  const struct {
    const char* text;
    bool in_order;
  } cases[] = {
      {"-1 2 -3\n-3 -1 4\n", true},
      {"-1 2 -1 2\n\n-7\n", true},
      {"-2 1\n", false},     // an itemset out of order
      {"-2 2\n", false},     // an item twice in an itemset
      {"1 -2\n", false},     // a line that does not open an itemset
      {"-1 x\n", false},     // not an item
      {"-1 0\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::ItemsetsInOrder(FileOf("in_order.txt", c.text)), c.in_order) << c.text;
  }
  EXPECT_FALSE(common::ItemsetsInOrder(test_files::TempDir() + "no such file"));
}

TEST(DatabaseFacts, DistinctItemsCountedUpToOneMoreThanAsked) {
  const std::uint32_t big = std::uint32_t{1} << 24;  // from here the count keeps a set
  const std::string sparse = "-5 -" + std::to_string(big) + " -" + std::to_string(big + 1) +
                             "\n-" + std::to_string(big + 1) + " 6 -5\n";
  const struct {
    std::string text;
    std::uint64_t at_most, counted;
  } cases[] = {
      {"-1 2 -3\n-3 -1\n", 10, 3},  // an item opening an itemset or continuing one is one item
      {"-1 2 -3\n-3 -1\n", 3, 3},
      {"-1 2 -3\n-3 -1\n", 2, 3},
      {"-1 2 -3\n-3 -1\n", 0, 1},
      {sparse, 10, 4},
      {sparse, 3, 4},
      {"", 10, 0},
      {"\n\n", 10, 0},
      {"-1 -2\n-1 x\n", 10, 11},  // the call that follows names the bad token
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::DistinctItems(FileOf("distinct.txt", c.text), c.at_most), c.counted)
        << c.text << " at most " << c.at_most;
  }
  EXPECT_EQ(common::DistinctItems(test_files::TempDir() + "no such file", 10), 11u);
}

}  // namespace
