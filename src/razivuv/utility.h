// RAZivuv: frequent sequential patterns mined on an MDD, a prefix tree of arcs into which every
// sequence is inserted once, so shared prefixes are stored and counted once. This header holds the
// engine state, its records and the run driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tree/mdd_tree.h"
#include "tree/tree_engine.h"

namespace razivuv {

// Arcs are addressed by signed 32-bit indices, -1 meaning none; a larger tree needs the 64-bit engine.
constexpr std::size_t kMaxArcs = 2147483647;
// Sequence counts and supports are signed 32-bit as well.
constexpr std::int64_t kMaxSequences = 2147483647;

// Bytes the tables indexed by item number take per item once loaded and mining: root_of and
// ancest_map while loading, the miner's islot and sslot after it.
constexpr std::uint64_t kBytesPerItem = 4 * sizeof(std::int32_t);
// The counting pass of preprocessing: freq and the last line that counted each item, then item_dic.
constexpr std::uint64_t kBytesPerCountedItem = 3 * sizeof(std::int32_t);

// Links of this engine's tree: signed 32-bit indices with -1 as the empty link (a larger tree
// needs the 64-bit engine); links are read unchecked, as only Add_arc writes them.
struct Links {
  using Index = std::int32_t;
  using Count = std::int32_t;
  static constexpr Index kNone = -1;
  template <class Tree>
  static const auto& At(const Tree& tree, Index i) {
    return tree[i];
  }
};

// One node of the MDD, 24 bytes; the tree is a contiguous vector of them linked by index.
using Arc = common::mdd::Arc<Links>;
static_assert(sizeof(Arc) == 24, "arcs stay compact");

// Candidate items of a pattern as 0-based item indices, in increasing order. The frequent
// extensions of one parent are the candidate lists of all its children, so they are shared.
using ItemList = std::shared_ptr<const std::vector<std::int32_t>>;

// One node of the depth-first search.
struct Pattern {
  std::vector<std::int32_t> seq;      // signed encoding: a negative value opens an itemset
  std::vector<std::int32_t> str_pnt;  // arcs where the last item matches, at most one per path
  ItemList slist;                     // candidates for a new itemset
  ItemList ilist;                     // candidates for the last itemset
  std::int32_t freq = 0;              // support

  Pattern() = default;
  explicit Pattern(std::int32_t item) : seq{item} {}
};

// One arc credited to a candidate extension during an extension step.
struct Credit {
  std::int32_t cand, arc;
};

// Working tables of the miner: per-item slots sized once per call and reset by what each
// extension touched, per-candidate tables sized by the candidate lists, and the walk's path states.
struct ExtensionScratch {
  std::vector<std::int32_t> islot;  // item index -> 1 + candidate of its itemset extension, 0 none
  std::vector<std::int32_t> sslot;  // item index -> 1 + candidate of its sequence extension, 0 none
  std::vector<std::int32_t> count;  // per candidate: support; after selection, child slot + 1
  std::vector<std::int32_t> arcs;   // per candidate: credited arcs
  std::vector<Credit> credits;
  std::vector<common::tree_join::ItemArcs<std::int32_t>::Credit<std::int32_t>> below;  // one walk's
  // Bit per arc: credited as an itemset extension this step, or refused because an arc of its
  // item above it was (those are listed in `refused`, to be cleared with the credits).
  std::vector<std::uint64_t> counted;
  std::vector<std::int32_t> refused;
  common::tree_walk::PathStates<std::int32_t> path_states;
  common::tree_chains::ChainScratch<std::int32_t, std::int32_t> chains;
};

// The loaded database: no search writes it, so several can run over it at once.
struct Database {
  std::int32_t N = 0;      // sequences (which ones count depends on the input path)
  std::int32_t L = 0;      // item numbers in use: items are 1 .. L
  std::int32_t M = 0;      // longest inserted sequence
  std::uint64_t E = 0;     // values inserted into the tree
  std::int32_t theta = 0;  // absolute support threshold
  common::mdd::ArcVector<Links> Tree;  // the MDD; entry 0 is the root
  common::preorder::Depths depths;     // of Tree's arcs, once mining lays it out in preorder
  common::tree_chains::ChainSets chains;  // of the laid-out Tree, where they pay
  bool itemsets = false;                  // some arc joins an itemset
  common::FollowMap follow;               // which frequent items follow which, where it applies
  common::tree_join::ItemArcs<std::int32_t> item_arcs;  // each frequent item's arcs, where they apply
};

// One depth-first search over a database: its stack, its working tables and what it found.
struct Search {
  const Database* db = nullptr;
  std::vector<Pattern> DFS;  // search stack; after loading, the root patterns in increasing item order
  std::uint32_t time_limit = 36000;  // processor seconds
  std::clock_t start_time = 0;
  std::int64_t num_patt = 0;
  common::Collected collectedPatterns;
  common::PatternReport report;
  ExtensionScratch scratch;
};

// The engine of the module's function, with the tables of loading.
struct Engine : common::tree_search::EngineOf<Database, Search> {
  // Item index -> position of the item's root pattern on DFS, -1 when the item never occurs. Root
  // patterns exist only for items that occur, so sparse item numbers cost 4 bytes each.
  std::vector<std::int32_t> root_of;
  std::vector<std::int32_t> freq;      // preprocessing: lines containing each item
  std::vector<std::int32_t> item_dic;  // preprocessing: item index -> new number, -1 dropped
  std::map<std::string, std::int32_t, std::less<>> item_map;  // token dictionary: text -> number
  std::vector<std::string> item_map_rev;                      // number - 1 -> text

  // Item index -> latest arc holding the item on the path being inserted, 0 when none.
  std::vector<std::int32_t> ancest_map;
  common::mdd::ChildIndex<std::int32_t> wide_children;  // while loading: children of wide arcs
  std::size_t max_arcs = kMaxArcs;  // tests lower it to reach the limit with a small tree
};

// Empties the database and everything sized by it or by its items, giving the memory back: at
// the end of every call, and before every load.
void ReleaseDatabase(Engine& e);

inline float give_time(std::clock_t kk) { return common::GiveTime<float>(kk); }
// Empties the collected list, keeping room for 512 patterns.
inline void ClearCollected(Search& s) {
  s.collectedPatterns.Clear();
  s.collectedPatterns.Reserve(512);
}
inline common::Collected& GetCollected(Search& s) { return s.collectedPatterns; }
using common::glue::Out_patt;

// Stops a load whose database does not fit the 32-bit indices and counts, naming the engine to use.
[[noreturn]] void ThrowBeyondLimit(const std::string& what);

}  // namespace razivuv
