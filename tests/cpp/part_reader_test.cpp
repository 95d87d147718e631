// A partition of a signed file read in one pass: lines by the byte they begin at, items numbered
// densely (sparse numbers too), itemsets ordered and made distinct, supports counted once per
// line; anything not plainly written left to the package's reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "front/part_reader.h"
#include "test_files.h"

namespace {

template <class T>
std::vector<std::int64_t> Wide(const common::MappedArray<T>& a) {
  return std::vector<std::int64_t>(a.data(), a.data() + a.size());
}

std::string Written(const std::string& name, const std::string& text) {
  const std::string path = test_files::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(PartReader, CodesOrderedItemsetsAndSupports) {
  struct Case {
    const char* text;
    std::vector<std::int64_t> values, ends, items, supports;
    bool has_itemsets;
  };
  const Case cases[] = {
      {"", {}, {}, {}, {}, false},
      {"\n\n", {}, {0, 0}, {}, {}, false},
      {"-5 -7\n-7 -5 -5", {-1, -2, -2, -1, -1}, {2, 5}, {5, 7}, {2, 2}, false},
      // The line's first value opens an itemset whatever its sign; items reordered, twice once.
      {"9 3 3 -3\r\n\t+3  -9 \n", {-1, 2, -1, -1, -2}, {3, 5}, {3, 9}, {2, 2}, true},
      // Sparse item numbers go through their sorted list.
      {"-2000000000 -1\n-1 2000000000\n", {-2, -1, -1, 2}, {2, 4}, {1, 2000000000}, {2, 2}, true},
      {"-007 -7", {-1, -1}, {2}, {7}, {1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const front::Part part = front::ReadPart(Written("codes.txt", c.text));
    ASSERT_TRUE(part.plain);
    EXPECT_EQ(Wide(part.values), c.values);
    EXPECT_EQ(Wide(part.ends), c.ends);
    EXPECT_EQ(Wide(part.items), c.items);
    EXPECT_EQ(Wide(part.supports), c.supports);
    EXPECT_EQ(part.has_itemsets, c.has_itemsets);
  }
}

TEST(PartReader, EachLineReadByTheRangeItBeginsIn) {
  const std::string text = "-1 -2\n-3\n\n-4 -5 -6\n-7";
  const std::string path = Written("ranges.txt", text);
  for (std::uint64_t cut = 0; cut <= text.size() + 1; ++cut) {
    SCOPED_TRACE(cut);
    const front::Part before = front::ReadPart(path, 0, cut);
    const front::Part after = front::ReadPart(path, cut, front::kToTheEnd);
    ASSERT_TRUE(before.plain && after.plain);
    EXPECT_EQ(before.ends.size() + after.ends.size(), 5u);
    EXPECT_EQ(before.values.size() + after.values.size(), 7u);
    // A range opens at the line after the one begun before it; one of a few bytes in the middle
    // of a line holds nothing.
    const front::Part inside = front::ReadPart(path, cut, cut + 1);
    const bool line_begins = cut < text.size() && (cut == 0 || text[cut - 1] == '\n');
    EXPECT_EQ(inside.ends.size(), line_begins ? 1u : 0u);
  }
}

TEST(PartReader, WhatThePackageReaderDecides) {
  struct Case {
    const char* text;
    bool plain;
    std::uint64_t lines_with_values, lines_like_spmf;
    bool other_negative;
  };
  const Case cases[] = {
      {"1 -1 2 -1 -2\n\n", true, 1, 1, false},  // SPMF, or signed: the package decides
      {"-3 -1 -2\n-1\n", true, 2, 1, true},
      {"-1 -2 5\n", true, 1, 0, false},
      {"-01 -2 \t\n", true, 1, 1, true},
      {"1 x\n", false, 0, 0, false},
      {"# a comment\n-1\n", false, 0, 0, false},
      {"1 0\n", false, 0, 0, false},
      {"2147483648\n", false, 0, 0, false},
      {"-2147483648\n", false, 0, 0, false},
      {"12x\n", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const front::Part part = front::ReadPart(Written("decide.txt", c.text));
    EXPECT_EQ(part.plain, c.plain);
    if (!c.plain) {
      EXPECT_EQ(part.values.size(), 0u);
      continue;
    }
    EXPECT_EQ(part.lines_with_values, c.lines_with_values);
    EXPECT_EQ(part.lines_like_spmf, c.lines_like_spmf);
    EXPECT_EQ(part.other_negative, c.other_negative);
  }
  EXPECT_EQ(front::ReadPart(Written("long.txt", "-1 -22\n-3\n")).longest_line, 6u);
  EXPECT_THROW(front::ReadPart(test_files::TempDir() + "no such file"), std::runtime_error);
}

}  // namespace
