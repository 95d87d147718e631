/*
 * Turns a sequence file or the caller's lists into the tree, the root patterns and the counters N,
 * M, L and E. With preprocessing a file is read twice: the first pass counts item supports and
 * fixes theta and the new item numbers, the second inserts what is left of each line. Without it,
 * one pass inserts lines as they come and theta follows from the final N. Lists are measured in
 * full before the first insertion. Each route needs the root arc in place first, per-item tables
 * covering L before an insertion, and OrderRoots once the insertions are over.
 */
#include "razivuv/load_inst.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/console.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/renumber.h"
#include "common/threshold.h"
#include "razivuv/build_mdd.h"

namespace razivuv {

namespace {

void PrintMissing(const std::string& path) {
  common::Out() << "!!!!!! No such file exists: " << path << " !!!!!!\n";
}

void CountSequence(Engine& e) {
  // Tested before the increment, so N can reach kMaxSequences but never pass it.
  if (e.N == kMaxSequences) {
    ThrowBeyondLimit("more than " + std::to_string(kMaxSequences) +
                     " sequences, the limit of its 32-bit counts");
  }
  ++e.N;
}

[[noreturn]] void BeyondItemNumbers(const std::string& where) {
  throw std::out_of_range("item 2147483648 is beyond the 32-bit item numbers " + where);
}

// |v| as an item number. -2147483648 is the one 32-bit value whose magnitude is no item number.
std::int32_t ItemNumber(std::int32_t v, const common::LineReader& reader) {
  if (v == INT32_MIN) BeyondItemNumbers(common::DescribePlace(reader.line_number(), reader.path()));
  return v < 0 ? -v : v;
}

common::SequenceView View(const std::vector<std::int32_t>& values) {
  return {values.data(), values.size()};
}

// The next whitespace-separated token of `rest`, as text.
bool NextToken(std::string_view& rest, std::string_view& token) {
  std::size_t i = 0;
  while (i < rest.size() && common::IsTokenSpace(rest[i])) ++i;
  if (i == rest.size()) return false;
  std::size_t j = i;
  while (j < rest.size() && !common::IsTokenSpace(rest[j])) ++j;
  token = rest.substr(i, j - i);
  rest = rest.substr(j);
  return true;
}

// The dictionary number of a token's text; a new text gets the next number.
std::int32_t DictionaryNumber(Engine& e, std::string_view token) {
  // Numbers follow first appearance: the tokens b a b become 1, 2, 1. They are positive whatever
  // the text, so a minus sign in a token is only part of its name.
  auto found = e.item_map.find(token);
  if (found != e.item_map.end()) return found->second;
  if (e.L == INT32_MAX) ThrowBeyondLimit("more than 2147483647 distinct tokens");
  ++e.L;
  // The key is a copy because the token is only a view into the current line.
  e.item_map.emplace(std::string(token), e.L);
  e.item_map_rev.emplace_back(token);
  return e.L;
}

// Room for one arc per value besides the root, within the arc limit.
void ReserveTree(Engine& e, std::uint64_t values) {
  common::ReserveUpTo(e.Tree, std::min<std::uint64_t>(values + 1, e.max_arcs));
}

}  // namespace

bool Load_instance(Engine& e, const std::string& items_file, double thresh) {
  std::clock_t kk = std::clock();
  e.Tree.emplace_back();
  if (e.pre_pro) {
    common::InputFile input(items_file);
    if (!Preprocess(e, input, thresh)) return false;
    common::Out() << "\nPreprocess done in " << give_time(std::clock() - kk) << " seconds\n\n";
    e.DFS.clear();
    e.DFS.reserve(e.L);
    // The clock restarts here, so the build time printed below leaves out the preprocessing
    // already reported.
    kk = std::clock();
    Load_items_pre(e, input);
  } else {
    if (!Load_items(e, items_file)) return false;
    // N is final only after the pass, so theta cannot be set earlier on this route.
    e.theta = common::Theta<std::int32_t>(thresh, e.N);
  }
  OrderRoots(e);
  common::PrintBuildTime(give_time(std::clock() - kk));
  common::PrintFound(e.N, e.M, e.L, e.E);
  common::Out() << "Total MDD nodes: " << e.Tree.size() << std::endl;
  return true;
}

bool Preprocess(Engine& e, common::InputFile& inst, double thresh) {
  common::LineReader reader;
  if (!reader.Open(inst)) {
    PrintMissing(inst.path());
    return false;
  }
  common::Budget<float> budget(e.start_time, e.time_limit);
  // Last line that counted each item: an item counts once per line at O(1) per token.
  std::vector<std::int32_t> counted;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    // Must come before the tokens are read: N then is this line's number from 1 up, and the 0 that
    // fills new entries of `counted` means not yet seen.
    CountSequence(e);
    common::TokenCursor tokens(line, reader.line_number(), inst.path());
    std::int32_t v;
    while (tokens.Next(v)) {
      std::int32_t a = ItemNumber(v, reader);
      if (a > e.L) {
        // Runs before the tables grow, since one large item number alone decides their size.
        common::CheckItemTables(static_cast<std::uint64_t>(a), kBytesPerCountedItem);
        e.L = a;
        e.freq.resize(e.L, 0);
        counted.resize(e.L, 0);
      }
      if (counted[a - 1] != e.N) {
        ++e.freq[a - 1];
        counted[a - 1] = e.N;
      }
    }
  }
  // Taken while N still holds the lines of this pass. The second pass does not recompute it, so
  // lines that lose all their items still count towards the threshold.
  e.theta = common::Theta<std::int32_t>(thresh, e.N);
  e.item_dic.assign(e.L, -1);
  std::int32_t real_L = 0;
  for (std::int32_t i = 0; i < e.L; ++i) {
    // New numbers are dense and keep the old order: supports 5, 1, 3 with theta 2 give 1, -1, 2,
    // and L falls from 3 to 2.
    if (e.freq[i] >= e.theta) e.item_dic[i] = ++real_L;
  }
  common::Out() << "Original number of items: " << e.L << " Reduced to: " << real_L << std::endl;
  e.L = real_L;
  // The second pass counts again from zero, this time only the lines it inserts.
  e.N = 0;
  return true;
}

