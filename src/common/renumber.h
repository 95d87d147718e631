// Reading one line through the preprocessing renumbering: infrequent items are dropped and the
// others get their new numbers, without losing where itemsets start.
#pragma once

#include <cstdint>
#include <vector>

namespace common {

// Dropping values from one sequence without losing where itemsets start: a dropped value that
// opens an itemset hands that mark to the next kept value. Make one per sequence.
class ItemsetStarts {
 public:
  void Drop(std::int32_t v) { opens_itemset_ = opens_itemset_ || v < 0; }
  // The kept value, made to open an itemset when a dropped one left it that mark.
  std::int32_t Keep(std::int32_t v) {
    if (opens_itemset_ && v > 0) v = -v;
    opens_itemset_ = false;
    return v;
  }

 private:
  bool opens_itemset_ = false;  // a dropped value opened an itemset that no kept value has yet
};

// Maps the values of one line through `item_dic` (item - 1 -> new item, or -1 when dropped).
// Dropped values hand their itemset starts on (ItemsetStarts). Items beyond the
// table (the file grew between the passes) count as dropped. Make one per line.
class LineRenumbering {
 public:
  explicit LineRenumbering(const std::vector<std::int32_t>& item_dic) : item_dic_(item_dic) {}

  // The renumbered value, or 0 when the item is dropped.
  std::int32_t Map(std::int32_t v) {
    const std::uint64_t a = v < 0 ? -static_cast<std::int64_t>(v) : v;
    const std::int32_t mapped = a <= item_dic_.size() ? item_dic_[a - 1] : -1;
    if (mapped == -1) {
      starts_.Drop(v);
      return 0;
    }
    return starts_.Keep(v > 0 ? mapped : -mapped);
  }

 private:
  const std::vector<std::int32_t>& item_dic_;
  ItemsetStarts starts_;
};

}  // namespace common
