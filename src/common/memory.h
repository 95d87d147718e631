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

// Memory a call can still take, in bytes: the smallest of what the system can hand out (free plus
// reclaimable), what the process's control group and its ancestors still allow (containers and
// job schedulers cap memory there, and the kernel kills a process that goes past the cap), and,
// under an address-space limit (RLIMIT_AS), the address space left below it. Re-read at most
// once every 10 ms.
std::uint64_t AvailableMemory();

// What the control groups named by `proc_self_cgroup` (the text of /proc/self/cgroup) still
// allow, read from the hierarchy mounted at `cgroup_root`: the tightest limit of the group and
// its ancestors minus what each uses, page cache the kernel can drop not counted as used.
// Handles both the unified hierarchy and the separate memory controller; UINT64_MAX when no
// group sets a limit or nothing can be read.
std::uint64_t ControlGroupMemoryLeft(const std::string& cgroup_root,
                                     const std::string& proc_self_cgroup);

// The resident memory of this process in bytes (the pages it holds in RAM), read from
// /proc/self/statm in a few microseconds; 0 where it cannot be read.
std::uint64_t ResidentMemory();

// The memory one call may take: what it adds to the process's resident memory (its tables, the
// search threads' lists, the result), against what the process held when the call began. What
// the interpreter and earlier results hold is not the call's.
class CallBudget {
 public:
  explicit CallBudget(std::uint64_t limit) : limit_(limit), start_(ResidentMemory()) {}
  std::uint64_t limit() const { return limit_; }
  // What the call held at the last Exceeded().
  std::uint64_t held() const { return held_; }
  // Whether the call now holds more than its budget.
  bool Exceeded() {
    const std::uint64_t now = ResidentMemory();
    held_ = now > start_ ? now - start_ : 0;
    return held_ > limit_;
  }

 private:
  std::uint64_t limit_, start_;
  std::uint64_t held_ = 0;
};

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
