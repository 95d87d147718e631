// The search shared by the prefix-projection engines: a pattern is extended by scanning its
// projected suffixes, which yields the supports and projections of all its one-item extensions;
// the frequent ones are pushed on the depth-first stack DFS.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "common/bit_counters.h"
#include "common/clock.h"
#include "common/driver.h"
#include "projection/id_lists.h"
#include "projection/projection_index.h"
#include "projection/projection_load.h"
#include "common/sequences.h"

namespace common {
namespace projection {

// Projection entries between a sequence's prefetch and its scan.
constexpr std::size_t kPrefetchAhead = 8;

// Work counters of the extensions of one call, to compare candidate handling across engines.
struct ExtensionStats {
  std::uint64_t extensions = 0;  // patterns extended
  std::uint64_t entries = 0;     // projection entries of the patterns extended
  std::uint64_t scanned = 0;     // suffix positions read
  std::uint64_t candidates = 0;  // distinct candidates that gained support
  std::uint64_t credits = 0;     // (candidate, supporting sequence) pairs counted
  std::uint64_t set_words = 0;   // words of suffix sets added (see SuffixSets)
  std::uint64_t joins = 0;       // (entry, candidate) pairs joined by id-lists (see IdLists)
  std::uint64_t unfollowed = 0;  // candidates dropped unopened: they rarely follow the last item
};

// Candidate tables of the miner. Candidate c < L is the itemset extension by item c+1, candidate
// L + c the sequence extension by item c+1. The dense per-candidate tallies are sized once per
// call and reset by what each extension touched, so an extension costs its scanned suffixes, not
// 2·L.
template <class W>
struct ExtensionScratch {
  using Index = typename W::Index;
  using Count = typename W::Count;
  // A tally whose visit is kClosed is never credited: not a candidate of this pattern (listed
  // search).
  static constexpr Index kClosed = std::numeric_limits<Index>::max();
  struct Tally {
    Index visit;  // projection entry (plus one) that credited the candidate last
    Count count;
  };
  struct Frequent {
    std::uint32_t cand;
    Count count;
  };
  std::vector<Tally> tally;            // per candidate
  std::vector<std::uint32_t> child;    // per candidate: 1 + its child's place on DFS, 0 for none
  // Candidates credited by the current extension: the first `touched_count` entries. The scan
  // appends without branching (see CreditScan), so the table keeps room for every candidate.
  std::vector<std::uint32_t> touched;
  std::size_t touched_count = 0;
  std::vector<std::uint32_t> opened;   // candidates opened by Allow for the current extension
  std::size_t opened_sequence = 0;     // how many of them are sequence extensions
  struct Credit {
    std::uint32_t cand;
    std::uint64_t pos;
  };
  // The (candidate, first position) pairs of the current extension: the first `credit_count`
  // entries, with room kept ahead of the scan for a whole sequence.
  std::vector<Credit> credits;
  std::size_t credit_count = 0;
  std::vector<Frequent> frequent;
  std::vector<std::uint64_t> planes;  // the bit-sliced counters of CountSets and CountMasks
  // Per projection entry, the itemset and the sequence extensions its suffix holds (CountMasks).
  std::vector<std::uint64_t> found;
  // Per child slot: the projection entry (plus one) in which FillFromSets last met the child.
  std::vector<std::uint64_t> met;
  // Where the credits go when the children's projections are filled: dest[k] into child k,
  // dest[0] into the sink.
  std::vector<std::uint64_t*> dest;
  std::vector<std::uint64_t> sink;
  // A join's sequence ends per projection entry, and the points of its frequent candidates, one
  // after the other in s.frequent's order.
  std::vector<std::uint32_t> ends;
  std::vector<std::uint64_t> joined;
  std::vector<std::uint64_t> following;  // the items following all of a pattern's (see FollowMap)
  Index rest = 0;  // the visit of a tally between extensions: 0 open, kClosed listed-only
  ExtensionStats stats;

