// Reading one line through the preprocessing renumbering: infrequent items are dropped and the
// others get their new numbers, without losing where itemsets start.
#pragma once

#include <cstdint>
#include <vector>

namespace common {

// Maps the values of one line through `item_dic` (item - 1 -> new item, or -1 when dropped).
// A dropped value that opens an itemset hands that mark to the next kept value. Items beyond the
// table (the file grew between the passes) count as dropped. Make one per line.
class LineRenumbering {
 public:
  explicit LineRenumbering(const std::vector<std::int32_t>& item_dic) : item_dic_(item_dic) {}

  // The renumbered value, or 0 when the item is dropped.
  std::int32_t Map(std::int32_t v) {
    const std::uint64_t a = v < 0 ? -static_cast<std::int64_t>(v) : v;
    const std::int32_t mapped = a <= item_dic_.size() ? item_dic_[a - 1] : -1;
    if (mapped == -1) {
      if (!opens_itemset_) opens_itemset_ = v < 0;
      return 0;
    }
    std::int32_t ditem = v > 0 ? mapped : -mapped;
    if (opens_itemset_ && ditem > 0) ditem = -ditem;
    opens_itemset_ = false;
    return ditem;
  }

 private:
  const std::vector<std::int32_t>& item_dic_;
  bool opens_itemset_ = false;  // a dropped value opened an itemset that no kept value has yet
};

}  // namespace common
