// The loader shared by the prefix-projection engines: a sequence file or lists become `items`
// plus one root pattern per item carrying the item's first position in every sequence. The
// engine decides the threshold (SetTheta, Frequent) and the preprocessing line (PrintReduction).
//
// Loading only stores the values and counts each item's support; the root projections are
// written afterwards, when the threshold is known, and only for the frequent items (an
// infrequent root is dropped unextended). Building every root while reading cost most of the
// loading time on large files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/huge_pages.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/renumber.h"
#include "common/sequences.h"

namespace common {
namespace projection {

// The database as the miner reads it: the values of all sequences in one array, each sequence
// closed by a 0 (no item has number 0). A projection entry is then one position in this array,
// and a scan stops at the 0 instead of looking up where its sequence ends.
class FlatSequences {
 public:
  FlatSequences() = default;
  // A view of `database` for a search thread: reads its values and knows what it knows, owns
  // nothing; `database` must outlive it and stay unchanged.
  static FlatSequences SharedView(const FlatSequences& database) {
    FlatSequences view = database.Notes();
    view.shared_ = &database;
    return view;
  }
  // Sequences stored.
  std::size_t size() const { return sequences_; }
  const std::int32_t* values() const { return shared_ != nullptr ? shared_->values() : values_.data(); }
  std::size_t total_values() const {  // terminators included
    return shared_ != nullptr ? shared_->total_values() : values_.size();
  }
  // Some itemset holds more than one item (a positive value after a sequence's first). Without
  // such itemsets no itemset extension exists, and the miner's scan can skip looking for them.
  bool has_itemsets() const { return has_itemsets_; }
  // Values in the longest sequence stored.
  std::size_t longest() const { return longest_; }
  // Some sequence holds an item more than once. Without repeats a scan meets each candidate at
  // most once per sequence and need not remember which it met. Told by whoever has read every
  // stored sequence item by item; until then assumed.
  bool repeats_items() const { return repeats_items_; }
  void NoteRepeats(bool repeats) { repeats_items_ = repeats; }

  // Room for `values` values, terminators included, so loading never moves what it has read
  // (within the memory a reservation may take).
  void Reserve(std::uint64_t values) { ReserveUpTo(values_, values); }
  void Append(std::int32_t v) {
    NoteValue(v);
    values_.push_back(v);
  }
  void Close() {
    values_.push_back(0);
    NoteClose(values_.size());
    ++sequences_;
  }
  void Clear() {
    values_.clear();
    shared_ = nullptr;
    sequences_ = 0;
    ResetNotes();
  }
  // Clears and gives the memory back as well.
  void Release() {
    decltype(values_)().swap(values_);
    Clear();
  }
  // Removes, in place, the values whose item `keep` refuses; a removed value that opened an
  // itemset hands the opening to the next kept value of its sequence. Every sequence stays,
  // emptied or not.
  template <class Keep>
  void Filter(Keep&& keep) {
    // Rewritten in place: the write position never passes the read position.
    const std::size_t n = values_.size();
    std::int32_t* v = values_.data();
    std::size_t out = 0;
    ItemsetStarts starts;
    ResetNotes();
    for (std::size_t in = 0; in < n; ++in) {
      std::int32_t x = v[in];
      if (x == 0) {
        v[out++] = 0;
        NoteClose(out);
        starts = ItemsetStarts();
        continue;
      }
      if (!keep(x)) {
        starts.Drop(x);
        continue;
      }
      x = starts.Keep(x);
      NoteValue(x);
      v[out++] = x;
    }
    values_.resize(out);  // shrinking keeps what was written
  }

 private:
  // What the miner learns about the stored sequences as values are written.
  void NoteValue(std::int32_t v) {
    if (v > 0 && !at_start_) has_itemsets_ = true;
    at_start_ = false;
  }
  // After the 0 that closes a sequence, at position end - 1.
  void NoteClose(std::size_t end) {
    longest_ = std::max(longest_, end - 1 - opened_at_);
    opened_at_ = end;
    at_start_ = true;
  }
  void ResetNotes() {
    at_start_ = true;
    has_itemsets_ = false;
    repeats_items_ = true;
    longest_ = opened_at_ = 0;
  }

