// VozevIVIvira: the 64-bit hybrid-tree miner. Sequences are merged into a prefix tree of arcs
// (64-bit links and counts); what follows a split point stays whole as a tail hanging off the
// arc where the tree part ended. This header holds the records, the engine state and the driver.
#pragma once

#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tree/hybrid_tree.h"
#include "tree/tree_engine.h"

namespace largehm {

using common::hybrid::Magnitude;

// The tree at 64 bits. Tree[0] is the root (item 0, itemset 0); 0 in a link means "none".
using Links = common::hybrid::Links<common::Wide>;
using Index = Links::Index;
// An arc holding tails has the top bit of chld set, the low bits indexing CTree: the root
// carries the tails of a split point 0, and its itemset number 0 cannot be negated.
using Mark = common::hybrid::ChildTopBit;
using Arc = common::hybrid::Arc<common::Wide>;

// Last arc of an item on the root path of a tail-bearing arc. The table holds only the items of
// that path, sorted, so it costs the path's length rather than one slot per item number, and an
// item first seen after the table was made simply has no entry: it reads as 0, the root.
struct AncestorEntry {
  std::int32_t item;
  std::uint64_t arc;
};
using AncestorTable = std::vector<AncestorEntry>;

// The arc carrying `item` last on the path of `ancest`, 0 when the path does not hold it.
std::uint64_t LastArcOf(const AncestorTable& ancest, std::int32_t item);

// The last arc of every item on the path being inserted, by item number (the loaders cover every
// item before inserting it), and the items set, so that the next sequence starts clean at the
// cost of this one's length. A hash map would allocate a node for every value inserted.
class PathAncestors {
 public:
  void Cover(std::uint32_t k) {
    if (arc_.size() < k) arc_.resize(k, kNone);
  }
  // The last arc of item k on the path, 0 (the root) when there is none.
  std::uint64_t Of(std::uint32_t k) const { return arc_[k - 1] == kTailOnly ? 0 : arc_[k - 1]; }
  void Set(std::uint32_t k, std::uint64_t arc) {
    if (arc_[k - 1] == kNone) items_.push_back(k);
    arc_[k - 1] = arc;
  }
  // Notes item k in the tail; true when the sequence has not met it before.
  bool FirstInTail(std::uint32_t k) {
    if (arc_[k - 1] != kNone) return false;
    arc_[k - 1] = kTailOnly;
    items_.push_back(k);
    return true;
  }
  // The items met so far, in order of first meeting.
  const std::vector<std::uint32_t>& items() const { return items_; }
  void Clear() {
    for (std::uint32_t k : items_) arc_[k - 1] = kNone;
    items_.clear();
  }
  void Release() {
    std::vector<std::uint64_t>().swap(arc_);
    std::vector<std::uint32_t>().swap(items_);
  }

 private:
  // No item's last arc is the root, so 0 can mean "none"; no Tree index reaches 2^64 - 1.
  static constexpr std::uint64_t kNone = 0;
  static constexpr std::uint64_t kTailOnly = ~std::uint64_t{0};
  std::vector<std::uint64_t> arc_;
  std::vector<std::uint32_t> items_;
};

// The first tail stored at an arc, with the ancestor table of that arc.
struct CArc {
  AncestorTable ancest;
  std::uint64_t vhead = 0;  // 1 + VTree index of the newest later tail of the arc; 0 = none
  std::vector<std::int32_t> seq;

  CArc(AncestorTable _anc, std::vector<std::int32_t> items)
      : ancest(std::move(_anc)), seq(std::move(items)) {}
};

// A later tail stored at the same arc, chained newest first from CArc::vhead.
struct VArc {
  std::vector<std::int32_t> seq;
  std::uint64_t sibl = 0;  // 1 + VTree index of the next older later tail; 0 = end of chain

  VArc(std::vector<std::int32_t> items, std::uint64_t _sibl) : seq(std::move(items)), sibl(_sibl) {}
};

// Candidate extensions of a pattern: -k opens a new itemset with item k, +k extends the last.
// Siblings made by one extension share one list.
using CandidateList = std::shared_ptr<const std::vector<std::int32_t>>;

struct Pattern {
  std::vector<std::int32_t> seq;       // signed encoding
  std::uint64_t freq = 0;              // support; 64 bits, like the arc counts it adds up
  CandidateList list;
  std::vector<std::uint64_t> str_pnt;  // projection points: arcs where an occurrence ends

  Pattern() = default;
  explicit Pattern(std::int32_t start_code) {
    if (start_code != 0) seq.push_back(start_code);
  }
};

// Occurrences of a pattern that end inside tails. A position -i names the place just after the
// i-th item of CTree[seq_ID].seq, +i the same place in VTree[seq_ID].seq.
struct VPattern {
  std::vector<std::int64_t> str_pnt;
  std::vector<std::uint64_t> seq_ID;
  std::int64_t ass_patt = -1;  // index in DFS of the pattern they belong to; -1 = none

