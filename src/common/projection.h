// The prefix-projection core shared by the narrow and the wide prefix-projection engines: loading
// a sequence file or lists into sequences plus one root pattern per item (carrying the item's
// first position in every sequence), and extending a pattern by one scan of its projected suffixes.
//
// An engine `E` passed to these templates derives from EngineState (the documented state and its
// counter width `E::Width`) and adds the three things in which the engines differ:
//   e.SetTheta(minsup)        the threshold from minsup and N (cut to an integer or kept real),
//   e.Frequent(support)       whether a support reaches it,
//   E::PrintReduction(l, r)   the line the preprocessing pass prints.
// The driver also calls the engine's own ClearCollected, GetCollected and Freq_miner, found in
// the engine's namespace.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/line_reader.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"
#include "common/threshold.h"

namespace common {
namespace projection {

inline std::uint32_t ItemOf(std::int32_t v) {
  return static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(v)));
}

// ---- Loading ------------------------------------------------------------------------------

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

// ---- Extending ----------------------------------------------------------------------------

// Work counters of the extensions of one call, to compare candidate handling across engines.
struct ExtensionStats {
  std::uint64_t extensions = 0;  // patterns extended
  std::uint64_t scanned = 0;     // suffix positions read
  std::uint64_t candidates = 0;  // distinct candidates that gained support
  std::uint64_t credits = 0;     // (candidate, supporting sequence) pairs recorded
};

// Candidate tables of the miner. Candidate c < L is the itemset extension by item c+1, candidate
// L + c the sequence extension by item c+1. The per-candidate table is sized once per call and
// reset by what each extension touched, so an extension costs its scanned suffixes, not 2·L.
template <class W>
struct ExtensionScratch {
  struct Tally {
    std::uint32_t cand;
    typename W::Index visit;  // projection entry (plus one) that credited the candidate last
    typename W::Count count;
  };
  struct Credit {
    std::uint32_t cand, pos;
    typename W::Index seq;
  };
  std::vector<std::uint32_t> slot;  // per candidate: 1 + its entry in tallies, 0 for none
  std::vector<Tally> tallies;
  std::vector<Credit> credits;
  ExtensionStats stats;

  void Reset(std::uint32_t L) {
    slot.assign(2 * static_cast<std::size_t>(L), 0);
    tallies.clear();
    credits.clear();
    stats = {};
  }
  // Opens a candidate ahead of a listed scan, which credits opened candidates only. Opened in
  // increasing order, the tallies need no sorting afterwards.
  void Allow(std::uint32_t cand) {
    tallies.push_back({cand, 0, 0});
    slot[cand] = static_cast<std::uint32_t>(tallies.size());
  }
};

// Scans every supporting sequence of `patt` after its match position, crediting each candidate
// at its first position, then pushes the frequent extensions on DFS: itemset extensions by
// increasing item, then sequence extensions by increasing item. With kListed only the candidates
// opened by ExtensionScratch::Allow are credited; otherwise every candidate met.
template <bool kListed, class E, class P>
void PushExtensions(E& e, const P& patt) {
  using Index = typename E::Width::Index;
  auto& s = e.scratch;
  const std::uint32_t L = e.L;

  // The pattern's last itemset starts at its last non-positive value.
  std::size_t last_neg = patt.seq.size() - 1;
  while (last_neg > 0 && patt.seq[last_neg] > 0) --last_neg;
  const std::size_t last_size = patt.seq.size() - last_neg;

  Index seq = 0, visit = 0;
  // Credits candidate c once per supporting sequence, at its first position.
  auto credit = [&s, &seq, &visit](std::uint32_t c, std::uint32_t pos) {
    std::uint32_t k = s.slot[c];
    if (k == 0) {
      if constexpr (kListed) return;  // not a candidate of this pattern
      s.tallies.push_back({c, 0, 0});
      k = s.slot[c] = static_cast<std::uint32_t>(s.tallies.size());
    }
    auto& t = s.tallies[k - 1];
    if (t.visit == visit) return;
    t.visit = visit;
    ++t.count;
    s.credits.push_back({c, pos, seq});
  };

  for (std::size_t i = 0; i < patt.str_pnt.size(); ++i) {
    seq = patt.seq_ID[i];
    visit = static_cast<Index>(i + 1);
    const SequenceView S = e.items[seq];
    std::uint32_t j = patt.str_pnt[i] + 1;
    s.stats.scanned += S.size() - std::min<std::size_t>(j, S.size());
    // Rest of the itemset where the last item matched: itemset extensions.
    for (; j < S.size() && S[j] > 0; ++j) credit(static_cast<std::uint32_t>(S[j]) - 1, j);
    // Later itemsets: every item is a sequence extension; once the whole last itemset has matched
    // in order inside the current itemset, the items after it are itemset extensions.
    std::size_t num_itmfnd = 0;
    for (std::uint32_t k = j; k < S.size(); ++k) {
      std::int32_t v = S[k];
      std::uint32_t a = ItemOf(v);
      if (v < 0) num_itmfnd = 0;
      credit(L + a - 1, k);
      if (num_itmfnd == last_size) {
        credit(a - 1, k);
      } else if (a == ItemOf(patt.seq[last_neg + num_itmfnd])) {
        ++num_itmfnd;
      }
    }
  }

  // Candidate order is item order, itemset extensions (c < L) before sequence extensions.
  if constexpr (!kListed) {
    std::sort(s.tallies.begin(), s.tallies.end(),
              [](const auto& x, const auto& y) { return x.cand < y.cand; });
  }
  const std::size_t first_child = e.DFS.size();
  std::uint32_t children = 0;
  for (const auto& t : s.tallies) {
    if (t.count == 0) {
      s.slot[t.cand] = 0;
      continue;
    }
    ++s.stats.candidates;
    if (!e.Frequent(t.count)) {
      s.slot[t.cand] = 0;
      continue;
    }
    auto& child = e.DFS.emplace_back();
    child.freq = t.count;
    child.seq.reserve(patt.seq.size() + 1);
    child.seq = patt.seq;
    child.seq.push_back(t.cand < L ? static_cast<std::int32_t>(t.cand + 1)
                                   : -static_cast<std::int32_t>(t.cand - L + 1));
    child.seq_ID.reserve(t.count);
    child.str_pnt.reserve(t.count);
    s.slot[t.cand] = ++children;  // from here on: the child's place on DFS, plus one
  }
  for (const auto& cr : s.credits) {
    std::uint32_t k = s.slot[cr.cand];
    if (k == 0) continue;
    auto& child = e.DFS[first_child + k - 1];
    child.seq_ID.push_back(cr.seq);
    child.str_pnt.push_back(cr.pos);
  }
  for (const auto& t : s.tallies) s.slot[t.cand] = 0;
  ++s.stats.extensions;
  s.stats.credits += s.credits.size();
  s.tallies.clear();
  s.credits.clear();
}