  // kListed: only candidates opened by Allow are credited (the search with candidate lists).
  template <bool kListed>
  void Reset(std::uint32_t L) {
    rest = kListed ? kClosed : 0;
    tally.assign(2 * static_cast<std::size_t>(L), Tally{rest, 0});
    child.assign(2 * static_cast<std::size_t>(L), 0);
    touched.assign(2 * static_cast<std::size_t>(L) + 1, 0);  // + the slot written past the last
    touched_count = 0;
    opened.clear();
    opened_sequence = 0;
    credits.clear();
    credit_count = 0;
    frequent.clear();
    std::vector<std::uint64_t>().swap(sink);
    std::vector<std::uint64_t>().swap(found);
    std::vector<std::uint32_t>().swap(ends);
    std::vector<std::uint64_t>().swap(joined);
    stats = {};
  }
  // Opens a candidate ahead of a listed scan, or names one for a join (see ByJoin).
  void Allow(std::uint32_t cand) {
    tally[cand].visit = 0;
    opened.push_back(cand);
    opened_sequence += 2 * cand >= tally.size();
  }
};

// Calls credit(c, k) for every candidate c met in the suffixes of `patt`, at position k of the
// database, after credit.Start(visit) with the projection entry scanned (plus one). A candidate
// may be met more than once per entry; the credit keeps the first. Where the database repeats
// no item within a sequence and has no itemsets, credit.Unrepeated(c, k) is called instead.
// Returns the positions read.
template <class E, class P, class Credit>
std::uint64_t ScanSuffixes(const E& e, const P& patt, Credit& credit) {
  using Index = typename E::Width::Index;
  const std::uint32_t L = e.L;
  const std::int32_t* const values = e.items.values();
  // The pattern's last itemset starts at its last non-positive value.
  std::size_t last_neg = patt.seq.size() - 1;
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  const std::size_t last_size = patt.seq.size() - last_neg;
  const std::size_t entries = patt.str_pnt.size();
  std::uint64_t scanned = 0;
  // Without multi-item itemsets no itemset extension exists: each value after the match is a
  // sequence extension, and the scan need not follow the pattern's last itemset.
  const bool itemsets = e.items.has_itemsets();
  const bool repeats = e.items.repeats_items();
  for (std::size_t i = 0; i < entries; ++i) {
    // Sequences are visited in no pattern the cache can guess: ask for one well ahead.
    if (i + kPrefetchAhead < entries) __builtin_prefetch(values + patt.str_pnt[i + kPrefetchAhead] + 1);
    credit.Start(static_cast<Index>(i + 1));
    const std::uint64_t start = patt.str_pnt[i] + 1;
    if (!itemsets) {
      std::uint64_t k = start;
      if (repeats) {
        for (std::int32_t v; (v = values[k]) != 0; ++k) credit(L + ItemOf(v) - 1, k);
      } else {
        for (std::int32_t v; (v = values[k]) != 0; ++k) credit.Unrepeated(L + ItemOf(v) - 1, k);
      }
      scanned += k - start;
      continue;
    }
    std::uint64_t j = start;
    // Rest of the itemset where the last item matched: itemset extensions. A sequence ends at 0.
    for (; values[j] > 0; ++j) credit(static_cast<std::uint32_t>(values[j]) - 1, j);
    // Later itemsets: every item is a sequence extension; once the whole last itemset has matched
    // in order inside the current itemset, the items after it are itemset extensions.
    std::size_t num_itmfnd = 0;
    std::uint64_t k = j;
    for (std::int32_t v; (v = values[k]) != 0; ++k) {
      std::uint32_t a = ItemOf(v);
      if (v < 0) num_itmfnd = 0;
      credit(L + a - 1, k);
      if (num_itmfnd == last_size) {
        credit(a - 1, k);
      } else if (a == ItemOf(patt.seq[last_neg + num_itmfnd])) {
        ++num_itmfnd;
      }
    }
    scanned += k - start;
  }
  return scanned;
}

// Scans every supporting sequence of `patt` after its match position, crediting each candidate
// at its first position, then pushes the frequent extensions on DFS: itemset extensions by
// increasing item, then sequence extensions by increasing item. (A counting scan followed by a
// second scan for the frequent candidates' projections was tried: on random sequences the second
// round of cache misses cost more than the credit records it saves.)
// Credits a candidate at its first position in each scanned sequence, counting its support and
// recording (candidate, position) for the projections. Whether a candidate was met before in the
// sequence is a coin toss for the branch predictor, so the tables are written unconditionally
// and the append positions advance by the outcome instead of branching on it.
template <class W>
class CreditScan {
 public:
  using Index = typename W::Index;
  using Scratch = ExtensionScratch<W>;
  // `longest`: values in the longest sequence, which bounds one sequence's credits (two per value).
  CreditScan(Scratch& s, std::size_t longest)
      : s_(s), tally_(s.tally.data()), touched_(s.touched.data()), room_(2 * longest + 2) {}
  ~CreditScan() {
    s_.touched_count = touched_count_;
    s_.credit_count = credit_count_;
  }
  CreditScan(const CreditScan&) = delete;
  CreditScan& operator=(const CreditScan&) = delete;

