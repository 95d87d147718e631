// The items that follow each position of the database, as a bit set, for databases without
// multi-item itemsets and with few distinct items. There a pattern's sequence extension by item
// x exists in a sequence iff x occurs after the projection point, so the set after that point
// holds exactly the candidates of the sequence, each once: an extension counts all its
// candidates by adding one set per supporting sequence, word by word, instead of reading the
// suffixes item by item and remembering which candidates it has met.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/bit_counters.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "common/sequences.h"
#include "common/shared_view.h"
#include "projection/projection_load.h"

namespace common {
namespace projection {

class SuffixSets {
 public:
  static constexpr std::size_t kMaxWords = bit_counters::kMaxWords;
  static constexpr std::uint32_t kNoBit = ~std::uint32_t{0};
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
  // Values a building thread takes at least.
  static constexpr std::size_t kGrain = std::size_t{1} << 16;

  // A view of `index` for a search thread; `index` must outlive it and stay unchanged.
  static SuffixSets SharedView(const SuffixSets& index) {
    SuffixSets view = index.Notes();
    view.shared_ = &index;
    return view;
  }

  // Indexes `items`, whose item numbers are at most L; leaves the index empty (not built) where
  // it does not apply or would not pay: multi-item itemsets, more distinct items than kMaxWords
  // words hold, or short suffixes (kMinSuffixPerWord). Reads and fills `parts` runs of whole
  // sequences side by side (fewer where a run's table of the items present would outgrow it).
  void Build(const FlatSequences& items, std::uint32_t L) {
    Build(items, L, StepParts(items.total_values(), kGrain));
  }
  void Build(const FlatSequences& items, std::uint32_t L, std::size_t parts) {
    Release();
    if (items.has_itemsets()) return;
    const std::int32_t* v = items.values();
    const std::size_t n = items.total_values();
    const std::size_t slots = static_cast<std::size_t>(L) + 1;
    const std::vector<std::size_t> cuts = FlatCuts(v, n, std::min(parts, std::max<std::size_t>(1, n / slots)));
    const std::size_t runs = cuts.size() - 1;
    // Per run, the items present and what its suffixes hold: a suffix after a point holds on
    // average (m + 1) / 2 of the m values of its sequence, over all the sequence's points.
    std::vector<std::vector<bool>> present(runs);
    std::vector<std::uint64_t> suffix_values(runs, 0);
    RunParts(runs, [&](std::size_t r) {
      present[r].assign(slots, false);
      std::size_t start = cuts[r];
      for (std::size_t k = cuts[r]; k < cuts[r + 1]; ++k) {
        if (v[k] != 0) {
          present[r][ItemOf(v[k])] = true;
          continue;
        }
        suffix_values[r] += SuffixValues(k - start);
        start = k + 1;
      }
    });
    // Bits in increasing item order, so the candidates come out of the counters in that order.
    bit_of_.assign(slots, 0);
    for (std::uint32_t a = 1; a <= L; ++a) {
      if (std::none_of(present.begin(), present.end(), [a](const std::vector<bool>& p) { return p[a]; })) {
        continue;
      }
      if (item_of_.size() == 64 * kMaxWords) {
        Release();
        return;
      }
      bit_of_[a] = static_cast<std::uint32_t>(item_of_.size());
      item_of_.push_back(a);
    }
    std::uint64_t all_suffix_values = 0;
    for (std::uint64_t values : suffix_values) all_suffix_values += values;
    if (!Pays(static_cast<double>(all_suffix_values), static_cast<double>(n - items.size()), n)) return;
    // Backwards through each sequence: the set at k is the set at k + 1 with k's item added; the
    // closing 0 of a sequence has the empty set.
    RunParts(runs, [&](std::size_t r) {
      for (std::size_t k = cuts[r + 1]; k-- > cuts[r];) {
        if (v[k] != 0) {
          AddAfter(k, v[k]);
        } else {
          std::fill_n(&sets_[k * words_], words_, 0);
        }
      }
    });
  }

