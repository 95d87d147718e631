// The text form of patterns, `a > (b c) > d`, written straight from the flat arrays: one buffer of
// UTF-8 and each pattern's end in it, so a table's text column costs no object per pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/collected.h"

namespace front {

struct Texts {
  common::MappedArray<char> bytes;
  common::MappedArray<std::int64_t> ends;  // pattern i is bytes[ends[i-1] .. ends[i])
};

// The texts of the patterns values[ends[i-1] .. ends[i]) in the signed encoding (a negative value
// opens an itemset): items separated by a space inside an itemset, an itemset of several items in
// parentheses, itemsets separated by " > ". An item is shown as item_texts[item], or where
// item_texts is null as its number (std::out_of_range for an item without a text).
Texts PatternTexts(const std::int32_t* values, const std::uint64_t* ends, std::size_t n,
                   const std::vector<std::string>* item_texts);

}  // namespace front
