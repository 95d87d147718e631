// A database held in a worker process for every task of one divided search: loaded once, then
// each task takes the sequences that hold one of its prefixes' first items (every sequence that
// can support a pattern beginning with that prefix) without any conversion from Python values.
// It never changes after it is made, so tasks on several threads select from it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sequences.h"
#include "front/call.h"

namespace front {

// What one task reads: the chosen sequences, in the database's order, and their rows in it.
struct Selection {
  common::SequenceList sequences;
  std::vector<std::int64_t> places;  // each chosen itemset's place, when the database has them
  std::vector<std::uint32_t> rows;   // chosen sequence i is row rows[i] of the database
  bool timed = false;                // the database has places (and so the selection)

  // Makes the chosen sequences (and their places, as times) the request's input; the request
  // reads the places from here, so the selection outlives the run.
  void Into(Request& r);
  // The supporting sequences of the outcome's patterns as rows of the database.
  void ToRows(Outcome& out) const;
};

class Resident {
 public:
  // `values`: the signed values of every sequence back to back; `ends`: each sequence's end
  // offset in them; `places`: each itemset's place in its sequence (nullptr: none), as many as
  // the values open itemsets. Throws std::invalid_argument naming what does not fit.
  Resident(const std::int32_t* values, std::size_t n_values, const std::uint64_t* ends,
           std::size_t n_sequences, const std::int64_t* places, std::size_t n_places);

  std::size_t sequences() const { return seqs_.size(); }
  std::size_t values() const { return seqs_.total_values(); }
  bool has_places() const { return has_places_; }

  // The sequences holding every item of one of `prefixes` (only they can hold a pattern that
  // begins with it, and the way down to it is frequent there too); every sequence without
  // prefixes.
  Selection Select(const std::vector<std::vector<std::int32_t>>* prefixes) const;
  // The rows holding every one of `items` (not empty), in increasing order.
  std::vector<std::uint32_t> Holding(const std::vector<std::int32_t>& items) const;

 private:
  // The steps of construction, after the sequences are held: each itemset's place; the items'
  // codes (returns how many); each item's rows.
  void TakePlaces(const std::int64_t* places, std::size_t n_places);
  std::size_t CodeItems(const std::int32_t* values, std::size_t n_values);
  void IndexRows(std::size_t n_codes);

  // 1, 2, ... for the items present (0 for one absent): the item itself where items are dense.
  std::size_t Code(std::int32_t item) const;

  common::SequenceList seqs_;
  std::vector<std::int32_t> items_;  // sorted, where item numbers are sparse; else empty
  bool has_places_ = false;
  std::vector<std::int64_t> places_;
  std::vector<std::uint64_t> place_starts_;  // sequence i's places begin at place_starts_[i]
  // The rows holding item k are holding_[item_starts_[k - 1] .. item_starts_[k]], increasing.
  std::vector<std::uint64_t> item_starts_;
  std::vector<std::uint32_t> holding_;
};

}  // namespace front
