// A database of sequences held flat: one array of signed values and the offsets where each
// sequence starts, so millions of short sequences cost 8 bytes of bookkeeping each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

// The item number of a signed value (its magnitude), without overflow for the most negative one.
inline std::uint32_t ItemOf(std::int32_t v) {
  return static_cast<std::uint32_t>(v < 0 ? -static_cast<std::int64_t>(v) : v);
}

// A view of one sequence: contiguous signed values.
struct SequenceView {
  const std::int32_t* values;
  std::size_t length;
  const std::int32_t* begin() const { return values; }
  const std::int32_t* end() const { return values + length; }
  std::size_t size() const { return length; }
  bool empty() const { return length == 0; }
  std::int32_t operator[](std::size_t i) const { return values[i]; }
};

class SequenceList {
 public:
  SequenceList() { starts_.push_back(0); }

  std::size_t size() const { return starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::size_t total_values() const { return values_.size(); }

  SequenceView operator[](std::size_t i) const {
    return {values_.data() + starts_[i], static_cast<std::size_t>(starts_[i + 1] - starts_[i])};
  }

  // Building: open a sequence, append its values, and it is closed by the next Open or Finish.
  void Open() { starts_.push_back(values_.size()); }
  void Append(std::int32_t v) {
    values_.push_back(v);
    starts_.back() = values_.size();
  }
  void Reserve(std::size_t sequences, std::size_t values) {
    starts_.reserve(sequences + 1);
    values_.reserve(values);
  }
  void Clear() {
    values_.clear();
    starts_.assign(1, 0);
  }
  // Releases the memory as well, for state that outlives a call.
  void Release() {
    std::vector<std::int32_t>().swap(values_);
    std::vector<std::uint64_t>(1, 0).swap(starts_);
  }

 private:
  std::vector<std::int32_t> values_;
  std::vector<std::uint64_t> starts_;  // starts_[i] .. starts_[i+1] is sequence i
};

// Where to cut `n` flat values, sequences each closed by a 0, into at most `parts` runs of whole
// sequences of about equal length: increasing offsets from 0 to n, each inner one just after a 0.
std::vector<std::size_t> FlatCuts(const std::int32_t* v, std::size_t n, std::size_t parts);

// Throws std::invalid_argument naming the place of the first value 0 (it has no item number), or
// std::out_of_range for -2147483648 (its item number does not fit in 32 bits).
void RequireItemNumbers(const SequenceList& seqs);

}  // namespace common
