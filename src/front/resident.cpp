/*
 * Keeps a sequence database with an index from items to rows, and copies out the sequences a task
 * needs. The constructor checks the input, stores sequences and places, then numbers the items and
 * builds the index on that numbering. Select unites the rows Holding finds for each prefix and
 * copies them into a Selection. Into hands that to a request, and after the run ToRows turns the
 * outcome's sequence numbers back into database rows.
 */
#include "front/resident.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace front {

using common::ItemOf;

// The sequences are moved out, so this serves one request per selection; rows stays behind for
// ToRows.
void Selection::Into(Request& r) {
  r.input = std::move(sequences);
  if (!timed) return;
  // A selection without itemsets still asks for the search that keeps places.
  static const std::int64_t kNoPlace = 0;
  r.times = places.empty() ? &kNoPlace : places.data();
  r.n_times = places.size();
}

// Overwrites the numbers in place, so it must run once per outcome: with rows {4, 9}, number 1
// becomes 9, and a second call would look up 9 as a selection number.
void Selection::ToRows(Outcome& out) const {
  common::SequenceNumber* numbers = out.patterns.sequences.data();
  for (std::size_t i = 0; i < out.patterns.sequences.size(); ++i) numbers[i] = rows[numbers[i]];
}

Resident::Resident(const std::int32_t* values, std::size_t n_values, const std::uint64_t* ends,
                   std::size_t n_sequences, const std::int64_t* places, std::size_t n_places) {
  CheckEnds(ends, n_sequences, n_values);
  if ((n_sequences == 0 ? 0 : ends[n_sequences - 1]) != n_values) {
    throw std::invalid_argument("ends must end at the number of values, " +
                                std::to_string(n_values));
  }
  // The limit also lets IndexRows keep row + 1 in 32 bits: the last possible row, 2**32 - 2, is
  // marked 2**32 - 1 and does not wrap to 0.
  if (n_sequences > std::numeric_limits<common::SequenceNumber>::max()) {
    throw std::invalid_argument("a resident database holds at most 2**32 - 1 sequences");
  }
  seqs_.Reserve(n_sequences, n_values);
  for (std::size_t i = 0, v = 0; i < n_sequences; ++i) {
    seqs_.Open();
    for (; v < ends[i]; ++v) seqs_.Append(values[v]);
  }
  common::RequireItemNumbers(seqs_);

  if (places != nullptr) TakePlaces(places, n_places);
  IndexRows(CodeItems(values, n_values));
}

void Resident::TakePlaces(const std::int64_t* places, std::size_t n_places) {
  const std::size_t n_sequences = seqs_.size();
  has_places_ = true;
  // Running totals after a leading 0: sequences of 2 and 3 itemsets give 0, 2, 5, so row 1 owns
  // places 2 to 4 and the last entry is the total checked below.
  place_starts_.reserve(n_sequences + 1);
  place_starts_.push_back(0);
  for (std::size_t i = 0; i < n_sequences; ++i) {
    const common::SequenceView s = seqs_[i];
    place_starts_.push_back(place_starts_.back() +
                            static_cast<std::uint64_t>(std::count_if(
                                s.begin(), s.end(), [](std::int32_t v) { return v < 0; })));
  }
  if (place_starts_.back() != n_places) {
    throw std::invalid_argument("places must give one place per itemset: " +
                                std::to_string(place_starts_.back()) + " itemsets, " +
                                std::to_string(n_places) + " places");
  }
  places_.assign(places, places + n_places);
}

std::size_t Resident::CodeItems(const std::int32_t* values, std::size_t n_values) {
  // Item numbers are dense in a filtered database; sparse ones go through their sorted list.
  std::uint32_t most = 0;
  for (std::size_t v = 0; v < n_values; ++v) most = std::max(most, ItemOf(values[v]));
  // With 10 values the limit is 1044: up to there an item is its own code, while items 7, 90 and
  // 5000 get codes 1, 2 and 3 from the sorted list. An empty items_ is what tells Code that items
  // are dense.
  if (static_cast<std::uint64_t>(most) > 2 * static_cast<std::uint64_t>(n_values) + 1024) {
    for (std::size_t v = 0; v < n_values; ++v) items_.push_back(ItemOf(values[v]));
    std::sort(items_.begin(), items_.end());
    items_.erase(std::unique(items_.begin(), items_.end()), items_.end());
  }
  return items_.empty() ? static_cast<std::size_t>(most) : items_.size();
}

