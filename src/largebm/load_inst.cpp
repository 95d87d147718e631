// Both passes read tokens through the one common reader, so the counts that decide which items
// are dropped are counts of exactly the values that get inserted.
#include "largebm/load_inst.h"

#include "common/interrupt.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/threshold.h"
#include "largebm/build_mdd.h"

namespace largebm {

namespace {

// Loading is never cut short by the time budget, but Ctrl-C still has to end it promptly.
constexpr std::uint32_t kPollLines = 4096;

// Calls on_line with the tokens of every line; false when the file cannot be opened.
template <class OnLine>
bool ForEachLine(common::InputFile& inst, OnLine&& on_line) {
  common::LineReader reader;
  if (!reader.Open(inst)) return false;
  std::string_view line;
  while (reader.Next(line)) {
    if (reader.line_number() % kPollLines == 0) common::PollInterrupt();
    common::TokenCursor tokens(line, reader.line_number(), inst.path());
    on_line(tokens);
  }
  return true;
}

// Inserts every line as `take` turns its tokens into values; false when the file cannot be opened.
template <class Take>
bool InsertLines(Engine& e, common::InputFile& inst, Take&& take) {
  std::vector<std::int32_t> values;
  return ForEachLine(inst, [&](common::TokenCursor& tokens) {
    values.clear();
    take(tokens, values);
    Build_MDD(e, values);
  });
}

}  // namespace

bool Load_instance(Engine& e, const std::string& items_file, double minsup) {
  ResetDatabase(e);
  ClearCollected(e);
  common::InputFile input(items_file);
  if (!Preprocess(e, input, minsup)) return false;
  GrowItems(e, e.L);
  if (e.pre_pro) {
    Load_items_pre(e, input);
  } else if (!Load_items(e, input)) {
    return false;
  }
  GrowItems(e, e.L);  // the second pass may have met a larger item (the file grew)
  OrderRoots(e);
  return true;
}

bool Preprocess(Engine& e, common::InputFile& inst, double thresh) {
  // Lines holding each item, and which items the current line already counted: O(1) a token.
  std::vector<Count> freq;
  std::vector<bool> on_line;
  std::vector<std::uint32_t> line_items;
  std::size_t values = 0;
  bool opened = ForEachLine(inst, [&](common::TokenCursor& tokens) {
    ++e.N;
    std::int32_t x;
    while (tokens.Next(x)) {
      ++values;
      std::uint32_t a = Magnitude(x);
      if (a > e.L) {
        common::CheckItemTables(a, kBytesPerCountedItem);
        e.L = a;
        freq.resize(a, 0);
        on_line.resize(a, false);
      }
      if (on_line[a - 1]) continue;
      on_line[a - 1] = true;
      ++freq[a - 1];
      line_items.push_back(a);
    }
    for (std::uint32_t a : line_items) on_line[a - 1] = false;
    line_items.clear();
  });
  if (!opened) return false;
  // At most one arc per value: insertion then never moves the tree. Pages of the reservation
  // that no arc reaches are never touched.
  common::ReserveUpTo(e.Tree, values + 1);
  e.theta = common::Theta<Count>(thresh, e.N);
  e.item_dic.assign(e.L, -1);
  std::int32_t newid = 0;
  for (std::uint32_t old = 1; old <= e.L; ++old) {
    if (freq[old - 1] >= e.theta) e.item_dic[old - 1] = ++newid;
  }
  return true;
}

void Load_items_pre(Engine& e, common::InputFile& inst) {
  InsertLines(e, inst, [&e](common::TokenCursor& tokens, std::vector<std::int32_t>& values) {
    bool sgn = false;
    std::int32_t v;
    while (tokens.Next(v)) {
      std::uint32_t a = Magnitude(v);
      // Dropped: 0 (no item number; the reader refuses it anyway), items beyond the counting
      // pass's range (the file grew) and infrequent items.
      if (v == 0 || a > e.item_dic.size() || e.item_dic[a - 1] == -1) {
        // A dropped itemset start hands its mark to the next kept value.
        sgn = sgn || v < 0;
        continue;
      }
      std::int32_t h = v > 0 ? e.item_dic[a - 1] : -e.item_dic[a - 1];
      if (sgn && h > 0) h = -h;
      values.push_back(h);
      sgn = false;
    }
  });
}

bool Load_items(Engine& e, common::InputFile& inst) {
  return InsertLines(e, inst, [&e](common::TokenCursor& tokens, std::vector<std::int32_t>& values) {
    std::int32_t v;
    while (tokens.Next(v)) {
      if (Magnitude(v) > e.L) e.L = Magnitude(v);
      values.push_back(v);
    }
  });
}

void Load_py(Engine& e, common::SequenceList&& seqs, double minsup) {
  ResetDatabase(e);
  e.items = std::move(seqs);
  e.N = e.items.size();
  for (std::size_t n = 0; n < e.items.size(); ++n) {
    for (std::int32_t v : e.items[n]) {
      if (Magnitude(v) > e.L) e.L = Magnitude(v);
    }
  }
  e.theta = common::Theta<Count>(minsup, e.N);
  GrowItems(e, e.L);
  for (std::size_t n = 0; n < e.items.size(); ++n) {
    if ((n + 1) % kPollLines == 0) common::PollInterrupt();
    Build_MDD(e, e.items[n]);
  }
  OrderRoots(e);
}

}  // namespace largebm