  // A copy of everything but the values.
  FlatSequences Notes() const {
    FlatSequences notes;
    notes.sequences_ = sequences_;
    notes.at_start_ = at_start_;
    notes.has_itemsets_ = has_itemsets_;
    notes.repeats_items_ = repeats_items_;
    notes.longest_ = longest_;
    notes.opened_at_ = opened_at_;
    return notes;
  }

  std::vector<std::int32_t, LargeBlockAllocator<std::int32_t>> values_;
  const FlatSequences* shared_ = nullptr;  // a view's database
  std::size_t sequences_ = 0;
  bool at_start_ = true;
  bool has_itemsets_ = false;
  bool repeats_items_ = true;
  std::size_t longest_ = 0;
  std::size_t opened_at_ = 0;  // where the open sequence's values begin
};

// Room for the values of the file `reader` opened: a value takes a digit and a separator or line
// end, and a line its closing 0, so there are at most bytes + 1 of them. Reserved, not written.
inline void ReserveForFile(FlatSequences& items, const LineReader& reader) {
  if (reader.bytes() > 0) items.Reserve(reader.bytes() + 1);
}

using common::ItemOf;

inline void PrintMissing(const std::string& path) {
  common::Out() << "!!!!!! No such file exists: " << path << " !!!!!!\n";
}

// The time budget of the loaders, checked at the first line and every 64 lines after: even its
// throttled clock read cost a tenth of the loading time of a file of short lines.
inline bool Stop(Budget<double>& budget, const LineReader& reader) {
  return reader.line_number() % 64 == 0 && budget.Exhausted();
}

// Per-item supports while loading: each item counted once per sequence.
template <class Count>
struct ItemSupport {
  std::vector<Count> support;
  std::vector<std::uint64_t> last;  // per item: the last sequence (plus one) that counted it

