// Reading sequence files into the hybrid tree. Every path reads tokens by the common rule, so a
// file reads the same here as in every other engine. The preprocessing pass also profiles which
// items occur at which position, to cut lines where the prefix tree would stop sharing arcs.
#include "zizodiz/load_inst.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "common/clock.h"
#include "common/console.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/renumber.h"
#include "common/threshold.h"
#include "zizodiz/build_mdd.h"

namespace zizodiz {

namespace {

// Bytes per item number of the first pass: freq (4), counted (8), item_dic (4), one bit in each
// profiled position's item set and one in the kept-item set.
constexpr std::uint64_t kPreprocessBytesPerItem = 16 + (kProfiledPositions + 1 + 7) / 8;

// Tree sizes from which capacity is reserved up front or released after building.
constexpr std::uint64_t kLargeCount = 100000000;
constexpr std::uint64_t kLargeTree = 500000000;
// Window ends reached by more lines than this are not taken as the cut.
constexpr std::uint64_t kMaxCutLines = 600000000;

// The product estimates a number of prefixes; saturating keeps a huge estimate huge.
inline std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Room in the tail pool for every value of the input.
void ReserveTails(Engine& e, std::uint64_t values) { common::ReserveUpTo(e.tail_items, values); }

// A bit set of items held as 64-bit words, growing with the largest item set.
void SetBit(std::vector<std::uint64_t>& words, std::uint32_t k) {
  const std::size_t w = k / 64;
  if (words.size() <= w) words.resize(std::max(w + 1, words.size() * 2), 0);
  words[w] |= std::uint64_t{1} << (k % 64);
}

std::uint64_t CountCommon(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::uint64_t n = 0;
  for (std::size_t w = 0; w < a.size() && w < b.size(); ++w) {
    n += static_cast<std::uint64_t>(std::bitset<64>(a[w] & b[w]).count());
  }
  return n;
}

}  // namespace

std::uint32_t Window_width(std::uint32_t real_L) { return std::min<std::uint32_t>(real_L / 5 + 3, 10); }

std::uint32_t Choose_mlim(const std::uint64_t* MN, const std::uint64_t* ml, std::uint32_t M,
                          std::uint32_t real_L, bool itmset_exists) {
  const std::uint32_t ulim = Window_width(real_L);
  const std::uint64_t coef = itmset_exists ? 2 : 1;
  std::uint64_t LpM = 1;
  for (std::uint32_t i = 0; i + ulim < kProfileSize && i + ulim < M; ++i) {
    LpM = SatMul(SatMul(LpM, coef), ml[i]);
    // The tree would branch into more paths than there are lines reaching position i: cut at the
    // first window end at which more lines go on than ended within the window before it. The
    // profile has no count before position 0, so a blow-up there starts the scan at 0.
    if (SatMul(ulim, LpM) > MN[i]) {
      for (std::uint32_t j = i == 0 ? 0 : i - 1; j + ulim < kProfileSize && j + ulim < M; ++j) {
        if (MN[j + ulim] > MN[j] - MN[j + ulim] && MN[j + ulim] < kMaxCutLines) return j;
      }
      break;
    }
  }
  return M;
}

bool Load_instance(Engine& e, const std::string& items_file, double thresh) {
  Reset_tree(e);
  std::clock_t kk = std::clock();
  if (e.pre_pro) {
    common::InputFile input(items_file);
    if (!Preprocess(e, input, thresh)) return false;
    Grow_items(e);
    kk = std::clock();
    Load_items_pre(e, input);
    if (e.Tree.size() > kLargeCount) {
      e.Tree.shrink_to_fit();
      e.CTree.shrink_to_fit();
      e.VTree.shrink_to_fit();
    }
  } else {
    if (!Load_items(e, items_file)) return false;
    e.theta = common::Theta<std::uint64_t>(thresh, e.N);
  }
  Finish_roots(e);
  common::PrintBuildTime(give_time(std::clock() - kk));
  common::PrintFound(e.N, e.M, e.L, e.E);
  return true;
}

bool Preprocess(Engine& e, common::InputFile& inst, double thresh) {
  common::LineReader reader;
  if (!reader.Open(inst)) return false;
  std::array<std::uint64_t, kProfileSize> MN{};
  std::vector<std::vector<std::uint64_t>> ML(kProfileSize);
  std::vector<std::uint32_t> freq;     // lines holding the item
  std::vector<std::uint64_t> counted;  // the last line that counted the item
  common::Budget<float> budget(e.start_time, e.time_limit);
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    ++e.N;
    common::TokenCursor tokens(line, reader.line_number(), inst.path());
    std::uint32_t size_m = 0;
    std::int32_t v;
    while (tokens.Next(v)) {
      const std::uint32_t p = size_m++;
      // The first value opens the first itemset whatever its sign.
      if (v > 0 && p > 0) e.itmset_exists = true;
      const std::uint32_t a = Magnitude(v);
      // Checked before the position bit sets grow to the new item.
      if (a > e.L) common::CheckItemTables(a, kPreprocessBytesPerItem);
      if (p < kProfiledPositions) {
        ++MN[p];
        SetBit(ML[p], a - 1);
      }
      if (a > e.L) {
        e.L = a;
        if (freq.size() < e.L) {
          freq.resize(e.L, 0);
          counted.resize(e.L, 0);
        }
      }
      if (counted[a - 1] != e.N) {
        ++freq[a - 1];
        counted[a - 1] = e.N;
      }
    }
    if (size_m > e.M) e.M = size_m;
  }
  e.theta = common::Theta<std::uint64_t>(thresh, e.N);

