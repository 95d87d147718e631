// The pattern record of LargePrefixProjection: a pattern with its projection, counted in 64 bits,
// and the candidate lists that limit which items are tried as its extensions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/width.h"

namespace largepp {

// 0-based item numbers in increasing order.
using CandidateList = std::vector<std::int32_t>;

struct Pattern {
  std::vector<std::int32_t> seq;            // signed encoding: a negative value opens an itemset
  // per supporting sequence, where the last item first matched: a position in the flat `items`
  std::vector<std::uint64_t> str_pnt;
  // Items that may extend the pattern as a sequence extension (slist) or an itemset extension
  // (ilist); any other item cannot reach theta. The children of one extension share their lists,
  // so a list costs memory once per extension, not once per child.
  std::shared_ptr<const CandidateList> slist, ilist;
  common::Wide::Count freq = 0;  // support; an infrequent root keeps no projection

  Pattern() = default;
  explicit Pattern(std::int32_t item) : seq{item} {}
};

}  // namespace largepp