  VPattern() = default;
  explicit VPattern(std::int64_t assoc) : ass_patt(assoc) {}
};

// One candidate extension of the pattern being extended: what the walk and the tail scans
// gather for it.
struct Candidate {
  bool active = false;
  std::uint64_t freq = 0;
  std::vector<std::uint64_t> str_pnt;
  VPattern tails;
  // str_pnt length when the walk of the current projection point reached its later itemsets,
  // fixed lazily at the candidate's first use there (walk = that point's stamp).
  std::uint64_t last_strpnt = 0;
  std::uint64_t walk = 0;
  std::uint32_t found = 0;  // stamp of the tail scan that last settled this candidate
};

// Scratch of the miner, kept across extensions so that an extension costs what it visits.
struct MinerScratch {
  // Item number - 1 -> 1 + the item's candidate pair in `cands` (0 = not a candidate); cleared
  // through `cand_items` after each extension, so it is allocated once per call.
  std::vector<std::uint32_t> slot_of;
  std::vector<std::uint32_t> seq_slot;  // the same for the counted new-itemset candidates only
  std::vector<common::tree_join::ItemArcs<Index>::Credit<std::uint32_t>> below;  // one walk's
  std::vector<std::int32_t> cand_items;  // item of each candidate pair
  std::vector<Candidate> cands;          // pair j: 2j = new itemset with item, 2j+1 = same itemset
  std::uint32_t scan = 0;                // stamp of the current tail scan
  std::uint64_t walk = 0;                // stamp of the current projection point's walk
  std::uint32_t active = 0;              // active candidates of the current extension
  std::int32_t last_neg = 0;             // index in _patt.seq where its last itemset starts
  std::int32_t itmset_size = 0;          // items in that itemset
  common::tree_walk::PathStates<Index> path_states;
  common::tree_chains::ChainScratch<Index, std::uint64_t> chains;
};

// The loaded database: no search writes it, so several can run over it at once.
struct Database {
  std::uint64_t N = 0;      // sequences
  std::uint32_t L = 0;      // largest item number
  std::uint32_t M = 0;      // longest sequence, in items
  std::uint64_t E = 0;      // items over all sequences
  std::uint64_t theta = 0;  // absolute support threshold
  // Items of a line kept as arcs; the rest become its tail. The driver loads files with the
  // largest value, so tails appear only where a loader is given a smaller split point.
  std::uint32_t mlim = std::numeric_limits<std::uint32_t>::max();
  bool itmset_exists = false;  // some value continues an itemset
  common::mdd::ArcVector<Links> Tree;
  common::preorder::Depths depths;  // of Tree's arcs, once mining lays it out in preorder
  common::tree_chains::ChainSets chains;  // of the laid-out Tree, where they pay
  common::FollowMap follow;               // which frequent items follow which, where it applies
  common::tree_join::ItemArcs<Index> item_arcs;  // each frequent item's arcs, where they apply
  std::vector<CArc> CTree;
  std::vector<VArc> VTree;
};

// One depth-first search over a database: its stacks, its working tables and what it found.
struct Search {
  const Database* db = nullptr;
  std::uint32_t time_limit = 36000;
  std::clock_t start_time = 0;
  // While loading, DFS holds one root pattern per item seen, in order of first appearance, and
  // VDFS its root tail list at the same index; root_of maps item number - 1 to 1 + that index.
  // The miner turns them into stacks ordered by item number.
  std::vector<Pattern> DFS;
  std::vector<VPattern> VDFS;
  Pattern _patt;    // the pattern being extended
  VPattern _vpatt;  // its tail occurrences
  MinerScratch scratch;
  common::Collected collected;
  common::PatternReport report;
};

// The engine of the module's function, with the tables of loading.
struct Engine : common::tree_search::EngineOf<Database, Search> {
  common::SequenceList items;  // the sequences of the last list input
  std::vector<std::uint32_t> root_of;
  // Insertion: item number -> last arc of that item on the path inserted so far.
  PathAncestors ancest_map;
  // Loading: item number - 1 -> the root's child arc for that item (0 = none) and the root's
  // last child. The root has a child for almost every item, so walking its sibling list would
  // cost up to L steps per line; first values are always negative here, so one slot per number.
  std::vector<std::uint64_t> root_child;
  std::uint64_t last_root_child = 0;
  // Loading: the children of arcs with many children, by (parent, item), so that inserting below
  // such an arc costs one look-up instead of a walk over its scattered siblings.
  common::mdd::ChildIndex<Index> wide_children;
};

// Empties the database and everything sized by it or by its items, giving the memory back: at
// the end of every call, and before every load.
void ReleaseDatabase(Engine& e);

inline float give_time(std::clock_t kk) { return common::GiveTime<float>(kk); }
inline common::Collected& GetCollected(Search& s) { return s.collected; }
using common::glue::ClearCollected;
using common::glue::Out_patt;

// Bytes per item number of the tables indexed by item: root_of (4), root_child (8) and the path's
// ancestors (8) while loading, slot_of (4) while mining.
inline constexpr std::uint64_t kItemTableBytes = 20;

// The root pattern of item number k (1-based), created empty on its first use. Throws
// common::MemoryLimitError when the per-item tables for k would not fit.
Pattern& RootPattern(Engine& e, std::uint32_t k);
// The root tail list of item number k, created with its root pattern.
VPattern& RootTails(Engine& e, std::uint32_t k);

}  // namespace largehm
