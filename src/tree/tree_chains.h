// Chains of a prefix tree: arcs below which the tree is one path that every sequence through the
// path follows to its end (no branch, no sequence ending midway). Long sequences that share
// little make most of a tree such chains, and the walk below a projection point in one reads
// the whole rest of the path to credit a handful of candidates. Where no itemset holds two items
// a chain's candidates are simply the items below its top, each counting the path's sequences
// once: an extension counts all of them by adding the top's item set into bit-sliced counters,
// and afterwards reads each chain only up to the first arcs of the frequent children, the
// projection points it must hand on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bit_counters.h"
#include "common/memory.h"
#include "tree/preorder.h"

namespace common::tree_chains {

class ChainSets {
 public:
  static constexpr std::uint32_t kNoBit = ~std::uint32_t{0};
  // The sets are built only where the chains below their tops hold on average at least this many
  // arcs per set word: below, adding a set saves too little reading.
  static constexpr double kMinChainPerWord = 6;
  // The sets take at most this share of the memory available when they are built: they are an
  // acceleration, and the search needs the rest.
  static constexpr std::uint64_t kMemoryShareDivisor = 4;

  // Builds the sets of tree `T` (root at 0) laid out in preorder with `depths`, over the item
  // numbers `items` (the frequent ones, in increasing order: no other item can extend a
  // pattern). Leaves them unbuilt where they do not apply or would not pay: an itemset of two
  // items, more items than bit_counters::kMaxWords words hold, short chains, little memory.
  // Shape is the engine's Walk policy (kNone, kTails, HasTail).
  template <class Shape, class Tree>
  void Build(const Tree& T, const preorder::Depths& depths, const std::vector<std::uint32_t>& items) {
    Release();
    const std::size_t n = T.size();
    if (n < 2 || items.empty() || items.size() > 64 * bit_counters::kMaxWords || !depths.Covers(n)) {
      return;
    }
    std::uint32_t largest = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (T[i].item > 0) return;  // an item joining an itemset
      largest = std::max(largest, static_cast<std::uint32_t>(-T[i].item));
    }
    const std::uint32_t* depth = depths.depth.data();
    // Backwards, so that an arc's only child is settled before it: an arc tops a chain when it
    // has children, its first child has no sibling, holds no tails and is a leaf or a chain's top
    // with the same count below it.
    chain_.assign((n + 63) / 64, 0);
    single_.assign((n + 63) / 64, 0);
    std::vector<std::uint32_t> length(n + 1, 0);  // arcs below a chain's top
    double chain_arcs = 0, tops = 0;
    for (std::size_t i = n - 1; i >= 1; --i) {
      if (depth[i + 1] <= depth[i]) continue;  // a leaf
      const std::size_t j = i + 1;
      if constexpr (Shape::kTails) {
        if (Shape::HasTail(T[i]) || Shape::HasTail(T[j])) continue;
      }
      if (T[j].sibl != Shape::kNone) continue;
      const bool j_leaf = depth[j + 1] <= depth[j];
      if (!j_leaf && !(IsChain(j) && T[j + 1].freq == T[j].freq)) continue;
      chain_[i >> 6] |= std::uint64_t{1} << (i & 63);
      if (T[j].freq == 1) single_[i >> 6] |= std::uint64_t{1} << (i & 63);
      length[i] = length[j] + 1;
      chain_arcs += length[i];
      ++tops;
    }
    const std::size_t words = (items.size() + 63) / 64;
    if (tops == 0 || chain_arcs < kMinChainPerWord * static_cast<double>(words) * tops ||
        n * (words * sizeof(std::uint64_t) + sizeof(std::uint16_t)) > AvailableMemory() / kMemoryShareDivisor) {
      Release();
      return;
    }
    bit_of_.assign(static_cast<std::size_t>(largest) + 1, kNoBit);
    for (const std::uint32_t item : items) {
      if (item <= largest) bit_of_[item] = static_cast<std::uint32_t>(item_of_.size());
      item_of_.push_back(item);
    }
    words_ = words;
    // The bit of every arc's item, 2 bytes an arc: reading a chain for its first arcs reads these
    // instead of the arcs.
    arc_bit_.resize(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t b = i == 0 ? kNoBit : BitOf(T[i].item);
      const bool leaf = depth[i + 1] <= depth[i];
      arc_bit_[i] = static_cast<std::uint16_t>((b == kNoBit ? kPadBit : b) | (leaf ? kLeaf : 0));
    }
    arc_bit_[n] = kPadBit;
    sets_.assign(n * words_, 0);
    for (std::size_t i = n - 1; i >= 1; --i) {
      if (!IsChain(i)) continue;
      const std::size_t j = i + 1;
      std::uint64_t* set = &sets_[i * words_];
      if (IsChain(j)) {
        for (std::size_t w = 0; w < words_; ++w) set[w] = sets_[j * words_ + w];
      }
      const std::uint32_t b = BitOf(T[j].item);
      if (b != kNoBit) set[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }

  bool built() const { return words_ != 0; }
  std::size_t words() const { return words_; }
  std::size_t bits() const { return item_of_.size(); }
  // Whether arc a tops a chain; its only child is then a + 1, and the chain's arcs follow it.
  bool IsChain(std::size_t a) const { return (chain_[a >> 6] >> (a & 63)) & 1; }
  // Whether chain top a leads one sequence: told here so that counting it reads no arc.
  bool IsSingle(std::size_t a) const { return (single_[a >> 6] >> (a & 63)) & 1; }
  // The items below chain top a, words() words, bit BitOf(item) for each.
  const std::uint64_t* Below(std::size_t a) const { return sets_.data() + a * words_; }
  const std::uint64_t* Sets() const { return sets_.data(); }
  std::uint32_t BitOf(std::int32_t item) const {
    const std::uint32_t k = static_cast<std::uint32_t>(item < 0 ? -item : item);
    return k < bit_of_.size() ? bit_of_[k] : kNoBit;
  }
  std::uint32_t ItemOf(std::uint32_t bit) const { return item_of_[bit]; }
  // The bit of arc a's item, or kPadBit, one past every item's bit, for an item without one; with
  // kLeaf where a has no children.
  std::uint32_t ArcBit(std::size_t a) const { return arc_bit_[a]; }
  static constexpr std::uint32_t kPadBit = 64 * bit_counters::kMaxWords;
  static constexpr std::uint32_t kLeaf = 1u << 15, kBits = kLeaf - 1;
  void PrefetchArcBits(std::size_t a) const { __builtin_prefetch(&arc_bit_[a]); }

  void Release() {
    std::vector<std::uint64_t>().swap(chain_);
    std::vector<std::uint64_t>().swap(single_);
    std::vector<std::uint64_t>().swap(sets_);
    std::vector<std::uint16_t>().swap(arc_bit_);
    std::vector<std::uint32_t>().swap(bit_of_);
    std::vector<std::uint32_t>().swap(item_of_);
    words_ = 0;
  }

 private:
  std::vector<std::uint64_t> chain_;    // per arc, a bit: it tops a chain
  std::vector<std::uint64_t> single_;   // per arc, a bit: it tops a chain of one sequence
  std::vector<std::uint64_t> sets_;     // per arc, words_ words (zero unless a chain's top)
  std::vector<std::uint16_t> arc_bit_;  // per arc and one past the last: ArcBit
  std::vector<std::uint32_t> bit_of_;   // per item number, its bit or kNoBit
  std::vector<std::uint32_t> item_of_;  // per bit, its item number
  std::size_t words_ = 0;
};

// The chain points of one extension and their counters, kept by a search so that their memory
// serves every extension.
template <class Index, class Count>
struct ChainScratch {
  std::vector<Index> points;  // every chain point, in the order met
  std::vector<Index> ones;    // those whose chain one sequence follows, added by AddSets
  std::vector<std::uint64_t> planes;
  std::vector<Count> weighted;  // per bit, the counts of the chains of several sequences
};

// Counts the candidates below the chain points of one extension. Take(p) before the walk below
// each point p: true when p tops a chain, which it then keeps for Finish instead of a walk.
// Finish(w) after all points: adds the chains' counts to the candidates, then hands each chain's
// first arcs of the frequent candidates on. The Walk policy gives, besides NewItemset(k):
//   AddSupport(handle, n)    adds n sequences to the candidate;
//   Frequent(handle)         whether its whole count reaches the threshold;
//   AddPoint(handle, c, has_below) makes arc c one of its projection points (support counted
//                            already); `has_below`: whether c has children (no arc of a chain
//                            holds tails).
template <class Tree, class Index, class Count>
class ChainCount {
 public:
  ChainCount(const ChainSets& sets, const Tree& T, ChainScratch<Index, Count>& s)
      : sets_(sets), T_(T), s_(s), on_(sets.built()) {
    s_.points.clear();
    s_.ones.clear();
    if (on_) s_.weighted.assign(sets.bits(), 0);
  }

