/*
 * Walks a sequence list value by value, in order, and throws at the first one unusable as an item.
 */
#include "common/sequences.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace common {

void RequireItemNumbers(const SequenceList& seqs) {
  for (std::size_t n = 0; n < seqs.size(); ++n) {
    SequenceView s = seqs[n];
    for (std::size_t j = 0; j < s.size(); ++j) {
      std::string where = "at data[" + std::to_string(n) + "][" + std::to_string(j) + "]";
      if (s[j] == 0) throw std::invalid_argument("item 0 has no item number " + where);
      // Negating this one value would overflow, as int32_t ends at 2147483647.
      if (s[j] == INT32_MIN) {
        throw std::out_of_range("item 2147483648 is beyond the 32-bit item numbers " + where);
      }
    }
  }
}

}  // namespace common
