// The patterns reported by one call, in report order, held flat (values and end offsets) so a
// run with millions of patterns costs little more than their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sequences.h"

namespace common {

class Collected {
 public:
  void Clear() {
    values_.clear();
    ends_.clear();
  }
  void Reserve(std::size_t patterns) { ends_.reserve(patterns); }
  void Add(const std::int32_t* seq, std::size_t n) {
    values_.insert(values_.end(), seq, seq + n);
    ends_.push_back(values_.size());
  }
  void Add(const std::vector<std::int32_t>& seq) { Add(seq.data(), seq.size()); }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  SequenceView operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {values_.data() + begin, ends_[i] - begin};
  }
  std::vector<std::int32_t> Pattern(std::size_t i) const {
    SequenceView v = (*this)[i];
    return {v.begin(), v.end()};
  }

 private:
  std::vector<std::int32_t> values_;
  std::vector<std::size_t> ends_;
};

}  // namespace common