  bool Take(Index p) {
    if (!on_ || !sets_.IsChain(static_cast<std::size_t>(p))) return false;
    s_.points.push_back(p);
    if (sets_.IsSingle(static_cast<std::size_t>(p))) {
      s_.ones.push_back(p);
    } else {
      const Count weight = T_[static_cast<std::size_t>(p) + 1].freq;
      const std::uint64_t* set = sets_.Below(static_cast<std::size_t>(p));
      for (std::size_t w = 0; w < sets_.words(); ++w) {
        for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1) {
          s_.weighted[64 * w + static_cast<std::size_t>(__builtin_ctzll(bits))] += weight;
        }
      }
    }
    return true;
  }

  template <class Walk>
  void Finish(Walk& w) {
    if (s_.points.empty()) return;
    const std::size_t words = sets_.words();
    const std::size_t planes = bit_counters::PlanesFor(s_.ones.size());
    s_.planes.assign(planes * words, 0);
    bit_counters::AddSetsOf(words, sets_.Sets(), s_.ones.data(), s_.ones.size(), s_.planes.data(),
                            planes);
    for (std::size_t b = 0; b < sets_.bits(); ++b) {
      if (s_.weighted[b] == 0) continue;
      if (auto cand = w.NewItemset(sets_.ItemOf(static_cast<std::uint32_t>(b)))) {
        w.AddSupport(cand, s_.weighted[b]);
      }
    }
    bit_counters::ForEachCount(s_.planes.data(), planes, words, [&](std::uint32_t b, std::uint64_t n) {
      if (auto cand = w.NewItemset(sets_.ItemOf(b))) w.AddSupport(cand, static_cast<Count>(n));
    });

    // The frequent candidates, by bit.
    std::uint64_t wanted[bit_counters::kMaxWords] = {};
    using Handle = decltype(w.NewItemset(0));
    Handle handle[64 * bit_counters::kMaxWords];
    for (std::uint32_t b = 0; b < sets_.bits(); ++b) {
      handle[b] = w.NewItemset(sets_.ItemOf(b));
      if (handle[b] && w.Frequent(handle[b])) wanted[b / 64] |= std::uint64_t{1} << (b % 64);
    }
    // The first arc of an item met going down a chain is its first below the point. The sets and
    // arc bits of later chains are fetched ahead: each lies elsewhere in the tree.
    const std::size_t chains = s_.points.size();
    struct First {
      std::uint32_t bits;  // ArcBit
      std::size_t arc;
    };
    First first[64 * bit_counters::kMaxWords + 1];  // one chain's first arcs, and a last write
    for (std::size_t i = 0; i < chains; ++i) {
      if (i + kAhead < chains) {
        const auto ahead = static_cast<std::size_t>(s_.points[i + kAhead]);
        __builtin_prefetch(sets_.Below(ahead));
        sets_.PrefetchArcBits(ahead + 1);
      }
      const Index p = s_.points[i];
      const std::uint64_t* set = sets_.Below(static_cast<std::size_t>(p));
      // One word more, never needed, for the pad bit of items without a bit.
      std::uint64_t need[bit_counters::kMaxWords + 1] = {};
      std::uint64_t missing = 0;
      for (std::size_t k = 0; k < words; ++k) {
        need[k] = set[k] & wanted[k];
        missing += static_cast<std::uint64_t>(__builtin_popcountll(need[k]));
      }
      // Whether an arc is a needed first one is a coin toss: each arc is written down and kept
      // by the outcome instead of branching on it.
      std::size_t met = 0;
      for (std::size_t c = static_cast<std::size_t>(p) + 1; missing != 0; ++c) {
        const std::uint32_t bits = sets_.ArcBit(c);
        const std::uint32_t b = bits & ChainSets::kBits;
        const std::uint64_t hit = common::bit_counters::TakeBit(need, b);
        missing -= hit;
        first[met] = {bits, c};
        met += hit;
      }
      for (std::size_t m = 0; m < met; ++m) {
        const auto c = static_cast<Index>(first[m].arc);
        w.AddPoint(handle[first[m].bits & ChainSets::kBits], c, (first[m].bits & ChainSets::kLeaf) == 0);
      }
    }
  }

 private:
  // Chains between the prefetch of a chain's set and first arc and their reading.
  static constexpr std::size_t kAhead = 16;

  const ChainSets& sets_;
  const Tree& T_;
  ChainScratch<Index, Count>& s_;
  const bool on_;
};

}  // namespace common::tree_chains