void Load_items_pre(Engine& e, common::InputFile& inst) {
  common::LineReader reader;
  if (!reader.Open(inst)) return;
  ReserveTree(e, reader.MostValues());
  GrowItems(e, e.L);
  // Measured from the same start_time as the first pass, so both share one time limit.
  common::Budget<float> budget(e.start_time, e.time_limit);
  std::vector<std::int32_t> list;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    list.clear();
    common::LineRenumbering renumbering(e.item_dic);
    common::TokenCursor tokens(line, reader.line_number(), inst.path());
    std::int32_t v;
    while (tokens.Next(v)) {
      const std::int32_t ditem = renumbering.Map(v);
      // A mapped value of 0 stands for an item that was dropped.
      if (ditem != 0) list.push_back(ditem);
    }
    // Skipping before the count keeps N equal to the number of sequences inserted.
    if (list.empty()) continue;
    CountSequence(e);
    if (list.size() > static_cast<std::size_t>(e.M)) e.M = static_cast<std::int32_t>(list.size());
    Build_MDD(e, View(list));
  }
}

bool Load_items(Engine& e, const std::string& inst) {
  common::LineReader reader;
  if (!reader.Open(inst)) {
    PrintMissing(inst);
    return false;
  }
  ReserveTree(e, reader.MostValues());
  common::Budget<float> budget(e.start_time, e.time_limit);
  std::vector<std::int32_t> list;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    CountSequence(e);
    list.clear();
    if (e.use_dic) {
      std::string_view rest = line, token;
      while (NextToken(rest, token)) list.push_back(DictionaryNumber(e, token));
    } else {
      common::TokenCursor tokens(line, reader.line_number(), inst);
      std::int32_t v;
      while (tokens.Next(v)) {
        std::int32_t a = ItemNumber(v, reader);
        if (a > e.L) e.L = a;
        // The value keeps its sign, which the tree uses to tell itemsets apart; only L is taken
        // from the magnitude.
        list.push_back(v);
      }
    }
    // L may have risen with this line, and Build_MDD indexes the per-item tables by its items.
    GrowItems(e, e.L);
    if (list.size() > static_cast<std::size_t>(e.M)) e.M = static_cast<std::int32_t>(list.size());
    Build_MDD(e, View(list));
  }
  return true;
}

void Load_py(Engine& e, const common::SequenceList& seqs, double thresh) {
  e.Tree.emplace_back();
  // Wider than N, so the count itself cannot overflow before it is checked against the limit.
  std::int64_t seq_count = 0;
  std::size_t max_len = 0;
  std::int32_t max_id = 0;
  for (std::size_t n = 0; n < seqs.size(); ++n) {
    common::SequenceView s = seqs[n];
    if (s.empty()) continue;
    ++seq_count;
    if (s.size() > max_len) max_len = s.size();
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (s[j] == INT32_MIN) {
        // Both positions count from zero in the caller's own data, empty lists included.
        BeyondItemNumbers("at data[" + std::to_string(n) + "][" + std::to_string(j) + "]");
      }
      std::int32_t a = s[j] < 0 ? -s[j] : s[j];
      if (a > max_id) max_id = a;
    }
  }
  if (seq_count > kMaxSequences) {
    ThrowBeyondLimit("more than " + std::to_string(kMaxSequences) +
                     " sequences, the limit of its 32-bit counts");
  }
  e.N = static_cast<std::int32_t>(seq_count);
  e.L = max_id;
  e.M = static_cast<std::int32_t>(max_len);
  // Set from all non-empty lists before any insertion, so stopping early below leaves N and theta
  // unchanged.
  e.theta = common::Theta<std::int32_t>(thresh, e.N);
  GrowItems(e, e.L);
  ReserveTree(e, seqs.total_values());
  // Stopping at the budget changes no result: the miner checks the same budget first.
  common::Budget<float> budget(e.start_time, e.time_limit);
  for (std::size_t n = 0; n < seqs.size() && !budget.Exhausted(); ++n) {
    if (!seqs[n].empty()) Build_MDD(e, seqs[n]);
  }
  OrderRoots(e);
  if (e.b_disp) {
    common::Err() << "[BT][binding] PY mode: N=" << e.N << " L=" << e.L << " M=" << e.M << " E=" << e.E
              << " theta=" << e.theta << " Tree.size()=" << e.Tree.size() << std::endl;
  }
}

}  // namespace razivuv
