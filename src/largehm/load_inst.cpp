#include "largehm/load_inst.h"

#include <cstdlib>
#include <iostream>

#include "common/clock.h"
#include "common/console.h"
#include "common/line_reader.h"
#include "common/memory.h"
#include "common/threshold.h"
#include "largehm/build_mdd.h"

namespace largehm {

namespace {

constexpr std::uint64_t kProgressLines = 1000000;

// Empties the database and the counters and pushes the root arc.
void ResetDatabase(Engine& e) {
  ReleaseDatabase(e);
  e.N = e.E = e.theta = 0;
  e.L = e.M = 0;
  e.itmset_exists = false;
  e.Tree.emplace_back(0, 0, 0);
}

// Makes L cover item number k; the item-to-root table grows with it, checked first.
void CoverItem(Engine& e, std::uint32_t k) {
  if (k <= e.L) return;
  common::CheckItemTables(k, kItemTableBytes);
  e.L = k;
  e.root_of.resize(k, 0);
  e.root_child.resize(k, 0);
  e.ancest_map.Cover(k);
}

}  // namespace

bool Load_instance(Engine& e, const std::string& items_file, double thresh) {
  ResetDatabase(e);
  std::clock_t kk = std::clock();
  if (!Load_items(e, items_file)) return false;
  // A budget used up while loading leaves nothing to mine, as in the other engines: the part
  // loaded is not the database, and a pattern frequent in it need not be frequent in the file.
  if (common::Budget<float>(e.start_time, e.time_limit).Exhausted()) {
    e.DFS.clear();
    e.VDFS.clear();
    e.root_of.clear();
  }
  e.theta = common::Theta<std::uint64_t>(thresh, e.N);
  e.start_time = std::clock();
  if (e.b_disp) {
    common::PrintBuildTime(give_time(std::clock() - kk));
    common::PrintFound(e.N, e.M, e.L, e.E);
  }
  return true;
}

bool Load_items(Engine& e, const std::string& inst_name) {
  common::LineReader reader;
  if (!reader.Open(inst_name)) {
    if (e.b_disp) common::Out() << "!!!!!! No such file exists: " << inst_name << " !!!!!!\n";
    return false;
  }
  // At most one arc per value besides the root.
  common::ReserveUpTo(e.Tree, reader.MostValues() + 1);
  common::Budget<float> budget(e.start_time, e.time_limit);
  std::vector<std::int32_t> temp_vec, temp_lim;
  std::string_view line;
  while (!budget.Exhausted() && reader.Next(line)) {
    ++e.N;
    if (e.b_disp && e.N % kProgressLines == 0) common::PrintFound(e.N, e.M, e.L, e.E);
    temp_vec.clear();
    temp_lim.clear();
    common::TokenCursor tokens(line, reader.line_number(), inst_name);
    std::int32_t ditem;
    while (tokens.Next(ditem)) {
      if (ditem > 0 && (!temp_vec.empty() || !temp_lim.empty())) e.itmset_exists = true;
      CoverItem(e, Magnitude(ditem));
      if (temp_vec.size() < e.mlim) {
        temp_vec.push_back(ditem);
      } else {
        temp_lim.push_back(ditem);
      }
    }
    const std::size_t size_m = temp_vec.size() + temp_lim.size();
    e.E += size_m;
    if (size_m > e.M) e.M = static_cast<std::uint32_t>(size_m);
    Build_MDD(e, {temp_vec.data(), temp_vec.size()}, temp_lim);
  }
  return true;
}

void Load_py(Engine& e, common::SequenceList&& seqs, double thresh) {
  ResetDatabase(e);
  e.items = std::move(seqs);
  e.N = e.items.size();
  for (std::size_t n = 0; n < e.items.size(); ++n) {
    common::SequenceView s = e.items[n];
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (s[j] > 0 && j > 0) e.itmset_exists = true;
      CoverItem(e, Magnitude(s[j]));
    }
    if (s.size() > e.M) e.M = static_cast<std::uint32_t>(s.size());
    e.E += s.size();
  }
  e.theta = common::Theta<std::uint64_t>(thresh, e.N);
  common::ReserveUpTo(e.Tree, e.E + 1);
  std::vector<std::int32_t> no_tail;
  for (std::size_t n = 0; n < e.items.size(); ++n) Build_MDD(e, e.items[n], no_tail);
}

}  // namespace largehm
