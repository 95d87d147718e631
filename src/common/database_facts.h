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

}  // namespace common