  // Indexes a pool of tails, `n` values (signed items, no separators) of which
  // for_each_tail(f) calls f(first, length) for every tail, over the item numbers `items` (the
  // only ones that can extend a pattern); the set at a position holds its tail's items from
  // there on. Leaves the index empty where it would not pay, as Build does; the caller rules out
  // multi-item itemsets.
  template <class ForEachTail>
  void BuildTails(const std::int32_t* v, std::size_t n, ForEachTail&& for_each_tail,
                  const std::vector<std::uint32_t>& items) {
    Release();
    if (items.empty() || items.size() > 64 * kMaxWords) return;
    const std::uint32_t largest = *std::max_element(items.begin(), items.end());
    bit_of_.assign(static_cast<std::size_t>(largest) + 1, kNoBit);
    for (std::uint32_t a : items) {
      bit_of_[a] = static_cast<std::uint32_t>(item_of_.size());
      item_of_.push_back(a);
    }
    double suffix_values = 0;
    for_each_tail([&](std::size_t, std::size_t length) { suffix_values += SuffixValues(length); });
    if (!Pays(suffix_values, static_cast<double>(n), n + 1)) return;
    std::fill_n(sets_.get(), (n + 1) * words_, 0);
    for_each_tail([&](std::size_t first, std::size_t length) {
      for (std::size_t k = first + length; k-- > first;) AddAfter(k, v[k], k + 1 < first + length);
    });
  }

  bool built() const { return words_ != 0; }
  // Whether an extension with `entries` points counts by the sets: with at least
  // kEntriesPerBit per item bit, adding the sets costs less than reading their suffixes and the
  // counters are worth reading out.
  static constexpr std::size_t kEntriesPerBit = 8;
  bool WorthAdding(std::size_t entries) const {
    return built() && entries >= kEntriesPerBit * bits();
  }
  std::size_t words() const { return words_; }
  std::size_t bits() const { return item_of_.size(); }
  // The items at position k and after in k's sequence: words() words, bit bit_of(a) for item a.
  const std::uint64_t* At(std::uint64_t k) const { return data() + k * words_; }
  void Prefetch(std::uint64_t k) const { __builtin_prefetch(At(k)); }
  std::uint32_t bit_of(std::uint32_t item) const { return bit_of_[item]; }
  // The bit of an item of a tail index, or kNoBit for an item left out.
  std::uint32_t bit_or_none(std::uint32_t item) const {
    return item < bit_of_.size() ? bit_of_[item] : kNoBit;
  }
  std::uint32_t item_of(std::uint32_t bit) const { return item_of_[bit]; }

  void Release() {
    sets_.reset();
    std::vector<std::uint32_t>().swap(bit_of_);
    std::vector<std::uint32_t>().swap(item_of_);
    words_ = 0;
    shared_ = nullptr;
  }

 private:
  static std::uint64_t SuffixValues(std::size_t m) { return std::uint64_t{m} * (m + 1) / 2; }
  // Whether sets of the bits chosen pay over `values` values whose suffixes hold `suffix_values`
  // in all (see kMinSuffixPerWord) and fit in memory; if so sizes them for `positions`
  // positions (their words not yet written), else releases the index.
  bool Pays(double suffix_values, double values, std::size_t positions) {
    const std::size_t words = (item_of_.size() + 63) / 64;
    if (words == 0 || suffix_values < kMinSuffixPerWord * static_cast<double>(words) * values ||
        positions * words * sizeof(std::uint64_t) > AvailableMemory() / kMemoryShareDivisor) {
      Release();
      return false;
    }
    words_ = words;
    sets_.reset(new std::uint64_t[positions * words_]);
    return true;
  }
  // The set at k: the set at k + 1 (when `after`, k + 1 is in the same sequence) with the item of
  // value x added.
  void AddAfter(std::size_t k, std::int32_t x, bool after = true) {
    std::uint64_t* set = &sets_[k * words_];
    if (after) {
      for (std::size_t w = 0; w < words_; ++w) set[w] = set[w + words_];
    }
    const std::uint32_t b = bit_or_none(ItemOf(x));
    if (b != kNoBit) set[b / 64] |= std::uint64_t{1} << (b % 64);
  }

