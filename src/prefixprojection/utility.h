// PrefixProjection: frequent sequential patterns by depth-first prefix extension over the
// sequences held in memory. This header holds the engine state, its records and the run driver.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/collected.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"

namespace prefixprojection {

// A pattern with its projection: for every supporting sequence, where its last item first matched.
struct Pattern {
  std::vector<std::int32_t> seq;       // signed encoding: a negative value opens an itemset
  std::vector<std::uint32_t> str_pnt;  // match position per supporting sequence
  std::vector<std::uint32_t> seq_ID;   // supporting sequences, increasing, parallel to str_pnt
  std::uint32_t freq = 0;              // support: entries in seq_ID

  Pattern() = default;
  explicit Pattern(std::int32_t item) : seq{item} {}
};

// One candidate occurrence found while scanning projected suffixes.
struct Credit {
  std::uint32_t cand, seq, pos;
};

// Candidate tables of the miner, sized 2·L once per call and reset by what each extension
// touched, so an extension costs the scanned suffixes, not the item count.
struct ExtensionScratch {
  std::vector<std::uint32_t> count;  // support per candidate; then child slot + 1
  std::vector<std::uint32_t> mark;   // last projection entry that credited the candidate
  std::uint32_t visit = 0;
  std::vector<std::uint32_t> touched;
  std::vector<Credit> credits;
};

struct Engine {
  common::SequenceList items;          // the database
  std::vector<Pattern> DFS;            // search stack; after loading entry k is item k+1's root
  std::vector<std::int32_t> item_dic;  // preprocessing: input item - 1 -> new item, -1 dropped
  std::uint64_t N = 0;                 // sequences
  std::uint32_t L = 0;                 // item numbers in use
  std::uint32_t M = 0;                 // longest sequence
  std::uint64_t E = 0;                 // total items
  std::uint64_t theta = 0;             // absolute support threshold
  std::uint32_t time_limit = 36000;    // processor seconds
  std::clock_t start_time = 0;
  bool pre_pro = false, use_dic = false, b_disp = false, b_write = false;
  std::string out_file;
  common::Collected collected_patterns;
  common::PatternReport report;
  Pattern _patt;  // the pattern being extended
  ExtensionScratch scratch;
};

// The instance behind the module's function, alive as long as the module.
Engine& State();

// Runs one call: stores the settings, loads `data`, mines, and returns "patterns" and "time".
// Throws std::invalid_argument for a bad minsup or token, std::out_of_range for a number beyond
// 32 bits, std::runtime_error for a file that cannot be opened, common::OutputFileError.
common::RunResult Run(Engine& e, common::Input&& data, const common::RunArgs& args);

double give_time(std::clock_t end_time);
void ClearCollected(Engine& e);
const common::Collected& GetCollected(const Engine& e);
// Reports one frequent pattern: collects it, prints it with verbose, appends it to out_file.
void Out_patt(Engine& e, const std::vector<std::int32_t>& seq, std::uint32_t freq);

}  // namespace prefixprojection
