// The loader shared by the prefix-projection engines: a sequence file or lists become `items`
// plus one root pattern per item carrying the item's first position in every sequence. The
// engine decides the threshold (SetTheta, Frequent) and the preprocessing line (PrintReduction).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/line_reader.h"
#include "common/sequences.h"

namespace common {
namespace projection {

inline std::uint32_t ItemOf(std::int32_t v) {
  return static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(v)));
}

inline void PrintMissing(const std::string& path) {
  std::cout << "!!!!!! No such file exists: " << path << " !!!!!!\n";
}

// Records item `a`'s first occurrence in sequence `seq` at `pos` on its root pattern, once per
// sequence: `seen[a-1]` holds the last sequence (plus one) that recorded it.
template <class E>
void RecordFirst(E& e, std::vector<std::uint64_t>& seen, std::uint32_t a, std::uint64_t seq,
                 std::uint32_t pos) {
  if (seen[a - 1] == seq + 1) return;
  seen[a - 1] = seq + 1;
  auto& root = e.DFS[a - 1];
  root.seq_ID.push_back(static_cast<typename E::Width::Index>(seq));
  root.str_pnt.push_back(pos);
  ++root.freq;
}

// Appends root patterns until item `a` has one (item numbers that never occur get one too).
template <class E>
void GrowRoots(E& e, std::vector<std::uint64_t>& seen, std::uint32_t a) {
  while (e.DFS.size() < a) e.DFS.emplace_back(-static_cast<std::int32_t>(e.DFS.size() + 1));
  if (seen.size() < a) seen.resize(a, 0);
}

// Replaces DFS by the L root patterns, still without occurrences.
template <class E>
void SeedRoots(E& e) {
  e.DFS.clear();
  e.DFS.reserve(e.L);
  for (std::uint32_t i = 0; i < e.L; ++i) e.DFS.emplace_back(-static_cast<std::int32_t>(i + 1));
}

// First pass with preprocessing: item supports (each item counted once per line), theta, and
// the renumbering item_dic of the frequent items in increasing input order.
template <class E>
bool Preprocess(E& e, const std::string& inst, double thresh) {
  LineReader reader;
  if (!reader.Open(inst)) {
    PrintMissing(inst);
    return false;
  }
  Budget<double> budget(e.start_time, e.time_limit);
  std::vector<std::uint64_t> freq, counted;  // support per item; last line that counted it
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    ++e.N;
    TokenCursor tokens(line, reader.line_number(), inst);
    std::int32_t v;
    while (tokens.Next(v)) {
      std::uint32_t a = ItemOf(v);
      if (a > e.L) e.L = a;
      if (freq.size() < e.L) {
        freq.resize(e.L, 0);
        counted.resize(e.L, 0);
      }
      if (counted[a - 1] != e.N) {
        ++freq[a - 1];
        counted[a - 1] = e.N;
      }
    }
  }
  e.SetTheta(thresh);
  e.item_dic.assign(e.L, -1);
  std::uint32_t real_L = 0;
  for (std::uint32_t i = 0; i < e.L; ++i) {
    if (e.Frequent(freq[i])) e.item_dic[i] = static_cast<std::int32_t>(++real_L);
  }
  E::PrintReduction(e.L, real_L);
  e.L = real_L;
  e.N = 0;
  return true;
}

// Second pass with preprocessing: stores the renumbered sequences and fills the root patterns.
template <class E>
void Load_items_pre(E& e, const std::string& inst) {
  LineReader reader;
  if (!reader.Open(inst)) return;
  Budget<double> budget(e.start_time, e.time_limit);
  std::vector<std::uint64_t> seen(e.L, 0);
  bool empty_seq = false;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    // A line that keeps no item leaves its empty sequence for the next line to fill.
    if (!empty_seq) e.items.Open();
    empty_seq = true;
    std::uint64_t seq = e.items.size() - 1;
    std::uint32_t size_m = 0;
    bool sgn = false;
    TokenCursor tokens(line, reader.line_number(), inst);
    std::int32_t v;
    while (tokens.Next(v)) {
      std::int64_t a = ItemOf(v);
      // Items beyond the first pass's range (the file grew) count as dropped.
      std::int32_t mapped = a <= static_cast<std::int64_t>(e.item_dic.size()) ? e.item_dic[a - 1] : -1;
      if (mapped == -1) {
        // A dropped itemset start hands its boundary mark to the next kept item.
        if (!sgn) sgn = v < 0;
        continue;
      }
      std::int32_t ditem = v > 0 ? mapped : -mapped;
      if (sgn && ditem > 0) ditem = -ditem;
      sgn = false;
      e.items.Append(ditem);
      RecordFirst(e, seen, static_cast<std::uint32_t>(mapped), seq, size_m);
      ++size_m;
      empty_seq = false;
    }
    if (!empty_seq) {
      ++e.N;
      e.E += size_m;
      if (size_m > e.M) e.M = size_m;
    }
  }
}

// The single pass without preprocessing: one sequence per line, empty lines included.
template <class E>
bool Load_items(E& e, const std::string& inst) {
  LineReader reader;
  if (!reader.Open(inst)) {
    PrintMissing(inst);
    return false;
  }
  Budget<double> budget(e.start_time, e.time_limit);
  std::vector<std::uint64_t> seen;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    ++e.N;
    e.items.Open();
    std::uint64_t seq = e.items.size() - 1;
    std::uint32_t size_m = 0;
    TokenCursor tokens(line, reader.line_number(), inst);
    std::int32_t ditem;
    while (tokens.Next(ditem)) {
      std::uint32_t a = ItemOf(ditem);
      if (a > e.L) {
        e.L = a;
        GrowRoots(e, seen, a);
      }
      e.items.Append(ditem);
      RecordFirst(e, seen, a, seq, size_m);
      ++size_m;
    }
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
    if (!Preprocess(e, items_file, thresh)) return false;
    std::cout << "\nPreprocess done in " << GiveTime<double>(std::clock() - kk) << " seconds\n\n";
    SeedRoots(e);
    kk = std::clock();
    Load_items_pre(e, items_file);
    e.N = e.items.size();
  } else {
    if (!Load_items(e, items_file)) return false;
    e.SetTheta(thresh);
  }
  std::cout << "\nMDD Database built in " << GiveTime<double>(std::clock() - kk) << " seconds\n\n";
  std::cout << "Found " << e.N << " sequence, with max line len " << e.M << ", and " << e.L
            << " items, and " << e.E << " enteries\n";
  return true;
}

// List input: takes the sequences as given (no preprocessing, nothing printed).
template <class E>
void Load_py(E& e, SequenceList&& seqs, double thresh) {
  e.items = std::move(seqs);
  e.N = e.items.size();
  std::uint32_t max_id = 0;
  for (std::size_t n = 0; n < e.items.size(); ++n) {
    SequenceView s = e.items[n];
    for (std::int32_t v : s) max_id = std::max(max_id, ItemOf(v));
    if (s.size() > e.M) e.M = static_cast<std::uint32_t>(s.size());
    e.E += s.size();
  }
  e.L = max_id;
  e.SetTheta(thresh);
  SeedRoots(e);
  std::vector<std::uint64_t> seen(e.L, 0);
  for (std::size_t n = 0; n < e.items.size(); ++n) {
    SequenceView s = e.items[n];
    for (std::uint32_t j = 0; j < s.size(); ++j) RecordFirst(e, seen, ItemOf(s[j]), n, j);
  }
}

}  // namespace projection
}  // namespace common
