// Hybrid tree construction. Every arc counts the sequences through it and knows the nearest arc
// above it with the same item (`anct`), which the miner uses to count each sequence once per
// candidate. The first occurrence of an item in a sequence also feeds that item's root pattern.
#include "largehm/build_mdd.h"

#include <algorithm>
#include <cstdlib>

#include "common/memory.h"

namespace largehm {

namespace {

// Records an item's first place in a tail on its root tail list; the place after the last item
// is not recorded, since nothing could extend an occurrence there.
void RecordTailRoot(Engine& e, std::uint32_t k, std::size_t i, std::size_t length,
                    std::int64_t sign, std::uint64_t record) {
  if (i + 1 < length) {
    VPattern& tails = RootTails(e, k);
    tails.str_pnt.push_back(sign * static_cast<std::int64_t>(i + 1));
    tails.seq_ID.push_back(record);
  }
  ++RootPattern(e, k).freq;
}

}  // namespace

std::uint64_t Add_root_arc(Engine& e, std::int32_t item, std::uint32_t k, std::int32_t itmset) {
  if (e.root_child.size() < k) {
    common::CheckItemTables(k, kItemTableBytes);
    e.root_child.resize(k, 0);
  }
  std::uint64_t& arc = e.root_child[k - 1];
  if (arc == 0) {
    // Appended last, as the sibling walk would, so the tree is the same either way.
    arc = e.Tree.size();
    e.Tree.emplace_back(item, itmset, 0);
    if (e.last_root_child == 0) {
      e.Tree[0].chld = arc;
    } else {
      e.Tree[e.last_root_child].sibl = arc;
    }
    e.last_root_child = arc;
    RootPattern(e, k).str_pnt.push_back(arc);
  }
  ++RootPattern(e, k).freq;
  ++e.Tree[arc].freq;
  e.ancest_map.Set(k, arc);
  return arc;
}

void Build_MDD(Engine& e, common::SequenceView items, std::vector<std::int32_t>& items_lim) {
  e.ancest_map.Clear();
  std::uint64_t last_arc = 0;
  std::int32_t itmset = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A positive first value still opens the first itemset, so every arc but the root has an
    // itemset number of at least 1 and the same sequence always takes the same path.
    std::int32_t item = i == 0 && items[i] > 0 ? -items[i] : items[i];
    last_arc = Add_arc(e, item, last_arc, itmset);
  }
  if (items_lim.empty()) return;
  if (items.empty() && items_lim[0] > 0) items_lim[0] = -items_lim[0];
  Add_vec(e, items_lim, last_arc);
}

std::uint64_t Add_arc(Engine& e, std::int32_t item, std::uint64_t last_arc, std::int32_t& itmset) {
  const std::uint32_t k = Magnitude(item);
  const std::uint64_t anct = e.ancest_map.Of(k);
  if (item < 0) ++itmset;
  if (last_arc == 0 && item < 0) return Add_root_arc(e, item, k, itmset);

  const std::uint64_t arc = common::mdd::FindOrAppendChild<Links>(
      e.Tree, e.wide_children, last_arc, item, itmset, anct, [&e, anct, k](std::uint64_t fresh) {
        // anct depends only on the root path, so an arc is a first occurrence for every sequence
        // through it or for none: it is registered once, here.
        if (anct == 0) RootPattern(e, k).str_pnt.push_back(fresh);
      });
  if (anct == 0) ++RootPattern(e, k).freq;
  ++e.Tree[arc].freq;
  e.ancest_map.Set(k, arc);
  return arc;
}

void Add_vec(Engine& e, std::vector<std::int32_t>& items_lim, std::uint64_t last_arc) {
  items_lim.shrink_to_fit();
  const bool first_tail = !Mark::HasTail(e.Tree[last_arc]);
  AncestorTable ancest;
  if (first_tail) {
    // Taken before the tail's own items join the map below.
    ancest.reserve(e.ancest_map.items().size());
    for (std::uint32_t k : e.ancest_map.items()) {
      ancest.push_back({static_cast<std::int32_t>(k), e.ancest_map.Of(k)});
    }
    std::sort(ancest.begin(), ancest.end(),
              [](const AncestorEntry& x, const AncestorEntry& y) { return x.item < y.item; });
  }
  const std::int64_t sign = first_tail ? -1 : 1;
  const std::uint64_t record = first_tail ? e.CTree.size() : e.VTree.size();
  // Only an item absent from the tree part and first in this tail counts here; the map of the
  // path doubles as the set of items already counted for this sequence.
  const std::size_t length = items_lim.size();
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint32_t k = Magnitude(items_lim[i]);
    if (e.ancest_map.FirstInTail(k)) {
      RecordTailRoot(e, k, i, length, sign, record);
    }
  }
  if (first_tail) {
    e.CTree.emplace_back(std::move(ancest), std::move(items_lim));
    e.Tree[last_arc].chld = Mark::kTail | record;
  } else {
    CArc& first = e.CTree[Mark::Tail(e.Tree[last_arc])];
    e.VTree.emplace_back(std::move(items_lim), first.vhead);
    first.vhead = e.VTree.size();
  }
}

}  // namespace largehm
