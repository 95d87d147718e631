// ZarizODAzazo: frequent sequential patterns mined over an MDD (a prefix tree of arcs) with 64-bit
// supports, thresholds and arc indices, for databases that outgrow 32-bit counters. This header
// holds the engine state, its records and the run driver.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tree/mdd_tree.h"
#include "tree/tree_engine.h"

namespace largebm {

using Index = std::uint64_t;  // arc index; 0, the root, doubles as the empty link
using Count = std::uint64_t;  // supports and theta

// Links of this engine's tree: 64-bit indices, with 0 (the root, which is nobody's child or
// sibling) as the empty link. Insertion checks every link against the tree, so a corrupted index
// throws instead of addressing memory outside it.
struct Links {
  using Index = largebm::Index;
  using Count = largebm::Count;
  static constexpr Index kNone = 0;
  template <class Tree>
  static const auto& At(const Tree& tree, Index i) {
    if (i >= tree.size()) {
      throw std::runtime_error("arc index " + std::to_string(i) + " outside the tree of " +
                               std::to_string(tree.size()) + " arcs");
    }
    return tree[i];
  }
};

// One node of the MDD; entry 0 of Tree is the root.
using Arc = common::mdd::Arc<Links>;

// A candidate list: -k sequence extension by k, +k itemset extension by k. The children of one
// extension that end in a sequence extension share one list, those ending in an itemset
// extension another, so a list is built once per extension rather than copied per child.
using CandidateList = std::shared_ptr<const std::vector<std::int32_t>>;

// A pattern of the search with the arcs where its last item matched and its candidate list.
struct Pattern {
  std::vector<std::int32_t> seq;  // signed encoding: a negative value opens an itemset
  std::vector<Index> str_pnt;     // projection points: arcs with children matching the last item
  CandidateList list;             // empty for a root, which takes root_list
  Count freq = 0;                 // support

  Pattern() = default;
  explicit Pattern(std::int32_t item) : seq{item} {}
};

// A candidate extension: its support and the arcs with children where it matched.
struct Candidate {
  Count freq = 0;
  std::vector<Index> str_pnt;
};

// The two candidates an item of the extended pattern's list can stand for.
struct ItemCandidates {
  Candidate seq_ext, itm_ext;
  bool in_slist = false, in_ilist = false;
  // itm_ext.str_pnt's length when the later-itemset walk of projection point `walk` began;
  // recorded when the walk first meets the item, before it can append anything, so the marks
  // of the arcs the walk appended can be cleared afterwards.
  std::size_t last_strpnt = 0;
  std::uint64_t walk = 0;
};

// Working tables of the miner, kept across extensions so that an extension costs what its walks
// touch: `item_slot` is the only table sized by the item numbers (4 bytes each), and it is reset
// entry by entry from the candidate list.
struct ExtensionScratch {
  std::vector<std::uint32_t> item_slot;  // item - 1 -> entry of `cands` + 1; 0: not a candidate
  std::vector<std::uint32_t> seq_slot;   // the same for the counted sequence extensions only
  std::vector<common::tree_join::ItemArcs<Index>::Credit<std::uint32_t>> below;  // one walk's
  std::vector<ItemCandidates> cands;
  std::uint64_t walk = 0;  // serial number of the projection point being walked
  // One bit per arc, set while the current later-itemset walk has counted the arc as an
  // itemset extension, so a path is counted once without searching the candidate's arcs.
  std::vector<bool> counted_arc;
  std::vector<ItemCandidates*> walked;  // candidates whose marks the current walk set
  common::tree_walk::PathStates<Index> path_states;
  common::tree_chains::ChainScratch<Index, Count> chains;
  std::vector<std::int32_t> ilistp, slistp;
};

// The loaded database: no search writes it, so several can run over it at once.
struct Database {
  Count N = 0;             // sequences theta is computed from, empty ones included
  std::uint32_t L = 0;     // largest item number in use
  Count theta = 0;         // absolute support threshold
  bool itmset_exists = false;          // some itemset holds more than one item
  common::mdd::ArcVector<Links> Tree;  // the MDD; entry 0 is the root
  common::preorder::Depths depths;     // of Tree's arcs, once mining lays it out in preorder
  common::tree_chains::ChainSets chains;  // of the laid-out Tree, where they pay
  common::FollowMap follow;               // which frequent items follow which, where it applies
  common::tree_join::ItemArcs<Index> item_arcs;  // each frequent item's arcs, where they apply
  std::vector<std::int32_t> root_list; // the candidate list every root pattern shares
  std::size_t item_slots = 0;          // entries of a table by item number: one per item number
};

// One depth-first search over a database: its stack, its working tables and what it found.
struct Search {
  const Database* db = nullptr;
  std::uint32_t time_limit = 36000;  // processor seconds of mining
  std::clock_t start_time = 0;       // taken just before mining
  std::vector<Pattern> DFS;            // search stack; after loading the roots by item number
  common::Collected collected;
  common::PatternReport report;
  Pattern _patt;                       // the pattern being extended
  ExtensionScratch scratch;
};

// The engine of the module's function, with the tables of loading.
struct Engine : common::tree_search::EngineOf<Database, Search> {
  common::SequenceList items;          // list input as given; empty for file input
  std::vector<std::int32_t> item_dic;  // input item - 1 -> dense number, -1 when infrequent
  std::vector<std::uint32_t> root_of;  // item - 1 -> 1 + place of its root on DFS; 0: none yet
  std::vector<Index> ancest_map;       // item - 1 -> its last arc on the path being inserted
  common::mdd::ChildIndex<Index> wide_children;  // while loading: children of wide arcs
};

// Bytes the tables indexed by item number take per item: root_of, the ancest_map entry while
// loading and the item_slot while mining. Root patterns exist only for items that occur.
constexpr std::uint64_t kBytesPerItem = sizeof(std::uint32_t) + sizeof(Index) + sizeof(std::uint32_t);
// The counting pass: the lines holding each item, a bit for the current line, then item_dic.
constexpr std::uint64_t kBytesPerCountedItem = sizeof(Count) + 1 + sizeof(std::int32_t);

// Empties the database and everything sized by it or by its items, giving the memory back: at
// the end of every call, and before every load.
void ReleaseDatabase(Engine& e);

inline double give_time(std::clock_t ticks) { return common::GiveTime<double>(ticks); }
inline common::Collected& GetCollected(Search& s) { return s.collected; }
using common::glue::ClearCollected;
using common::glue::Out_patt;

using common::mdd::Magnitude;

}  // namespace largebm
