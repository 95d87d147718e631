// ZIZodiz: frequent sequential patterns over a hybrid tree. The first items of every sequence are
// merged into a prefix tree of arcs; the rest of the sequence (its tail) hangs as a plain vector
// from the arc where the tree part ends. This header holds the engine state, its records and the
// run driver.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/huge_pages.h"
#include "projection/projection_index.h"
#include "tree/hybrid_tree.h"
#include "tree/tree_engine.h"

namespace zizodiz {

using common::hybrid::Magnitude;

// The tree at 32 bits: 0 links to nothing, as the root is never a child, sibling or ancestor.
using Links = common::hybrid::Links<common::Narrow>;
using Index = Links::Index;
// An arc holding tails has its itemset number negated, and chld is then the CTree index of its
// first tail record.
using Mark = common::hybrid::NegatedItemset;
using Arc = common::hybrid::Arc<common::Narrow>;
static_assert(sizeof(Arc) == 24, "arcs stay compact");

// An item of a tree part with the last arc at which it occurs on the path.
struct AncestorSlot {
  std::uint32_t item;
  std::uint32_t arc;
};

// Where a tail's items lie in Engine::tail_items. Tails are appended to one pool instead of
// each owning a vector, so the tail scans, which visit tails in the order they were stored, read
// memory in order rather than chasing one allocation per tail.
struct TailRange {
  std::uint64_t first = 0;
  std::uint32_t length = 0;
};

// The first tail stored at an arc. The ancestor table lists only the items of the tree part (a
// path holds at most a few dozen arcs), so it costs the path, not the number of items.
struct CArc {
  TailRange seq;
  std::vector<AncestorSlot> ancest;
  std::uint32_t chain = 0;  // newest further tail at the same arc: its VTree index + 1, 0 = none

  CArc() = default;
  CArc(std::vector<AncestorSlot>&& _anc, TailRange items) : seq(items), ancest(std::move(_anc)) {}
};

// Every further tail stored at the same arc, chained from the CArc, newest first.
struct VArc {
  std::uint32_t sibl = 0;  // next older tail: its VTree index + 1, 0 = end of the chain
  TailRange seq;

  VArc() = default;
  VArc(TailRange items, std::uint32_t _sib) : sibl(_sib), seq(items) {}
};

// Candidate extensions: -x extends by item x in a new itemset, +x adds x to the last itemset.
// The frequent children of one pattern share one list, so it is held once.
using CandidateList = std::shared_ptr<const std::vector<std::int32_t>>;

// A pattern with its occurrences in the arc tree.
struct Pattern {
  std::vector<std::int32_t> seq;       // signed encoding
  std::vector<std::uint32_t> str_pnt;  // projection points: arcs where the last item matched
  CandidateList list;
  std::uint64_t freq = 0;  // support

  Pattern() = default;
  explicit Pattern(std::int32_t item) : seq{item} {}
};

// The occurrences of one pattern inside stored tails.
struct VPattern {
  std::uint64_t ass_patt = 0;          // index on DFS of the pattern they belong to
  std::vector<std::int32_t> str_pnt;   // -p: tail of CTree[seq_ID], +p: of VTree[seq_ID]; p = index after the match
  std::vector<std::uint32_t> seq_ID;   // tail records, parallel to str_pnt

