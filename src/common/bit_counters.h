// Counting, for each of a few hundred items, how many of many item sets hold it: the sets are
// added into bit-sliced counters (plane j holds bit j of every item's count, one word per 64
// items), so adding a set costs a few word operations whatever it holds and no step branches on
// the data. The prefix engines add the sets of items after their projection points, the tree
// engines those of items below the arcs of their chains.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace common::bit_counters {

// Sets have at most this many words: past that, adding a set costs about as much as reading the
// items it stands for.
constexpr std::size_t kMaxWords = 4;
// Entries between the prefetch of an entry's set and its adding.
constexpr std::size_t kAhead = 48;
// Entries are added in blocks into counters of kLowPlanes planes, which a block cannot overflow,
// then each block's counts into the totals by a ripple-carry addition.
constexpr std::size_t kLowPlanes = 4;

// The planes that hold counts up to `entries`.
inline std::size_t PlanesFor(std::size_t entries) {
  std::size_t planes = kLowPlanes;
  while ((entries >> planes) != 0) ++planes;
  return planes;
}

// Adds the sets set_of(i) (kWords words each) for i below `entries` into the counters `plane`
// of `planes` planes (PlanesFor(entries) at least), kWords words a plane.
template <std::size_t kWords, class SetOf>
void AddEach(SetOf&& set_of, std::size_t entries, std::uint64_t* plane, std::size_t planes) {
  static_assert(kWords <= kMaxWords, "a set has at most kMaxWords words");
  constexpr std::size_t kBlock = (std::size_t{1} << kLowPlanes) - 1;
  for (std::size_t block = 0; block < entries; block += kBlock) {
    std::uint64_t low[kLowPlanes][kWords] = {};
    const std::size_t end = std::min(entries, block + kBlock);
    for (std::size_t i = block; i < end; ++i) {
      const std::uint64_t* set = set_of(i);
      for (std::size_t w = 0; w < kWords; ++w) {
        std::uint64_t carry = set[w];  // adds one to the count of every item in the word
        for (std::size_t j = 0; j < kLowPlanes; ++j) {
          const std::uint64_t next = low[j][w] & carry;
          low[j][w] ^= carry;
          carry = next;
        }
      }
    }
    for (std::size_t w = 0; w < kWords; ++w) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < planes; ++j) {
        const std::uint64_t a = plane[j * kWords + w];
        const std::uint64_t b = j < kLowPlanes ? low[j][w] : 0;
        plane[j * kWords + w] = a ^ b ^ carry;
        carry = (a & b) | (carry & (a ^ b));
      }
    }
  }
}

// Adds the sets at `sets + points[i] * kWords` for the `entries` points, as AddEach.
template <std::size_t kWords, class Point>
void AddSets(const std::uint64_t* sets, const Point* points, std::size_t entries,
             std::uint64_t* plane, std::size_t planes) {
  AddEach<kWords>(
      [&](std::size_t i) {
        if (i + kAhead < entries) {
          __builtin_prefetch(sets + static_cast<std::size_t>(points[i + kAhead]) * kWords);
        }
        return sets + static_cast<std::size_t>(points[i]) * kWords;
      },
      entries, plane, planes);
}

// AddSets for sets of `words` words, fixed at compile time so that the low planes stay in
// registers.
template <class Point>
void AddSetsOf(std::size_t words, const std::uint64_t* sets, const Point* points,
               std::size_t entries, std::uint64_t* plane, std::size_t planes) {
  switch (words) {
    case 1: AddSets<1>(sets, points, entries, plane, planes); break;
    case 2: AddSets<2>(sets, points, entries, plane, planes); break;
    case 3: AddSets<3>(sets, points, entries, plane, planes); break;
    default: AddSets<4>(sets, points, entries, plane, planes); break;
  }
}

// Calls f(bit, count) for every bit whose count in the counters is not 0, in increasing order.
template <class F>
void ForEachCount(const std::uint64_t* plane, std::size_t planes, std::size_t words, F&& f) {
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t met = 0;
    for (std::size_t j = 0; j < planes; ++j) met |= plane[j * words + w];
    for (; met != 0; met &= met - 1) {
      const unsigned b = static_cast<unsigned>(__builtin_ctzll(met));
      std::uint64_t count = 0;
      for (std::size_t j = 0; j < planes; ++j) count |= ((plane[j * words + w] >> b) & 1) << j;
      f(static_cast<std::uint32_t>(64 * w + b), count);
    }
  }
}

// Clears bit b of the bit set `need` and gives 1 if it was set, else 0: a needed first item
// found without branching on whether it was needed.
inline std::uint64_t TakeBit(std::uint64_t* need, std::uint32_t b) {
  const std::uint64_t hit = (need[b / 64] >> (b % 64)) & 1;
  need[b / 64] &= ~(hit << (b % 64));
  return hit;
}

}  // namespace common::bit_counters