  void Start(Index visit) {
    visit_ = visit;
    if (s_.credits.size() < credit_count_ + room_) {
      s_.credits.resize(std::max(2 * s_.credits.size(), credit_count_ + room_));
    }
    credits_ = s_.credits.data();
  }
  void operator()(std::uint32_t c, std::uint64_t pos) {
    auto& t = tally_[c];
    // A candidate counted for this sequence already, or closed, has visit >= visit_.
    const bool fresh = t.visit < visit_;
    t.visit = fresh ? visit_ : t.visit;
    Take(t, c, pos, fresh);
  }
  // The same for a candidate met at most once per sequence: only a closed one is refused.
  void Unrepeated(std::uint32_t c, std::uint64_t pos) {
    auto& t = tally_[c];
    Take(t, c, pos, t.visit != Scratch::kClosed);
  }
  // Counts candidate c at `pos` when `take`, which the caller has made sure of once per entry for
  // an open candidate only.
  void TakeIf(std::uint32_t c, std::uint64_t pos, bool take) { Take(tally_[c], c, pos, take); }

 private:
  // Counts candidate c at `pos` when `take`; the tables are written either way.
  void Take(typename Scratch::Tally& t, std::uint32_t c, std::uint64_t pos, bool take) {
    touched_[touched_count_] = c;
    touched_count_ += take & (t.count == 0);
    t.count += take;
    credits_[credit_count_].cand = c;
    credits_[credit_count_].pos = pos;
    credit_count_ += take;
  }