  VPattern() = default;
  explicit VPattern(std::uint64_t _ass) : ass_patt(_ass) {}
};

// Per-item tables used while inserting sequences, kept across lines and reset by what each
// line touched, so a line costs its own length.
struct LoadScratch {
  std::vector<std::uint32_t> root_slot;   // item - 1 -> its root pattern's slot + 1, 0 = not seen
  std::vector<std::uint32_t> ancest_map;  // item - 1 -> last arc of the item on the current path
  std::vector<bool> counted;              // item - 1 -> already counted in the current tail
  common::mdd::ChildIndex<Index> wide_children;  // children of arcs with many, by item
};

// State of one extension step. Candidate collectors are indexed by the position of the
// candidate in the pattern's list; per-item tables map items to those positions.
struct SearchScratch {
  Pattern _patt;    // the pattern being extended
  VPattern _vpatt;  // its tail occurrences
  std::vector<std::uint32_t> slist;  // item - 1 -> list position + 1 of the s-extension, 0 = none
  std::vector<std::uint32_t> ilist;  // item - 1 -> list position + 1 of the i-extension, 0 = none
  bool ilist_nempty = false;
  std::size_t candidates = 0;  // of the pattern being extended: those with a slot
  int itmset_size = 0;  // items in the pattern's last itemset
  int last_neg = 0;     // index in seq of the first item of the last itemset
  std::vector<Pattern> pot_patt;    // per candidate: support and tree occurrences
  std::vector<VPattern> pot_vpatt;  // per candidate: tail occurrences
  std::vector<std::uint32_t> found;  // per candidate: the tail scan that settled it
  std::uint32_t found_stamp = 0;
  std::vector<std::uint32_t> path_anc;  // item - 1 -> last arc on the path of the tails being scanned
  std::vector<bool> iext_arc;  // arcs counted as an itemset extension in this step
  common::tree_walk::PathStates<Index> path_states;
  common::tree_chains::ChainScratch<Index, std::uint64_t> chains;
  std::vector<std::uint64_t> tail_points;  // where the tail occurrences' sets lie, when counted by sets
  std::vector<std::uint64_t> planes;       // their bit-sliced counters
};

// The loaded database: no search writes it, so several can run over it at once.
struct Database {
  std::uint64_t N = 0;      // sequences
  std::uint64_t L = 0;      // item numbers in use
  std::uint32_t M = 0;      // longest stored sequence
  std::uint64_t E = 0;      // stored items
  std::uint64_t theta = 0;  // absolute support threshold
  std::uint32_t mlim = 0;   // position of the last kept item of a line that still becomes an arc
  bool itmset_exists = false;  // some itemset holds more than one item
  common::mdd::ArcVector<Links> Tree;
  common::preorder::Depths depths;  // of Tree's arcs, once mining lays it out in preorder
  common::tree_chains::ChainSets chains;  // of the laid-out Tree, where they pay
  common::FollowMap follow;               // which frequent items follow which, where it applies
  common::tree_join::ItemArcs<Index> item_arcs;  // each frequent item's arcs, where they apply
  std::vector<CArc> CTree;
  std::vector<VArc> VTree;
  // The items of every tail, in the order they were stored; reserved for the whole input up front.
  std::vector<std::int32_t, common::LargeBlockAllocator<std::int32_t>> tail_items;
  // The items from each place of tail_items to its tail's end, where they pay.
  common::projection::SuffixSets tail_sets;
};

// One depth-first search over a database: its stacks, its working tables and what it found.
struct Search {
  const Database* db = nullptr;
  std::uint32_t time_limit = 36000;
  std::clock_t start_time = 0;
  std::vector<Pattern> DFS;    // search stack; after loading the frequent roots by item number
  std::vector<VPattern> VDFS;  // tail occurrences, parallel to DFS by ass_patt
  common::Collected collectedPatterns;
  common::PatternReport report;
  SearchScratch search;
};

// The engine of the module's function, with the tables of loading.
struct Engine : common::tree_search::EngineOf<Database, Search> {
  std::vector<std::int32_t> item_dic;  // preprocessing: input item - 1 -> new item, -1 dropped
  LoadScratch load;
};

// The items of a stored tail.
inline common::SequenceView TailItems(const Database& db, TailRange r) {
  return {db.tail_items.data() + r.first, r.length};
}

// Empties the database and everything sized by it or by its items, giving the memory back: at
// the end of every call, and before every load.
void ReleaseDatabase(Engine& e);

inline float give_time(std::clock_t kk) { return common::GiveTime<float>(kk); }
inline common::Collected& GetCollected(Search& s) { return s.collectedPatterns; }
using common::glue::ClearCollected;
using common::glue::Out_patt;

}  // namespace zizodiz
