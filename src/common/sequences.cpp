/*
 * Splits flat data at sequence ends, and checks list values in order, stopping at the first one
 * unusable as an item number.
 */
#include "common/sequences.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace common {

std::vector<std::size_t> FlatCuts(const std::int32_t* v, std::size_t n, std::size_t parts) {
  std::vector<std::size_t> cuts = {0};
  for (std::size_t p = 1; p < parts; ++p) {
    // For 1 2 0 3 0 in two parts, the target 5 * 1 / 2 = 2 moves on to 3.
    std::size_t k = std::max(cuts.back(), n * p / parts);
    while (k < n && (k == 0 || v[k - 1] != 0)) ++k;
    // A sequence spanning several targets gives one cut, so fewer runs may result.
    if (k < n && k > cuts.back()) cuts.push_back(k);
  }
  cuts.push_back(n);
  return cuts;
}

void RequireItemNumbers(const SequenceList& seqs) {
  for (std::size_t n = 0; n < seqs.size(); ++n) {
    SequenceView s = seqs[n];
    for (std::size_t j = 0; j < s.size(); ++j) {
      std::string where = "at data[" + std::to_string(n) + "][" + std::to_string(j) + "]";
      if (s[j] == 0) throw std::invalid_argument("item 0 has no item number " + where);
      // Its magnitude exceeds INT32_MAX by one.
      if (s[j] == INT32_MIN) {
        throw std::out_of_range("item 2147483648 is beyond the 32-bit item numbers " + where);
      }
    }
  }
}

}  // namespace common
