/*
 * Picks patterns out of a flat list in two steps: KeptPatterns or Reaching choose indices, and
 * KeepOnly copies the patterns at those indices into new arrays. KeptPatterns indexes the whole
 * list, then lets each pattern strike out those one item shorter; survivors are gathered only
 * after every pattern has had its turn.
 */
#include "front/condense.h"

#include "front/pattern_index.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace common {

std::vector<std::uint64_t> KeptPatterns(const std::int32_t* values, const std::uint64_t* ends,
                                        const std::uint64_t* supports, std::size_t n,
                                        Condensed mode) {
  PatternIndex index(values, ends, n);
  std::vector<bool> beaten(n, false);
  std::vector<std::int32_t> shorter;  // the deletions of one pattern, back to back
  std::vector<std::uint64_t> hashes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t* p = index.Begin(i);
    const std::size_t m = index.Length(i);
    // A single item has no shorter pattern to strike out, though a longer one can still beat it.
    if (m < 2) continue;
    // All deletions first, their slots asked for, then looked up: the look-ups' cache misses
    // overlap instead of following one another.
    shorter.clear();
    hashes.clear();
    for (std::size_t d = 0; d < m; ++d) {
      // p without its item d; when d opened an itemset that goes on, the next item opens it.
      const std::size_t at = shorter.size();
      shorter.insert(shorter.end(), p, p + d);
      shorter.insert(shorter.end(), p + d + 1, p + m);
      const bool opens = d == 0 || p[d] < 0;
      // With p = -1 2 -3, dropping d = 0 leaves 2 -3, rewritten as -2 -3; dropping d = 1 leaves -1
      // -3 as it is.
      if (opens && d + 1 < m && p[d + 1] > 0) shorter[at + d] = -p[d + 1];
      hashes.push_back(Hash(shorter.data() + at, m - 1));
      index.Prefetch(hashes.back());
    }
    for (std::size_t d = 0; d < m; ++d) {
      // Each deletion has m - 1 values, so number d starts at d * (m - 1).
      const std::int64_t j = index.Find(shorter.data() + d * (m - 1), m - 1, hashes[d]);
      // A deletion absent from the list is skipped. Repeated items can give the same deletion
      // twice, which only sets the flag again.
      if (j >= 0 && (mode == Condensed::kMaximal || supports[j] == supports[i])) beaten[j] = true;
    }
  }
  std::vector<std::uint64_t> kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (!beaten[i]) kept.push_back(i);
  }
  return kept;
}

std::vector<std::uint64_t> Reaching(const Collected::Arrays& patterns, std::uint64_t floor) {
  std::vector<std::uint64_t> kept;
  for (std::size_t i = 0; i < patterns.supports.size(); ++i) {
    if (patterns.supports[i] >= floor) kept.push_back(i);
  }
  return kept;
}

Collected::Arrays KeepOnly(const Collected::Arrays& patterns,
                           const std::vector<std::uint64_t>& kept) {
  Collected::Arrays out;
  out.ends.reserve(kept.size());
  out.supports.reserve(kept.size());
  // Sequences are optional: empty sequence_ends means none were recorded, and the output's stay
  // empty too.
  const bool with_sequences = patterns.sequence_ends.size() != 0;
  for (std::uint64_t i : kept) {
    const std::uint64_t begin = i == 0 ? 0 : patterns.ends[i - 1];
    out.values.append(patterns.values.data() + begin, patterns.ends[i] - begin);
    // Ends are recomputed for the packed values: with ends 2, 5 and only pattern 1 kept, values 2
    // to 4 are copied and its end becomes 3.
    out.ends.push_back(out.values.size());
    out.supports.push_back(patterns.supports[i]);
    if (with_sequences) {
      const std::uint64_t first = i == 0 ? 0 : patterns.sequence_ends[i - 1];
      out.sequences.append(patterns.sequences.data() + first, patterns.sequence_ends[i] - first);
      out.sequence_ends.push_back(out.sequences.size());
    }
  }
  return out;
}

}  // namespace common