  e.item_dic.assign(e.L, -1);
  std::vector<std::uint64_t> item_in((e.L + 63) / 64, 0);
  std::uint32_t real_L = 0;
  for (std::uint32_t i = 0; i < e.L; ++i) {
    if (freq[i] >= e.theta) {
      e.item_dic[i] = static_cast<std::int32_t>(++real_L);
      item_in[i / 64] |= std::uint64_t{1} << (i % 64);
    }
  }
  std::array<std::uint64_t, kProfileSize> ml{};
  for (std::uint32_t p = 0; p < kProfiledPositions; ++p) ml[p] = CountCommon(ML[p], item_in);
  e.mlim = Choose_mlim(MN.data(), ml.data(), e.M, real_L, e.itmset_exists);

  // Very large databases get their tree capacity up front instead of by repeated doubling.
  const std::uint32_t ulim = Window_width(real_L);
  if (e.mlim < e.M) {
    const std::uint64_t tails = MN[ulim + e.mlim];
    if (tails > kLargeCount) {
      common::ReserveUpTo(e.CTree, tails / 2);
      common::ReserveUpTo(e.VTree, tails / 2);
      common::ReserveUpTo(e.Tree, (e.N - tails) * 2);
    }
  } else if (e.N > kLargeCount) {
    common::ReserveUpTo(e.Tree, kLargeTree);
  }
  e.L = real_L;
  e.N = 0;
  e.M = 0;
  return true;
}

void Load_items_pre(Engine& e, common::InputFile& inst) {
  common::LineReader reader;
  if (!reader.Open(inst)) return;
  ReserveTails(e, reader.MostValues());
  common::Budget<float> budget(e.start_time, e.time_limit);
  std::vector<std::int32_t> temp_vec, temp_lim;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    temp_vec.clear();
    temp_lim.clear();
    common::LineRenumbering renumbering(e.item_dic);
    common::TokenCursor tokens(line, reader.line_number(), inst.path());
    std::int32_t v;
    while (tokens.Next(v)) {
      const std::int32_t ditem = renumbering.Map(v);
      if (ditem == 0) continue;
      if (temp_vec.size() > e.mlim) {
        temp_lim.push_back(ditem);
      } else {
        temp_vec.push_back(ditem);
      }
    }
    if (temp_vec.empty()) continue;  // a line that keeps no item is not stored
    ++e.N;
    const std::size_t len = temp_vec.size() + temp_lim.size();
    if (len > e.M) e.M = static_cast<std::uint32_t>(len);
    Build_MDD(e, temp_vec, temp_lim);
  }
}

bool Load_items(Engine& e, const std::string& inst) {
  common::LineReader reader;
  if (!reader.Open(inst)) return false;
  ReserveTails(e, reader.MostValues());
  common::Budget<float> budget(e.start_time, e.time_limit);
  std::vector<std::int32_t> no_arcs, temp_lim;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    ++e.N;
    temp_lim.clear();
    common::TokenCursor tokens(line, reader.line_number(), inst);
    std::int32_t v;
    while (tokens.Next(v)) {
      if (v > 0 && !temp_lim.empty()) e.itmset_exists = true;
      const std::uint32_t a = Magnitude(v);
      if (a > e.L) e.L = a;
      temp_lim.push_back(v);
    }
    Grow_items(e);
    if (temp_lim.size() > e.M) e.M = static_cast<std::uint32_t>(temp_lim.size());
    Build_MDD(e, no_arcs, temp_lim);
  }
  return true;
}

void Load_py(Engine& e, common::SequenceList&& items, double thresh) {
  Reset_tree(e);
  e.N = items.size();
  for (std::size_t n = 0; n < items.size(); ++n) {
    common::SequenceView s = items[n];
    if (s.size() > e.M) e.M = static_cast<std::uint32_t>(s.size());
    for (std::int32_t v : s) e.L = std::max<std::uint64_t>(e.L, Magnitude(v));
  }
  e.theta = common::Theta<std::uint64_t>(thresh, e.N);
  Grow_items(e);  // checks the per-item tables before any sequence is stored
  ReserveTails(e, items.total_values());
  std::vector<std::int32_t> no_arcs, tail;
  for (std::size_t n = 0; n < items.size(); ++n) {
    common::SequenceView s = items[n];
    for (std::size_t j = 1; j < s.size(); ++j) {
      if (s[j] > 0) e.itmset_exists = true;
    }
    tail.assign(s.begin(), s.end());
    Build_MDD(e, no_arcs, tail);
  }
  items.Release();
  Finish_roots(e);
}

}  // namespace zizodiz