void Resident::IndexRows(std::size_t n_codes) {
  const std::size_t n_sequences = seqs_.size();
  // Each item's rows, counted and then filled, a row once per item it holds.
  std::vector<std::uint32_t> last(n_codes + 1, 0);  // row + 1 that last counted the item
  // Sized before the first pass because Code takes the dense range from this table's size.
  item_starts_.assign(n_codes + 1, 0);
  auto each_pair = [&](auto&& take) {
    for (std::size_t row = 0; row < n_sequences; ++row) {
      for (std::int32_t v : seqs_[row]) {
        const std::size_t code = Code(ItemOf(v));
        if (last[code] == row + 1) continue;
        last[code] = static_cast<std::uint32_t>(row + 1);
        take(code, static_cast<std::uint32_t>(row));
      }
    }
  };
  each_pair([&](std::size_t code, std::uint32_t) { ++item_starts_[code]; });
  // Sums turn counts into ends: rows {1, 2} and {2} give counts 0, 1, 2 and then 0, 1, 3, so item
  // 2 owns holding_[1 .. 3).
  for (std::size_t c = 1; c <= n_codes; ++c) item_starts_[c] += item_starts_[c - 1];
  holding_.resize(item_starts_[n_codes]);
  std::vector<std::uint64_t> next(item_starts_.begin(), item_starts_.end() - 1);
  // Shifted by one, next[k] is where item k's rows begin: 0, 0, 1 in that example.
  next.insert(next.begin(), 0);
  // An item held by a single row still bears that row's mark, and the second pass would skip it.
  std::fill(last.begin(), last.end(), 0);
  each_pair([&](std::size_t code, std::uint32_t row) { holding_[next[code]++] = row; });
}

// In the dense case an item in range that no row holds keeps its own number, and its row list is
// simply empty; an item above the largest gives 0.
std::size_t Resident::Code(std::int32_t item) const {
  if (items_.empty()) return item <= static_cast<std::int32_t>(item_starts_.size() - 1) ? item : 0;
  auto it = std::lower_bound(items_.begin(), items_.end(), item);
  return it != items_.end() && *it == item ? static_cast<std::size_t>(it - items_.begin()) + 1 : 0;
}

std::vector<std::uint32_t> Resident::Holding(const std::vector<std::int32_t>& items) const {
  // Each item's rows are in increasing order: the shortest list, kept where every other has it.
  std::vector<std::pair<const std::uint32_t*, const std::uint32_t*>> lists;
  for (std::int32_t v : items) {
    const std::size_t code = Code(ItemOf(v));
    if (code == 0) return {};
    lists.emplace_back(holding_.data() + item_starts_[code - 1], holding_.data() + item_starts_[code]);
  }
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) {
    return a.second - a.first < b.second - b.first;
  });
  std::vector<std::uint32_t> rows(lists[0].first, lists[0].second);
  for (std::size_t i = 1; i < lists.size() && !rows.empty(); ++i) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](std::uint32_t row) {
                 return !std::binary_search(lists[i].first, lists[i].second, row);
               }), rows.end());
  }
  return rows;
}

Selection Resident::Select(const std::vector<std::vector<std::int32_t>>* prefixes) const {
  const std::size_t n = seqs_.size();
  // Null prefixes choose every row, an empty list of prefixes none. Flags keep a row matched by
  // two prefixes from being taken twice and leave the rows in database order.
  std::vector<char> chosen(n, prefixes == nullptr ? 1 : 0);
  if (prefixes != nullptr) {
    for (const std::vector<std::int32_t>& prefix : *prefixes) {
      // Holding reads its first list unconditionally, so an empty prefix has to be handled before
      // the call.
      if (prefix.empty()) {  // every pattern begins with the empty prefix
        std::fill(chosen.begin(), chosen.end(), 1);
        break;
      }
      for (std::uint32_t row : Holding(prefix)) chosen[row] = 1;
    }
  }
  Selection out;
  out.timed = has_places_;
  std::size_t n_values = 0;
  for (std::size_t row = 0; row < n; ++row) {
    if (!chosen[row]) continue;
    out.rows.push_back(static_cast<std::uint32_t>(row));
    n_values += seqs_[row].size();
  }
  out.sequences.Reserve(out.rows.size(), n_values);
  for (std::uint32_t row : out.rows) {
    out.sequences.Open();
    for (std::int32_t v : seqs_[row]) out.sequences.Append(v);
    if (has_places_) {
      out.places.insert(out.places.end(), places_.begin() + static_cast<std::ptrdiff_t>(place_starts_[row]),
                        places_.begin() + static_cast<std::ptrdiff_t>(place_starts_[row + 1]));
    }
  }
  return out;
}

}  // namespace front
