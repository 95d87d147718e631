// Patterns of a flat list found by their values: the hash table that condensing and the rules
// look parts of patterns up in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace common {

// A pattern's values as looked up: the first value always counts as opening its itemset, so the
// deletion of a first item compares equal to a pattern whose first value was negative already.
inline std::int32_t Opening(std::int32_t v) { return v < 0 ? v : -v; }

inline std::uint64_t Hash(const std::int32_t* v, std::size_t n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t x = i == 0 ? Opening(v[i]) : v[i];
    h = (h ^ static_cast<std::uint32_t>(x)) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return h;
}

inline bool Same(const std::int32_t* a, const std::int32_t* b, std::size_t n) {
  return n == 0 || (Opening(a[0]) == Opening(b[0]) && std::equal(a + 1, a + n, b + 1));
}

// Patterns by their values: open addressing over a power-of-two table. A slot holds the pattern's
// number plus one (0: empty) under the high half of its hash, so that a probe compares values
// only where the hashes agree (each comparison reads a pattern elsewhere in memory).
class PatternIndex {
 public:
  PatternIndex(const std::int32_t* values, const std::uint64_t* ends, std::size_t n)
      : values_(values), ends_(ends) {
    if (n >= kNoRoom) throw std::length_error("too many patterns to condense in one list");
    std::size_t size = 16;
    while (size < 2 * n) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t h = Hash(Begin(i), Length(i));
      std::size_t s = h & mask_;
      while (slots_[s] != 0) s = (s + 1) & mask_;
      slots_[s] = Tag(h) | (i + 1);
    }
  }
  // Asks the memory for the slot where a pattern of this hash would be found.
  void Prefetch(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }
  // The number of the pattern with these values and hash, or -1.
  std::int64_t Find(const std::int32_t* v, std::size_t n, std::uint64_t h) const {
    for (std::size_t s = h & mask_; slots_[s] != 0; s = (s + 1) & mask_) {
      if ((slots_[s] & ~kNumber) != Tag(h)) continue;
      const std::size_t i = (slots_[s] & kNumber) - 1;
      if (Length(i) == n && Same(Begin(i), v, n)) return static_cast<std::int64_t>(i);
    }
    return -1;
  }
  const std::int32_t* Begin(std::size_t i) const { return values_ + (i == 0 ? 0 : ends_[i - 1]); }
  std::size_t Length(std::size_t i) const { return ends_[i] - (i == 0 ? 0 : ends_[i - 1]); }

 private:
  static constexpr std::uint64_t kNumber = 0xffffffffull;  // the low half: number plus one
  static constexpr std::uint64_t kNoRoom = kNumber;
  static std::uint64_t Tag(std::uint64_t h) { return h & ~kNumber; }

  const std::int32_t* values_;
  const std::uint64_t* ends_;
  std::vector<std::uint64_t> slots_;
  std::size_t mask_;
};

}  // namespace common