  Scratch& s_;
  typename Scratch::Tally* tally_;
  std::uint32_t* touched_;
  typename Scratch::Credit* credits_ = nullptr;
  std::size_t touched_count_ = 0, credit_count_ = 0;
  std::size_t room_;
  Index visit_ = 0;
};

// Moves the positions credited to the candidates that made children (`kids`, each sized to its
// support, s.child[c] = 1 + its place) into their projections, in credit order.
template <class W, class P>
void FillChildren(ExtensionScratch<W>& s, P* kids, std::uint32_t children,
                  std::uint64_t child_credits) {
  const std::uint32_t* child = s.child.data();
  s.dest.resize(children + 1);
  for (std::uint32_t k = 1; k <= children; ++k) s.dest[k] = kids[k - 1].str_pnt.data();
  std::uint64_t** dest = s.dest.data();
  // When most credits belong to no child, skipping those is a branch the processor guesses well.
  if (4 * child_credits < s.credit_count) {
    for (std::size_t i = 0; i < s.credit_count; ++i) {
      const auto& cr = s.credits[i];
      const std::uint32_t k = child[cr.cand];
      if (k != 0) *dest[k]++ = cr.pos;
    }
    return;
  }
  // Otherwise whether a credit made a child is a coin toss: every credit is written, those of no
  // child into a sink.
  if (s.sink.size() < s.credit_count) s.sink.resize(s.credit_count);
  dest[0] = s.sink.data();
  for (std::size_t i = 0; i < s.credit_count; ++i) {
    const auto& cr = s.credits[i];
    *dest[child[cr.cand]]++ = cr.pos;
  }
}

// When an extension counts by suffix sets (see SuffixSets::WorthAdding).
template <class E, class P>
bool BySets(const E& e, const P& patt) {
  return e.sets.WorthAdding(patt.str_pnt.size());
}

// Counts the sequence extensions of `patt` by adding, per projection entry, the set of items
// after its point into bit-sliced counters (plane j holds bit j of every item's count), and
// records the frequent candidates that are open in s.frequent, in increasing item order.
// Returns the set words read.
template <class E, class P>
std::uint64_t CountSets(E& e, const P& patt) {
  auto& s = e.scratch;
  const SuffixSets& sets = e.sets;
  const std::size_t words = sets.words();
  const std::size_t entries = patt.str_pnt.size();
  const std::size_t planes = bit_counters::PlanesFor(entries);  // a count never exceeds the entries
  s.planes.assign(planes * words, 0);
  // The set after point k is the one at k + 1.
  bit_counters::AddSetsOf(words, sets.At(1), patt.str_pnt.data(), entries, s.planes.data(), planes);
  const std::uint32_t cands = e.L - 1;
  bit_counters::ForEachCount(s.planes.data(), planes, words, [&](std::uint32_t bit, std::uint64_t count) {
    const std::uint32_t c = cands + sets.item_of(bit);
    ++s.stats.candidates;
    s.stats.credits += count;
    if (s.tally[c].visit != ExtensionScratch<typename E::Width>::kClosed && e.Frequent(count)) {
      s.frequent.push_back({c, static_cast<typename E::Width::Count>(count)});
    }
  });
  return entries * words;
}

// Fills the projections of the children found by CountSets (s.child[c] = 1 + place, each sized
// to its support): per entry, the suffix is read only until the first occurrence of every child
// item its set holds. Returns the positions read.
template <class E, class P>
std::uint64_t FillFromSets(E& e, const P& patt, P* kids, std::uint32_t children) {
  auto& s = e.scratch;
  const SuffixSets& sets = e.sets;
  const std::size_t words = sets.words();
  const std::uint32_t cands = e.L - 1;
  const std::uint32_t* child = s.child.data();
  s.dest.resize(children + 1);
  for (std::uint32_t k = 1; k <= children; ++k) s.dest[k] = kids[k - 1].str_pnt.data();
  std::uint64_t** dest = s.dest.data();
  s.met.assign(children + 1, 0);
  std::uint64_t* met = s.met.data();
  std::uint64_t wanted[SuffixSets::kMaxWords] = {};
  for (const auto& f : s.frequent) {
    const std::uint32_t b = sets.bit_of(f.cand - cands);
    wanted[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  const std::int32_t* values = e.items.values();
  const std::uint64_t* points = patt.str_pnt.data();
  const std::size_t entries = patt.str_pnt.size();
  std::uint64_t read = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    if (i + SuffixSets::kAhead < entries) {
      sets.Prefetch(points[i + SuffixSets::kAhead] + 1);
      __builtin_prefetch(values + points[i + SuffixSets::kAhead] + 1);
    }
    const std::uint64_t* set = sets.At(points[i] + 1);
    std::uint64_t need[SuffixSets::kMaxWords];
    int missing = 0;
    for (std::size_t w = 0; w < words; ++w) {
      need[w] = set[w] & wanted[w];
      missing += __builtin_popcountll(need[w]);
    }
    // The first time a needed item shows up is its first occurrence after the point.
    std::uint64_t k = points[i] + 1;
    if (missing == 1) {
      // Mostly one child item is needed: a tight loop looks for that one value.
      std::size_t w = 0;
      while (need[w] == 0) ++w;
      const auto b = static_cast<std::uint32_t>(64 * w + __builtin_ctzll(need[w]));
      const std::uint32_t item = sets.item_of(b);
      while (ItemOf(values[k]) != item) ++k;  // the set says it is there
      *dest[child[cands + item]]++ = k++;
    } else {
      // Each child item the set holds is met first once: a stamp per child marks the met ones.
      for (const std::uint64_t stamp = i + 1; missing != 0; ++k) {
        const std::uint32_t slot = child[cands + ItemOf(values[k])];
        if (slot == 0 || met[slot] == stamp) continue;
        met[slot] = stamp;
        --missing;
        *dest[slot]++ = k;
      }
    }
    read += k - points[i] - 1;
  }
  return read;
}

// Candidate c as its bit in the mask of itemset extensions (c < L) or of sequence extensions.
inline void MarkCandidate(std::uint32_t c, std::uint32_t L, std::uint64_t& itemset,
                          std::uint64_t& sequence) {
  if (c < L) {
    itemset |= std::uint64_t{1} << c;
  } else {
    sequence |= std::uint64_t{1} << (c - L);
  }
}

// The mask of `patt`'s last itemset where an extension counts by itemset masks (see
// ItemsetMasks): the database has them and the last itemset lists its items in increasing order;
// else 0.
template <class E, class P>
std::uint64_t ByMasks(const E& e, const P& patt) {
  if (!e.masks.built()) return 0;
  std::size_t last_neg = patt.seq.size() - 1;  // the last itemset starts at its last negative value
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  std::uint64_t set = ItemsetMasks::Bit(patt.seq[last_neg]);
  for (std::size_t k = last_neg + 1; k < patt.seq.size(); ++k) {
    if (ItemOf(patt.seq[k]) <= ItemOf(patt.seq[k - 1])) return 0;
    set |= ItemsetMasks::Bit(patt.seq[k]);
  }
  return set;
}

// Counts the extensions of `patt` (last itemset `last_set`, see ByMasks) by itemset masks, bit
// c of a mask standing for candidate c (itemset extensions) or L + c (sequence extensions). Per
// entry, the sequence extensions are the rest of the sequence after the point's itemset, one
// read; the itemset extensions are the items after the point in its itemset and the items above
// the pattern's last item in the later itemsets that hold the whole last itemset, found by a
// walk over the itemsets that stops once the rest holds no candidate it has not met. Only open
// candidates count (a listed search's are those opened by Allow). Keeps each entry's two masks
// in s.found for FillFromMasks, adds them into bit-sliced counters and records the frequent
// candidates in s.frequent in candidate order. Returns the itemsets read.
template <class E, class P>
std::uint64_t CountMasks(E& e, const P& patt, std::uint64_t last_set) {
  auto& s = e.scratch;
  const std::uint32_t L = e.L;
  const ItemsetMasks& masks = e.masks;
  const std::uint64_t above = ItemsetMasks::Above(ItemOf(patt.seq.back()));
  std::uint64_t open_i = ~std::uint64_t{0}, open_s = ~std::uint64_t{0};
  if (s.rest == ExtensionScratch<typename E::Width>::kClosed) {
    open_i = open_s = 0;
    for (std::uint32_t c : s.opened) MarkCandidate(c, L, open_i, open_s);
  }
  const std::uint64_t open_above = above & open_i;
  const std::uint64_t* points = patt.str_pnt.data();
  const std::size_t entries = patt.str_pnt.size();
  s.found.resize(2 * entries);
  std::uint64_t* found = s.found.data();
  std::uint64_t read = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    if (i + kPrefetchAhead < entries) masks.Prefetch(points[i + kPrefetchAhead]);
    const ItemsetMasks::Place& at = masks.At(points[i]);
    std::uint64_t k = points[i] + at.left;  // the next itemset, or the sequence's end
    std::uint64_t itemset = at.itemset & open_above;
    found[2 * i + 1] = masks.At(k).rest & open_s;
    for (; (masks.At(k).rest & open_above & ~itemset) != 0; ++read) {
      const ItemsetMasks::Place& later = masks.At(k);
      if ((later.itemset & last_set) == last_set) itemset |= later.itemset & open_above;
      k += later.left;
    }
    found[2 * i] = itemset;
  }
  const std::size_t planes = bit_counters::PlanesFor(entries);
  s.planes.assign(2 * planes, 0);
  bit_counters::AddEach<2>([found](std::size_t i) { return found + 2 * i; }, entries,
                           s.planes.data(), planes);
  bit_counters::ForEachCount(s.planes.data(), planes, 2, [&](std::uint32_t bit,
                                                              std::uint64_t count) {
    ++s.stats.candidates;
    s.stats.credits += count;
    if (!e.Frequent(count)) return;
    const std::uint32_t cand = bit < 64 ? bit : L + bit - 64;
    s.frequent.push_back({cand, static_cast<typename E::Width::Count>(count)});
  });
  return read + 2 * entries;
}

// Calls f(c) for every bit c set in `mask`, in increasing order.
template <class F>
void ForEachBit(std::uint64_t mask, F&& f) {
  for (; mask != 0; mask &= mask - 1) f(static_cast<std::uint32_t>(__builtin_ctzll(mask)));
}

// Fills the projections of the children found by CountMasks (s.child[c] = 1 + place, each sized
// to its support) from the masks it kept: an item's position in an itemset is the itemset's
// first position plus the items below it there, so only the itemsets are walked, up to the last
// one holding a child's first occurrence. Returns the itemsets read.
template <class E, class P>
std::uint64_t FillFromMasks(E& e, const P& patt, P* kids, std::uint32_t children,
                            std::uint64_t last_set) {
  auto& s = e.scratch;
  const std::uint32_t L = e.L;
  const ItemsetMasks& masks = e.masks;
  const std::uint32_t* child = s.child.data();
  s.dest.resize(children + 1);
  for (std::uint32_t k = 1; k <= children; ++k) s.dest[k] = kids[k - 1].str_pnt.data();
  std::uint64_t** dest = s.dest.data();
  std::uint64_t child_i = 0, child_s = 0;
  for (const auto& f : s.frequent) MarkCandidate(f.cand, L, child_i, child_s);
  const auto below = [](std::uint32_t c) { return (std::uint64_t{1} << c) - 1; };
  const std::uint64_t above = ItemsetMasks::Above(ItemOf(patt.seq.back()));
  const std::uint64_t* points = patt.str_pnt.data();
  const std::uint64_t* found = s.found.data();
  const std::size_t entries = patt.str_pnt.size();
  std::uint64_t read = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint64_t point = points[i];
    const ItemsetMasks::Place& at = masks.At(point);
    std::uint64_t need_i = found[2 * i] & child_i, need_s = found[2 * i + 1] & child_s;
    // The point's itemset after the point holds its items above the pattern's last item.
    const std::uint64_t after = at.itemset & above;
    ForEachBit(need_i & after, [&](std::uint32_t c) {
      *dest[child[c]]++ = point + 1 + static_cast<unsigned>(__builtin_popcountll(after & below(c)));
    });
    need_i &= ~after;
    for (std::uint64_t k = point + at.left; (need_i | need_s) != 0; ++read) {
      const ItemsetMasks::Place& later = masks.At(k);  // k is the first position of its itemset
      const std::uint64_t here_s = later.itemset & need_s;
      const std::uint64_t here_i =
          (later.itemset & last_set) == last_set ? later.itemset & need_i : 0;
      const auto place_of = [&](std::uint32_t c) {
        return k + static_cast<std::uint64_t>(__builtin_popcountll(later.itemset & below(c)));
      };
      ForEachBit(here_s, [&](std::uint32_t c) { *dest[child[L + c]]++ = place_of(c); });
      ForEachBit(here_i, [&](std::uint32_t c) { *dest[child[c]]++ = place_of(c); });
      need_s &= ~here_s;
      need_i &= ~here_i;
      k += later.left;
    }
  }
  return read;
}

// The least support that is frequent and not 0 (a candidate never met makes no child), or
// `most` + 1 when no support up to `most` is.
template <class E>
std::uint64_t LeastFrequent(const E& e, std::uint64_t most) {
  std::uint64_t low = 1, high = most + 1;  // Frequent grows with the support
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    if (e.Frequent(mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

// Projection entries whose suffixes stand for all when ByJoin weighs a join against a scan.
constexpr std::size_t kJoinSample = 8;

// The values in some of a pattern's suffixes, to judge them all by.
struct SuffixSample {
  std::uint64_t entries = 0;  // projection entries sampled
  std::uint64_t values = 0;   // values in their suffixes
  // Whether the suffixes are long enough for a join to pay (see IdLists::kMinSuffix).
  bool Long() const { return values >= IdLists::kMinSuffix * entries; }
};

// Samples about kJoinSample of `patt`'s suffixes over an indexed database, each a cache miss; a
// scan reads them anyway, a join needs them all.
template <class E, class P>
SuffixSample SampleSuffixes(const E& e, const P& patt) {
  const std::size_t entries = patt.str_pnt.size();
  const std::size_t step = std::max<std::size_t>(1, entries / kJoinSample);
  SuffixSample sample;
  for (std::size_t i = 0; i < entries; i += step, ++sample.entries) {
    sample.values += e.ids.EndOf(patt.str_pnt[i]) - patt.str_pnt[i] - 1;
  }
  return sample;
}

// Whether the extension of `patt` joins id-lists: a listed search (the candidates opened by
// Allow) over an indexed database, where joining every (entry, candidate) pair costs less than
// reading the suffixes. Leaves the sequence end of every entry in s.ends when it says yes.
template <class E, class P>
bool ByJoin(E& e, const P& patt) {
  auto& s = e.scratch;
  if (!e.ids.built() || s.opened.empty()) return false;
  if (s.opened_sequence == 0) return true;  // no candidate can extend the pattern: nothing to read
  const std::size_t entries = patt.str_pnt.size();
  // Only sequence extensions exist (IdLists indexes no database with itemsets).
  const std::uint64_t cost = IdLists::kPairCost * entries * s.opened_sequence;
  // No suffix is longer than the longest sequence.
  if (cost >= entries * e.items.longest()) return false;
  const SuffixSample sample = SampleSuffixes(e, patt);
  if (!sample.Long() || cost * sample.entries >= sample.values * entries) return false;
  s.ends.resize(entries);
  for (std::size_t i = 0; i < entries; ++i) s.ends[i] = e.ids.EndOf(patt.str_pnt[i]);
  return true;
}

// Counts the sequence extensions of `patt` by its open candidates (a database without itemsets)
// one by one: per entry, the candidate's first position after the point, if it comes before the
// sequence's end. A candidate is dropped as soon as the entries left cannot make it frequent.
// Records the frequent candidates in s.frequent in the order opened (increasing item order) and
// their points in s.joined.
template <class E, class P>
void JoinIdLists(E& e, const P& patt) {
  auto& s = e.scratch;
  const std::uint32_t L = e.L;
  const std::uint64_t* points = patt.str_pnt.data();
  const std::uint32_t* ends = s.ends.data();
  const std::size_t entries = patt.str_pnt.size();
  const std::uint64_t need = LeastFrequent(e, entries);
  s.joined.clear();
  for (std::uint32_t c : s.opened) {
    if (c < L || need > entries) continue;  // no itemset extension exists
    const std::uint32_t* p = e.ids.Begin(c - L + 1);
    const std::uint32_t* last = e.ids.End(c - L + 1);
    const std::size_t base = s.joined.size();
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i < entries && count + (entries - i) >= need; ++i) {
      p = FirstAbove(p, last, points[i]);
      if (p == last) break;
      if (*p < ends[i]) {
        s.joined.push_back(*p);
        ++count;
      }
    }
    s.stats.joins += i;
    s.stats.candidates += count != 0;
    s.stats.credits += count;
    if (count >= need) {
      s.frequent.push_back({c, static_cast<typename E::Width::Count>(count)});
    } else {
      s.joined.resize(base);
    }
  }
}

// Counts the extensions of `patt` by suffix sets where BySets says they pay, by itemset masks
// where ByMasks finds them, by id-lists where ByJoin says they pay, else by scanning its
// suffixes, and pushes the frequent ones on DFS with their projections, in the order above.
template <class E, class P>
void PushExtensions(E& e, const P& patt) {
  auto& s = e.scratch;
  const std::uint32_t L = e.L;
  s.frequent.clear();
  const bool by_sets = BySets(e, patt);
  const std::uint64_t last_set = by_sets ? 0 : ByMasks(e, patt);
  const bool by_join = !by_sets && last_set == 0 && ByJoin(e, patt);
  if (by_sets) {
    s.stats.set_words += CountSets(e, patt);
  } else if (last_set != 0) {
    s.stats.scanned += CountMasks(e, patt, last_set);
  } else if (by_join) {
    JoinIdLists(e, patt);
  } else {
    {
      CreditScan<typename E::Width> credit(s, e.items.longest());
      s.stats.scanned += ScanSuffixes(e, patt, credit);
    }
    // Only the frequent candidates need ordering: item order, itemset extensions (c < L) before
    // sequence extensions. They are few next to the candidates counted.
    for (std::size_t i = 0; i < s.touched_count; ++i) {
      const std::uint32_t c = s.touched[i];
      auto& t = s.tally[c];
      s.stats.credits += t.count;
      if (e.Frequent(t.count)) s.frequent.push_back({c, t.count});
      t = {s.rest, 0};
    }
    s.stats.candidates += s.touched_count;
    std::sort(s.frequent.begin(), s.frequent.end(),
              [](const auto& x, const auto& y) { return x.cand < y.cand; });
  }
  ++s.stats.extensions;
  s.stats.entries += patt.str_pnt.size();

  if (!s.frequent.empty()) {
    const std::size_t first_child = e.DFS.size();
    std::uint32_t children = 0;
    std::uint64_t child_credits = 0;
    for (const auto& f : s.frequent) {
      auto& child = e.DFS.emplace_back();
      child.freq = f.count;
      child.seq.reserve(patt.seq.size() + 1);
      child.seq = patt.seq;
      child.seq.push_back(f.cand < L ? static_cast<std::int32_t>(f.cand + 1)
                                     : -static_cast<std::int32_t>(f.cand - L + 1));
      // Each credit of the candidate becomes one projection entry.
      child.str_pnt.resize(f.count);
      child_credits += f.count;
      s.child[f.cand] = ++children;
    }
    if (by_sets) {
      s.stats.scanned += FillFromSets(e, patt, e.DFS.data() + first_child, children);
    } else if (last_set != 0) {
      s.stats.scanned += FillFromMasks(e, patt, e.DFS.data() + first_child, children, last_set);
    } else if (by_join) {
      const std::uint64_t* from = s.joined.data();
      for (std::uint32_t k = 0; k < children; ++k) {
        auto& kid = e.DFS[first_child + k].str_pnt;
        std::copy(from, from + kid.size(), kid.begin());
        from += kid.size();
      }
    } else {
      FillChildren(s, e.DFS.data() + first_child, children, child_credits);
    }
    for (const auto& f : s.frequent) s.child[f.cand] = 0;
  }
  s.credit_count = 0;

  for (std::uint32_t c : s.opened) s.tally[c].visit = s.rest;
  s.touched_count = 0;
  s.opened.clear();
  s.opened_sequence = 0;
}

// Moves the last pattern of DFS into `_patt` (the pattern being extended).
template <class E>
void TakeLast(E& e) {
  std::swap(e._patt, e.DFS.back());
  e.DFS.pop_back();
}

// One step of the search: extends the last pattern of DFS, or drops it when it is infrequent (or
// outside the call's limits). Search steps until DFS is empty or the time budget is used up.
template <class E>
void Step(E& e, void (*extend)(E&)) {
  if (e.Frequent(e.DFS.back().freq) && MayExtend(e, e.DFS.back().seq)) {
    extend(e);
  } else {
    e.DFS.pop_back();
  }
}

// `between()` runs before each step (a divided search hands work on there).
template <class E, class BetweenSteps = NothingBetweenSteps>
void Search(E& e, void (*extend)(E&), BetweenSteps&& between = {}) {
  Budget<double> budget(e.start_time, e.time_limit);
  while (!e.DFS.empty()) {
    if (budget.Exhausted()) break;
    between();
    Step(e, extend);
  }
}

}  // namespace projection
}  // namespace common
