// What the package learns of a database before an engine loads it: how many sequences it holds
// (a fractional minsup counts every one, empty ones too, whichever engine runs) and, when asked,
// each item's support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/sequences.h"

namespace common {

struct DatabaseFacts {
  std::uint64_t sequences = 0;
  std::vector<std::uint64_t> item_support;  // item - 1 -> sequences holding it (when asked)

  // The items whose support reaches `theta`, in increasing order: with preprocessing, an engine's
  // item k is the k-th of them.
  std::vector<std::int32_t> FrequentItems(std::uint64_t theta) const;
};

// Reads a sequence file: its lines, and with `supports` its items' supports. Throws what the
// loaders throw for a bad token, std::runtime_error when the file cannot be read.
DatabaseFacts ReadFacts(const std::string& path, bool supports);
DatabaseFacts ReadFacts(const SequenceList& seqs, bool supports);

// Whether a signed-format file can go to an engine as it stands: every token a plain whole number
// ([+-]digits, not 0, within 32 bits), every line opening an itemset with a negative value, and
// every itemset's items strictly increasing. False at the first line that is not so, or when the
// file cannot be read: the caller then reads the file itself (and names what is wrong in it).
bool ItemsetsInOrder(const std::string& path);

// How many distinct items the signed-format file at `path` holds, counted up to at_most + 1:
// reading stops there (a file of many items is decided within its first lines). A file that
// cannot be read, or a token that is not plainly an item, counts as at_most + 1: the call that
// follows names what is wrong.
std::uint64_t DistinctItems(const std::string& path, std::uint64_t at_most);

}  // namespace common