// Moves the last pattern of DFS into `_patt` (the pattern being extended).
template <class E>
void TakeLast(E& e) {
  std::swap(e._patt, e.DFS.back());
  e.DFS.pop_back();
}

// Extends the last pattern of DFS until DFS is empty or the time budget is used up; an infrequent
// pattern is dropped unextended.
template <class E>
void Search(E& e, void (*extend)(E&)) {
  Budget<double> budget(e.start_time, e.time_limit);
  while (!e.DFS.empty()) {
    if (budget.Exhausted()) break;
    if (e.Frequent(e.DFS.back().freq)) {
      extend(e);
    } else {
      e.DFS.pop_back();
    }
  }
}

// ---- State --------------------------------------------------------------------------------

// The state both prefix-projection engines keep, under the documented names. An engine adds its
// threshold, its collected-pattern list and its rules (see the top of this file).
template <class W, class P>
struct EngineState {
  using Width = W;

  SequenceList items;                  // the database
  std::vector<P> DFS;                  // search stack; after loading entry k is item k+1's root
  std::vector<std::int32_t> item_dic;  // preprocessing: input item - 1 -> new item, -1 dropped
  std::uint64_t N = 0;                 // sequences
  std::uint32_t L = 0;                 // item numbers in use
  std::uint32_t M = 0;                 // longest sequence
  std::uint64_t E = 0;                 // total items
  std::uint32_t time_limit = 36000;    // processor seconds
  std::clock_t start_time = 0;
  bool pre_pro = false, use_dic = false, b_disp = false, b_write = false;
  std::string out_file;
  PatternReport report;
  P _patt;  // the pattern being extended
  ExtensionScratch<W> scratch;
};

// ---- Driving a call -----------------------------------------------------------------------

// Runs one call: stores the settings, resets the state, runs `before_load(args)`, loads `data`,
// mines, and returns "patterns" and "time". Throws std::invalid_argument for a bad minsup or
// token, std::out_of_range for a number beyond 32 bits, std::runtime_error "Failed to load file: "
// + path after the missing-file message, OutputFileError for an output file it cannot append to.
template <class E, class Hook>
RunResult Run(E& e, Input&& data, const RunArgs& args, Hook before_load) {
  ValidateMinsup(args.minsup);
  e.b_disp = args.verbose;
  e.time_limit = args.time_limit;
  e.use_dic = args.use_dic;
  e.b_write = !args.out_file.empty();
  e.pre_pro = args.preproc;
  e.out_file = args.out_file;
  struct EndReport {
    PatternReport& report;
    ~EndReport() { report.End(); }
  } end_report{e.report};
  e.report.Begin(e.b_disp, e.out_file);

  ClearCollected(e);
  e.start_time = std::clock();
  e.items.Clear();
  e.DFS.clear();
  e.item_dic.clear();
  e.N = e.E = 0;
  e.L = e.M = 0;
  before_load(args);

  if (auto* path = std::get_if<std::string>(&data)) {
    if (!projection::Load_instance(e, *path, args.minsup)) {
      throw std::runtime_error("Failed to load file: " + *path);
    }
  } else {
    projection::Load_py(e, std::move(std::get<SequenceList>(data)), args.minsup);
  }
  Freq_miner(e);
  e.report.End();

  E* engine = &e;
  return {{"patterns", &GetCollected(e)},
          {"time", [engine] { return GiveTime<double>(std::clock() - engine->start_time); }}};
}

}  // namespace projection
}  // namespace common
