// The items that follow each position of the database, as a bit set, for databases without
// multi-item itemsets and with few distinct items. There a pattern's sequence extension by item
// x exists in a sequence iff x occurs after the projection point, so the set after that point
// holds exactly the candidates of the sequence, each once: an extension counts all its
// candidates by adding one set per supporting sequence, word by word, instead of reading the
// suffixes item by item and remembering which candidates it has met.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bit_counters.h"
#include "common/memory.h"
#include "common/projection_load.h"

namespace common {
namespace projection {

class SuffixSets {
 public:
  static constexpr std::size_t kMaxWords = bit_counters::kMaxWords;
  // The sets are built only where the suffixes after the positions hold on average at least
  // this many values per set word: below, adding a set saves too little reading. (Short
  // sequences, or many distinct items, as in sentences of words: a sentence's suffix after a
  // point holds about 8 values, against 3 words for 189 items.)
  static constexpr double kMinSuffixPerWord = 6;
  // The sets take at most this share of the memory available when they are built: they are
  // an acceleration, and the search needs the rest.
  static constexpr std::uint64_t kMemoryShareDivisor = 4;
  // Projection entries between the prefetch of an entry's set and its reading.
  static constexpr std::size_t kAhead = bit_counters::kAhead;

  // A view of `index` for a search thread; `index` must outlive it and stay unchanged.
  static SuffixSets SharedView(const SuffixSets& index) {
    SuffixSets view = index.Notes();
    view.shared_ = &index;
    return view;
  }

  // Indexes `items`, whose item numbers are at most L; leaves the index empty (not built) where
  // it does not apply or would not pay: multi-item itemsets, more distinct items than kMaxWords
  // words hold, or short suffixes (kMinSuffixPerWord).
  void Build(const FlatSequences& items, std::uint32_t L) {
    Release();
    if (items.has_itemsets()) return;
    const std::int32_t* v = items.values();
    const std::size_t n = items.total_values();
    // Bits in increasing item order, so the candidates come out of the counters in that order.
    std::vector<bool> present(static_cast<std::size_t>(L) + 1, false);
    for (std::size_t k = 0; k < n; ++k) present[ItemOf(v[k])] = true;
    bit_of_.assign(static_cast<std::size_t>(L) + 1, 0);
    for (std::uint32_t a = 1; a <= L; ++a) {
      if (!present[a]) continue;
      if (item_of_.size() == 64 * kMaxWords) {
        Release();
        return;
      }
      bit_of_[a] = static_cast<std::uint32_t>(item_of_.size());
      item_of_.push_back(a);
    }
    // Sets pay where a scan would read many values per set word. A suffix after a point holds on
    // average (m + 1) / 2 of the m values of its sequence, over all the sequence's points.
    double suffix_values = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (v[k] != 0) continue;
      const double m = static_cast<double>(k - start);
      suffix_values += m * (m + 1) / 2;
      start = k + 1;
    }
    const double values = static_cast<double>(n - items.size());
    const std::size_t words = (item_of_.size() + 63) / 64;
    if (words == 0 || suffix_values < kMinSuffixPerWord * static_cast<double>(words) * values ||
        n * words * sizeof(std::uint64_t) > AvailableMemory() / kMemoryShareDivisor) {
      Release();
      return;
    }
    words_ = words;
    sets_.assign(n * words_, 0);
    // Backwards through each sequence: the set at k is the set at k + 1 with k's item added; the
    // closing 0 of a sequence keeps the empty set.
    for (std::size_t k = n; k-- > 0;) {
      if (v[k] == 0) continue;
      const std::uint32_t b = bit_of_[ItemOf(v[k])];
      std::uint64_t* set = &sets_[k * words_];
      for (std::size_t w = 0; w < words_; ++w) set[w] = set[w + words_];
      set[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }

  bool built() const { return words_ != 0; }
  std::size_t words() const { return words_; }
  std::size_t bits() const { return item_of_.size(); }
  // The items at position k and after in k's sequence: words() words, bit bit_of(a) for item a.
  const std::uint64_t* At(std::uint64_t k) const { return data() + k * words_; }
  void Prefetch(std::uint64_t k) const { __builtin_prefetch(At(k)); }
  std::uint32_t bit_of(std::uint32_t item) const { return bit_of_[item]; }
  std::uint32_t item_of(std::uint32_t bit) const { return item_of_[bit]; }

  void Release() {
    std::vector<std::uint64_t>().swap(sets_);
    std::vector<std::uint32_t>().swap(bit_of_);
    std::vector<std::uint32_t>().swap(item_of_);
    words_ = 0;
    shared_ = nullptr;
  }

 private:
  const std::uint64_t* data() const { return shared_ != nullptr ? shared_->data() : sets_.data(); }
  // A copy of everything but the sets.
  SuffixSets Notes() const {
    SuffixSets notes;
    notes.bit_of_ = bit_of_;
    notes.item_of_ = item_of_;
    notes.words_ = words_;
    return notes;
  }

  std::vector<std::uint64_t> sets_;    // per position, words_ words
  std::vector<std::uint32_t> bit_of_;  // per item number, its bit
  std::vector<std::uint32_t> item_of_;  // per bit, its item
  std::size_t words_ = 0;
  const SuffixSets* shared_ = nullptr;
};

}  // namespace projection
}  // namespace common
