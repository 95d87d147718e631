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

// Memory a call can still take, in bytes: the smaller of what the system can hand out (free plus
// reclaimable) and, under an address-space limit (RLIMIT_AS, as containers and job schedulers
// set), the address space left below it. Re-read at most once every 10 ms.
std::uint64_t AvailableMemory();

// Hands the heap's free pages back to the system. Freeing many small blocks (a call's tails and
// ancestor tables) leaves them with the allocator otherwise, counted in the process's memory.
void ReturnFreeMemory();

// Tables indexed by item number may take at most this share of the memory available when they
// grow; the rest is left for the data and the search.
constexpr std::uint64_t kItemTableShareDivisor = 4;

// Throws MemoryLimitError when per-item tables of `bytes_per_item` bytes for items 1..`item`
// would need more than a quarter of the available memory. Cheap: the available memory is read
// at most once every 10 ms, and only for tables past 64 MiB.
inline void CheckItemTables(std::uint64_t item, std::uint64_t bytes_per_item) {
  const std::uint64_t need = item * bytes_per_item;
  if (need <= (std::uint64_t{64} << 20)) return;
  const std::uint64_t allowed = AvailableMemory() / kItemTableShareDivisor;
  if (need > allowed) {
    throw MemoryLimitError("item number " + std::to_string(item) + " needs per-item tables of " +
                           std::to_string(need >> 20) + " MiB, more than the " +
                           std::to_string(allowed >> 20) +
                           " MiB (a quarter of the available memory) allowed for them");
  }
}

// Text held whole in memory (one line of a file, or the whole of a file that cannot be read
// twice) may take at most this share of the available memory: what is built from it needs more.
constexpr std::uint64_t kTextShareDivisor = 4;

inline std::uint64_t TextLimit() { return AvailableMemory() / kTextShareDivisor; }

}  // namespace common