  const std::uint64_t* data() const { return shared_ != nullptr ? shared_->data() : sets_.get(); }
  // A copy of everything but the sets.
  SuffixSets Notes() const {
    SuffixSets notes;
    notes.bit_of_ = bit_of_;
    notes.item_of_ = item_of_;
    notes.words_ = words_;
    return notes;
  }

  std::unique_ptr<std::uint64_t[]> sets_;  // per position, words_ words
  std::vector<std::uint32_t> bit_of_;  // per item number, its bit
  std::vector<std::uint32_t> item_of_;  // per bit, its item
  std::size_t words_ = 0;
  const SuffixSets* shared_ = nullptr;
};

// The items of each position's itemset, and of that itemset and every later one of its
// sequence, as masks (bit a - 1 for item a), for databases with multi-item itemsets over at most
// 64 item numbers whose itemsets list their items in increasing order. There the sequence
// extensions a suffix holds are one mask, whether an itemset holds a pattern's whole last
// itemset is one test, and an item's position is its itemset's first position plus the items
// below it there: an extension reads itemsets, never values, and stops as soon as what is left
// of the sequence holds no candidate it has not met (with few items that comes early).
class ItemsetMasks : public SharedOf<ItemsetMasks> {
 public:
  static constexpr std::uint32_t kMaxItems = 64;
  // The masks take at most this share of the memory available when they are built.
  static constexpr std::uint64_t kMemoryShareDivisor = 4;
  struct Place {
    std::uint64_t itemset;  // the items of its itemset
    std::uint64_t rest;     // the items of its itemset and the later ones of its sequence
    std::uint32_t left;     // places from it to the end of its itemset
  };

  // Indexes `items`, whose item numbers are at most L; leaves the index empty where it does not
  // apply: no multi-item itemsets, larger item numbers, an itemset out of order, or more memory
  // than its share.
  void Build(const FlatSequences& items, std::uint32_t L) {
    Release();
    const std::size_t n = items.total_values();
    if (!items.has_itemsets() || L > kMaxItems ||
        n * sizeof(Place) > AvailableMemory() / kMemoryShareDivisor) {
      return;
    }
    const std::int32_t* v = items.values();
    places_.assign(n, Place{0, 0, 0});
    // Forwards, itemset by itemset: its mask at each of its positions.
    for (std::size_t start = 0; start < n;) {
      if (v[start] == 0) {
        ++start;
        continue;
      }
      std::size_t end = start + 1;
      std::uint64_t mask = Bit(v[start]);
      for (; v[end] > 0; ++end) {
        if (ItemOf(v[end]) <= ItemOf(v[end - 1])) {
          Release();
          return;
        }
        mask |= Bit(v[end]);
      }
      for (std::size_t k = start; k < end; ++k) {
        places_[k].itemset = mask;
        places_[k].left = static_cast<std::uint32_t>(end - k);
      }
      start = end;
    }
    // Backwards: what the itemset and the later ones of the sequence hold.
    std::uint64_t rest = 0;
    for (std::size_t k = n; k-- > 0;) {
      rest = v[k] == 0 ? 0 : rest | places_[k].itemset;
      places_[k].rest = rest;
    }
  }

  bool built() const { return !self().places_.empty(); }
  static std::uint64_t Bit(std::int32_t v) { return std::uint64_t{1} << (ItemOf(v) - 1); }
  // The bits of the items above `item`.
  static std::uint64_t Above(std::uint32_t item) {
    return item >= kMaxItems ? 0 : ~std::uint64_t{0} << item;
  }
  const Place& At(std::uint64_t k) const { return self().places_[k]; }
  void Prefetch(std::uint64_t k) const { __builtin_prefetch(self().places_.data() + k); }

  void Release() {
    std::vector<Place>().swap(places_);
    ForgetShared();
  }

 private:

  std::vector<Place> places_;  // per position
};

}  // namespace projection
}  // namespace common
