// A partition of a signed sequence file as a cluster's first step needs it: the lines that begin
// in a byte range, their items numbered densely and each itemset ordered, and each item's support,
// in one pass over the bytes. Only plainly written files are read here; anything else (a token
// that is no whole number, a file that may be SPMF) is left to the package's reader, which names
// what is wrong.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "common/collected.h"

namespace front {

struct Part {
  bool plain = false;  // every token a whole number ([+-]digits, not 0, within 32 bits)
  // The lines' values in codes 1, 2, ...: a code's item is items[code - 1]; each itemset opens
  // with a negative value, its codes ascending and distinct (a line's first value opens one).
  common::MappedArray<std::int32_t> values;
  common::MappedArray<std::int64_t> ends;      // each line's end offset in values
  common::MappedArray<std::int64_t> items;     // ascending item numbers
  common::MappedArray<std::int64_t> supports;  // lines holding each code's item
  bool has_itemsets = false;    // an itemset holds more than one item
  std::uint64_t lines_with_values = 0;
  std::uint64_t lines_like_spmf = 0;  // those whose last token is "-2", as SPMF's lines end
  bool other_negative = false;  // a negative token other than "-1" and "-2", which SPMF has not
  std::uint64_t longest_line = 0;  // bytes
};

constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

// Reads the lines of `path` that begin at a byte in [start, stop); the whole file with start 0
// and stop kToTheEnd. Stops at the first token that is not plain (plain false, nothing else
// filled). Throws std::runtime_error when the file cannot be read.
Part ReadPart(const std::string& path, std::uint64_t start = 0, std::uint64_t stop = kToTheEnd);

}  // namespace front
