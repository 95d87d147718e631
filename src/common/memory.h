// A guard for tables sized by the largest item number: an item number such as 2,000,000,000
// must end the call with MemoryError at once, not after the tables have eaten the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace common {

// Raised as MemoryError with a message naming the item and the memory it would need.
class MemoryLimitError : public std::bad_alloc {
 public:
  explicit MemoryLimitError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Memory the system can still hand out (free plus reclaimable), in bytes; re-read at most once
// a second.
std::uint64_t AvailableMemory();

// Throws MemoryLimitError when per-item tables of `bytes_per_item` bytes for items 1..`item`
// would need more than the memory available.
inline void CheckItemTables(std::uint64_t item, std::uint64_t bytes_per_item) {
  if (item * bytes_per_item > (std::uint64_t{1} << 30) && item * bytes_per_item > AvailableMemory()) {
    throw MemoryLimitError("item number " + std::to_string(item) + " needs per-item tables of " +
                           std::to_string(item * bytes_per_item >> 20) + " MiB, more than the " +
                           std::to_string(AvailableMemory() >> 20) + " MiB available");
  }
}

}  // namespace common
