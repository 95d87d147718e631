// Which item pairs can start a frequent pattern: b follows a when b occurs after a's first
// occurrence in at least `need` sequences. A pattern whose last item is a can only be extended
// frequently by a following item b (every sequence supporting the extension holds b after a), so
// a listed search drops the other candidates before counting them. Built once per call, over a
// database without multi-item itemsets whose items are all frequent, and only where the frequent
// items are few enough for a table of every pair. The flat databases count their pairs below; a
// tree counts them along its paths (tree/tree_follow.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/parallel.h"
#include "common/sequences.h"
#include "common/shared_view.h"

namespace common {

// The pair counts a FollowMap is built from: per pair (a, b) of frequent items, by their places
// among the frequent items, the sequences holding b after a's first occurrence, counted up to
// the support that decides. One of `groups` counts side by side holds the rows of the places a
// with a % groups == group.
class PairCounts {
 public:
  PairCounts(std::size_t items, std::uint64_t need, std::size_t group = 0, std::size_t groups = 1)
      : items_(items), need_(need), group_(group), groups_(groups),
        count_((items + groups - 1 - group) / groups * items, 0) {}
  // Whether row a is counted here.
  bool Owns(std::uint32_t a) const { return a % groups_ == group_; }
  // Adds n sequences to pair (a, b), a row counted here.
  void Add(std::uint32_t a, std::uint32_t b, std::uint64_t n) {
    std::uint16_t& c = count_[a / groups_ * items_ + b];
    c = static_cast<std::uint16_t>(std::min<std::uint64_t>(need_, c + n));
  }
  // Row a's counts, a row counted here.
  const std::uint16_t* Row(std::size_t a) const { return &count_[a / groups_ * items_]; }
  std::size_t items() const { return items_; }

 private:
  std::size_t items_;
  std::uint64_t need_;
  std::size_t group_, groups_;
  std::vector<std::uint16_t> count_;  // per row counted here, saturating at need_ (below 2^16)
};

class FollowMap : public SharedOf<FollowMap> {
 public:
  // At most this many frequent items: the pair counts take 2 bytes per pair while building.
  static constexpr std::size_t kMaxItems = 4096;
  // Pairs a part of the building takes at least (about a millisecond's work).
  static constexpr std::size_t kWorkGrain = std::size_t{1} << 20;

  // The pair counts of all chunks side by side take at most this many bytes (or one table):
  // they are let go before the search, whose result takes more on the data where they pay.
  static constexpr std::size_t kChunkTableBytes = std::size_t{16} << 20;
  // At most this many row groups: each reads every value of its chunk, so more groups read more
  // than they save.
  static constexpr std::size_t kMaxGroups = 4;

  // Maps the items whose item numbers are at most L and which are all in `frequent`
  // (increasing), for the support `need`, from `count_pairs(place, counts, chunk)`: `place`
  // gives each frequent item number its place among them, and the pairs of chunk `chunk` of
  // the database are to be added into `counts`, in its rows only (PairCounts::Owns). On
  // `threads` threads the database is read in up to `chunks` chunks side by side, each counting
  // into tables of its own as long as they stay small (kChunkTableBytes), and a chunk's rows
  // in up to kMaxGroups groups, each reading the chunk whole but adding only its rows' pairs.
  // Leaves the map empty (every pair follows) where it does not apply; `applies` is false
  // for a database with multi-item itemsets.
  template <class CountPairs>
  void BuildWith(bool applies, std::uint32_t L, const std::vector<std::uint32_t>& frequent,
                 std::uint64_t need, CountPairs&& count_pairs, std::size_t chunks = 1,
                 std::size_t threads = 1, std::size_t grain = kWorkGrain) {
    Release();
    const std::size_t f = frequent.size();
    if (!applies || f == 0 || f > kMaxItems || need > 0xffff) return;
    index_.assign(static_cast<std::size_t>(L) + 1, 0);
    for (std::size_t k = 0; k < f; ++k) index_[frequent[k]] = static_cast<std::uint32_t>(k);
    row_words_ = (f + 63) / 64;
    follows_.assign(f * row_words_, 0);
    // Row groups where the tables are large: zeroing and reading a table costs about one pair
    // per count, and a table of a group's rows stays in a nearer cache.
    const std::size_t parts = MostParts(threads);
    chunks = std::min(chunks, parts);
    const std::size_t groups = std::max<std::size_t>(
        1, std::min({f, kMaxGroups, (parts + chunks - 1) / chunks, chunks * f * f / grain + 1}));
    std::vector<PairCounts> counts(chunks * groups, PairCounts(0, need));
    RunParts(chunks * groups, [&](std::size_t k) {
      counts[k] = PairCounts(f, need, k % groups, groups);
      count_pairs(static_cast<const std::vector<std::uint32_t>&>(index_), counts[k], k / groups);
    }, threads);
    // The chunks' counts of each row added up, rows divided among the threads.
    const std::size_t merges = std::max<std::size_t>(1, std::min(parts, chunks * f * f / grain));
    RunParts(merges, [&](std::size_t part) {
      std::vector<std::uint32_t> sum(f);
      for (std::size_t a = part; a < f; a += merges) {
        std::fill(sum.begin(), sum.end(), 0);
        for (std::size_t c = 0; c < chunks; ++c) {
          const std::uint16_t* row = counts[c * groups + a % groups].Row(a);
          for (std::size_t b = 0; b < f; ++b) sum[b] += row[b];
        }
        std::uint64_t* bits = &follows_[a * row_words_];
        for (std::size_t b = 0; b < f; ++b) {
          if (sum[b] >= need) bits[b / 64] |= std::uint64_t{1} << (b % 64);
        }
      }
    }, threads);
    items_ = f;
    frequent_ = frequent;
  }

