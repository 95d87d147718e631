#include "common/sequences.h"

#include <stdexcept>
#include <string>

namespace common {

void RequireItemNumbers(const SequenceList& seqs) {
  for (std::size_t n = 0; n < seqs.size(); ++n) {
    SequenceView s = seqs[n];
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (s[j] == 0) {
        throw std::invalid_argument("item 0 has no item number at data[" + std::to_string(n) +
                                    "][" + std::to_string(j) + "]");
      }
    }
  }
}

}  // namespace common