  // Grows the tables to `a` items, after checking that the engine's tables for that many items
  // fit (`bytes_per_item` for all of them).
  void Grow(std::uint32_t a, std::uint64_t bytes_per_item) {
    if (support.size() >= a) return;
    CheckItemTables(a, bytes_per_item);
    support.resize(a, 0);
    last.resize(a, 0);
  }
  void Count1(std::uint32_t a, std::uint64_t seq) {
    if (last[a - 1] == seq + 1) return;
    last[a - 1] = seq + 1;
    ++support[a - 1];
  }
};

// Replaces DFS by the root patterns of the frequent items, by item number, with their supports
// and projections: each item's first position in every sequence that holds it. An infrequent
// root would be dropped unextended, so it is not made at all: the tables stay proportional to
// the items that matter, however large the item numbers.
template <class E, class Count>
void BuildRoots(E& e, const std::vector<Count>& support) {
  e.DFS.clear();
  std::vector<std::uint32_t> root_of(e.L, 0);  // item - 1 -> 1 + place of its root on DFS
  bool any_infrequent = false;
  for (std::uint32_t i = 0; i < e.L && i < support.size(); ++i) {
    if (support[i] == 0) continue;
    if (!e.Frequent(support[i])) {
      any_infrequent = true;
      continue;
    }
    auto& root = e.DFS.emplace_back(-static_cast<std::int32_t>(i + 1));
    root.freq = support[i];
    root.str_pnt.reserve(root.freq);
    root_of[i] = static_cast<std::uint32_t>(e.DFS.size());
  }
  if (e.DFS.empty()) return;  // nothing will be extended: no need to read the database again
  // No pattern holds an infrequent item, and removing one from the data changes no pattern's
  // support (its itemsets stay subsets of the same data itemsets, in the same order); every scan
  // then reads fewer values.
  if (any_infrequent) {
    e.items.Filter([&root_of](std::int32_t v) { return root_of[ItemOf(v) - 1] != 0; });
  }
  std::vector<std::uint64_t> last(e.L, 0);
  const std::int32_t* values = e.items.values();
  const std::size_t n = e.items.total_values();
  std::uint64_t seq = 1;  // sequence number plus one
  bool repeats = false;
  for (std::size_t p = 0; p < n; ++p) {
    std::int32_t v = values[p];
    if (v == 0) {
      ++seq;
      continue;
    }
    std::uint32_t a = ItemOf(v);
    if (root_of[a - 1] == 0) continue;
    if (last[a - 1] == seq) {
      repeats = true;
      continue;
    }
    last[a - 1] = seq;
    e.DFS[root_of[a - 1] - 1].str_pnt.push_back(p);
  }
  e.items.NoteRepeats(repeats);
}

// Theta and the renumbering item_dic of the frequent items in increasing input order, from
// the supports of items 1 .. support.size(), each counted once per line.
template <class E>
void NumberFrequentItems(E& e, const std::vector<std::uint64_t>& support, double thresh) {
  e.L = static_cast<std::uint32_t>(support.size());
  e.SetTheta(thresh);
  e.item_dic.assign(e.L, -1);
  std::uint32_t real_L = 0;
  // Every item reaching theta keeps a number, also below a top_k search's floor (whose items
  // the search drops later): the numbering is then that of the items frequent at theta, the one
  // the patterns are mapped back with.
  for (std::uint32_t i = 0; i < e.L; ++i) {
    if (support[i] >= e.theta) e.item_dic[i] = static_cast<std::int32_t>(++real_L);
  }
  E::PrintReduction(e.L, real_L);
  e.L = real_L;
  e.N = 0;
}

// First pass with preprocessing: item supports (each item counted once per line), theta, and
// the renumbering item_dic. Supports the caller counted already (e.known_supports) spare the pass.
template <class E>
bool Preprocess(E& e, InputFile& inst, double thresh) {
  if (e.known_supports != nullptr) {
    CheckItemTables(e.known_supports->size(), E::kBytesPerItem);
    NumberFrequentItems(e, *e.known_supports, thresh);
    return true;
  }
  LineReader reader;
  if (!reader.Open(inst)) {
    PrintMissing(inst.path());
    return false;
  }
  Budget<double> budget(e.start_time, e.time_limit);
  ItemSupport<std::uint64_t> freq;
  std::string_view line;
  while (!Stop(budget, reader) && reader.Next(line)) {
    ++e.N;
    TokenCursor tokens(line, reader.line_number(), inst.path());
    std::int32_t v;
    while (tokens.Next(v)) {
      std::uint32_t a = ItemOf(v);
      if (a > e.L) {
        e.L = a;
        freq.Grow(a, E::kBytesPerItem);
      }
      freq.Count1(a, e.N);
    }
  }
  freq.support.resize(e.L);
  NumberFrequentItems(e, freq.support, thresh);
  return true;
}

// Second pass with preprocessing: stores the renumbered sequences and fills the root patterns.
template <class E>
void Load_items_pre(E& e, InputFile& inst) {
  LineReader reader;
  if (!reader.Open(inst)) return;
  Budget<double> budget(e.start_time, e.time_limit);
  ReserveForFile(e.items, reader);
  ItemSupport<typename E::Width::Count> items;
  items.Grow(e.L, E::kBytesPerItem);
  bool open = false;  // a sequence is open: the last line kept no item
  std::string_view line;
  while (!Stop(budget, reader) && reader.Next(line)) {
    // A line that keeps no item leaves its empty sequence for the next line to fill.
    open = true;
    std::uint64_t seq = e.items.size();
    std::uint32_t size_m = 0;
    LineRenumbering renumbering(e.item_dic);
    TokenCursor tokens(line, reader.line_number(), inst.path());
    std::int32_t v;
    while (tokens.Next(v)) {
      const std::int32_t ditem = renumbering.Map(v);
      if (ditem == 0) continue;
      e.items.Append(ditem);
      items.Count1(static_cast<std::uint32_t>(ditem < 0 ? -ditem : ditem), seq);
      ++size_m;
    }
    if (size_m > 0) {
      e.items.Close();
      open = false;
      ++e.N;
      e.E += size_m;
      if (size_m > e.M) e.M = size_m;
    }
  }
  if (open) e.items.Close();  // the empty entry left by trailing lines that kept nothing
  BuildRoots(e, items.support);
}

// The single pass without preprocessing: one sequence per line, empty lines included.
template <class E>
bool Load_items(E& e, const std::string& inst, ItemSupport<typename E::Width::Count>& items) {
  LineReader reader;
  if (!reader.Open(inst)) {
    PrintMissing(inst);
    return false;
  }
  Budget<double> budget(e.start_time, e.time_limit);
  ReserveForFile(e.items, reader);
  std::string_view line;
  while (!Stop(budget, reader) && reader.Next(line)) {
    const std::uint64_t seq = e.N++;
    std::uint32_t size_m = 0;
    TokenCursor tokens(line, reader.line_number(), inst);
    std::int32_t ditem;
    while (tokens.Next(ditem)) {
      std::uint32_t a = ItemOf(ditem);
      if (a > e.L) {
        e.L = a;
        items.Grow(a, E::kBytesPerItem);
      }
      e.items.Append(ditem);
      items.Count1(a, seq);
      ++size_m;
    }
    e.items.Close();
    e.E += size_m;
    if (size_m > e.M) e.M = size_m;
  }
  return true;
}

// Loads a sequence file by the path `pre_pro` selects and prints the load summary; false when
// the file cannot be opened (after the missing-file message).
template <class E>
bool Load_instance(E& e, const std::string& items_file, double thresh) {
  std::clock_t kk = std::clock();
  if (e.pre_pro) {
    InputFile input(items_file);
    if (!Preprocess(e, input, thresh)) return false;
    common::Out() << "\nPreprocess done in " << GiveTime<double>(std::clock() - kk) << " seconds\n\n";
    kk = std::clock();
    Load_items_pre(e, input);
    e.N = e.items.size();
  } else {
    ItemSupport<typename E::Width::Count> items;
    if (!Load_items(e, items_file, items)) return false;
    e.SetTheta(thresh);
    BuildRoots(e, items.support);
  }
  common::Out() << "\nMDD Database built in " << GiveTime<double>(std::clock() - kk) << " seconds\n\n";
  common::Out() << "Found " << e.N << " sequence, with max line len " << e.M << ", and " << e.L
            << " items, and " << e.E << " enteries\n";
  return true;
}

// List input: takes the sequences as given (no preprocessing, nothing printed).
template <class E>
void Load_py(E& e, SequenceList&& seqs, double thresh) {
  e.N = seqs.size();
  std::uint32_t max_id = 0;
  for (std::size_t n = 0; n < seqs.size(); ++n) {
    SequenceView s = seqs[n];
    for (std::int32_t v : s) max_id = std::max(max_id, ItemOf(v));
    if (s.size() > e.M) e.M = static_cast<std::uint32_t>(s.size());
    e.E += s.size();
  }
  e.L = max_id;
  ItemSupport<typename E::Width::Count> items;
  items.Grow(e.L, E::kBytesPerItem);
  e.SetTheta(thresh);
  e.items.Reserve(seqs.total_values() + seqs.size());
  for (std::size_t n = 0; n < seqs.size(); ++n) {
    for (std::int32_t v : seqs[n]) {
      e.items.Append(v);
      items.Count1(ItemOf(v), n);
    }
    e.items.Close();
  }
  seqs.Release();  // the lists are copied into items: free them before mining
  BuildRoots(e, items.support);
}

}  // namespace projection
}  // namespace common