  // Maps flat sequences `items` (values, each sequence closed by a 0; has_itemsets() and
  // total_values() as a FlatSequences gives them), on the step's threads.
  template <class Flat>
  void Build(const Flat& items, std::uint32_t L, const std::vector<std::uint32_t>& frequent,
             std::uint64_t need) {
    Build(items, L, frequent, need, StepThreads::Now(), kWorkGrain);
  }
  // The same on `threads` threads, a part of the work taking at least `grain` pairs.
  template <class Flat>
  void Build(const Flat& items, std::uint32_t L, const std::vector<std::uint32_t>& frequent,
             std::uint64_t need, std::size_t threads, std::size_t grain) {
    const bool applies = !items.has_itemsets();
    const std::int32_t* v = items.values();
    const std::vector<std::size_t> cuts =
        applies && threads > 1 ? Chunks(v, items.total_values(), frequent.size(), threads, grain)
                               : std::vector<std::size_t>{0, items.total_values()};
    BuildWith(applies, L, frequent, need,
              [&](const std::vector<std::uint32_t>& index, PairCounts& count, std::size_t chunk) {
                CountFlat(v + cuts[chunk], cuts[chunk + 1] - cuts[chunk], index, count);
              }, cuts.size() - 1, threads, grain);
  }

  bool built() const { return self().items_ != 0; }
  // Whether item b follows item a often enough; true when the map is not built.
  bool Follows(std::uint32_t a, std::uint32_t b) const {
    const FollowMap& s = self();
    if (s.items_ == 0) return true;
    const std::size_t b_place = s.index_[b];
    return (s.Row(a)[b_place / 64] >> (b_place % 64)) & 1;
  }
  // Leaves in `words` the items that follow every item of `seq` (a pattern's signed values) often
  // enough, and returns how many they are: no other item extends the pattern frequently by a new
  // itemset, since every sequence holding that extension holds it after each of the pattern's
  // items. The map must be built.
  std::size_t FollowingAll(const std::vector<std::int32_t>& seq, std::vector<std::uint64_t>& words) const {
    const FollowMap& s = self();
    const std::uint64_t* last = s.Row(ItemOf(seq.back()));
    words.assign(last, last + s.row_words_);
    for (std::size_t k = 0; k + 1 < seq.size(); ++k) {
      const std::uint64_t* row = s.Row(ItemOf(seq[k]));
      for (std::size_t w = 0; w < s.row_words_; ++w) words[w] &= row[w];
    }
    std::size_t count = 0;
    for (std::uint64_t word : words) count += static_cast<std::size_t>(__builtin_popcountll(word));
    return count;
  }
  // Calls each(b) by increasing b for every item b in `words` as FollowingAll left them.
  template <class Each>
  void ForEachIn(const std::vector<std::uint64_t>& words, Each&& each) const {
    const FollowMap& s = self();
    for (std::size_t w = 0; w < words.size(); ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        each(s.frequent_[64 * w + static_cast<std::size_t>(__builtin_ctzll(bits))]);
      }
    }
  }

  void Release() {
    std::vector<std::uint32_t>().swap(index_);
    std::vector<std::uint64_t>().swap(follows_);
    std::vector<std::uint32_t>().swap(frequent_);
    items_ = row_words_ = 0;
    ForgetShared();
  }

 private:
  // Where to cut flat values `v` into chunks counted side by side, for `f` frequent items on
  // `threads` threads: chunks of about equal work, a sequence of m values reading them and adding
  // up to about m * m / 2 pairs, one per `grain` pairs, at most MostParts(threads), and only as
  // many as have tables of their own within kChunkTableBytes. The work is weighed in runs of
  // values side by side.
  static std::vector<std::size_t> Chunks(const std::int32_t* v, std::size_t n, std::size_t f,
                                         std::size_t threads, std::size_t grain) {
    const std::vector<std::size_t> runs = FlatCuts(v, n, MostParts(threads));
    std::vector<std::uint64_t> work(runs.size() - 1, 0);
    RunParts(work.size(), [&](std::size_t r) {
      for (std::size_t start = runs[r], k = runs[r]; k < runs[r + 1]; ++k) {
        if (v[k] != 0) continue;
        const std::uint64_t m = k - start;
        work[r] += m * (m + 1) / 2 + m;
        start = k + 1;
      }
    }, threads);
    std::uint64_t total = 0;
    for (std::uint64_t w : work) total += w;
    const std::size_t chunks = std::max<std::size_t>(
        1, std::min({work.size(), total / std::max<std::size_t>(grain, 1), kChunkTableBytes / (2 * f * f + 1)}));
    std::vector<std::size_t> cuts = {0};
    std::uint64_t sum = 0;
    for (std::size_t r = 0; r + 1 < work.size(); ++r) {
      sum += work[r];
      if (cuts.size() < chunks && sum * chunks >= total * cuts.size()) cuts.push_back(runs[r + 1]);
    }
    cuts.push_back(n);
    return cuts;
  }
  const std::uint64_t* Row(std::uint32_t a) const { return follows_.data() + index_[a] * row_words_; }

  // Per sequence, going backwards: each item's first occurrence adds the distinct items after it.
  static void CountFlat(const std::int32_t* v, std::size_t n, const std::vector<std::uint32_t>& index,
                        PairCounts& count) {
    const std::size_t f = count.items();
    // Per item: the sequence (plus one) that met it last going forwards, and going backwards.
    std::vector<std::uint64_t> first_seen(f, 0), after_seen(f, 0);
    std::vector<std::uint32_t> after;   // the distinct items after the current position
    std::vector<std::uint32_t> firsts;  // per position of the sequence: its item's first there
    const auto place = [&index, v](std::size_t k) { return index[ItemOf(v[k])]; };
    std::uint64_t seq = 0;
    for (std::size_t start = 0; start < n; ++seq) {
      std::size_t end = start;
      while (v[end] != 0) ++end;
      firsts.clear();
      for (std::size_t k = start; k < end; ++k) {
        const std::uint32_t a = place(k);
        firsts.push_back(first_seen[a] != seq + 1);
        first_seen[a] = seq + 1;
      }
      after.clear();
      for (std::size_t k = end; k-- > start;) {
        const std::uint32_t a = place(k);
        if (firsts[k - start] && count.Owns(a)) {
          for (std::uint32_t b : after) count.Add(a, b, 1);
        }
        if (after_seen[a] != seq + 1) {
          after_seen[a] = seq + 1;
          after.push_back(a);
        }
      }
      start = end + 1;
    }
  }

  std::vector<std::uint32_t> index_;    // per item number, its place among the frequent items
  std::vector<std::uint64_t> follows_;  // per frequent item a, a row of row_words_: bit b, b follows a
  std::vector<std::uint32_t> frequent_;  // the frequent items by place
  std::size_t items_ = 0, row_words_ = 0;
};

}  // namespace common
