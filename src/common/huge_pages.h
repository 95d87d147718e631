// Storage for the large arrays of a call (the database values, the trees, the collected
// patterns). Each first touch of a 4 KiB page is a page fault, and on the machines we run on a
// fault costs some 10-20 microseconds: a 300 MB tree faulted page by page spends seconds in the
// kernel. Blocks of 4 MiB and more are therefore mapped on 2 MiB boundaries and asked for huge
// pages, which fault once per 2 MiB.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "common/memory.h"

namespace common {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` rounded up to whole huge pages.
inline std::size_t HugePageRound(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

// Maps `bytes` (a multiple of kHugePageBytes) at a huge-page boundary and asks for huge pages.
// Reserved space that is never written costs no memory.
inline void* MapHugePages(std::size_t bytes) {
  void* raw = ::mmap(nullptr, bytes + kHugePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  // Give back the unaligned head and the unused tail of the over-sized mapping.
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = kHugePageBytes - (aligned - start);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// A standard allocator that maps blocks of 4 MiB and more with MapHugePages and takes smaller
// ones from the heap, where a small call's arrays belong.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  static constexpr std::size_t kMappedBytes = std::size_t{4} << 20;
  LargeBlockAllocator() = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(MapHugePages(HugePageRound(bytes)));
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) {
      std::allocator<T>().deallocate(p, n);
    } else {
      ::munmap(p, HugePageRound(bytes));
    }
  }
  template <class U>
  bool operator==(const LargeBlockAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const LargeBlockAllocator<U>&) const { return false; }
};

// A reservation takes at most this share of the available memory. Untouched room costs no
// memory, but under an address-space limit it counts in full, and a bound far above the need
// would leave nothing for what the loading allocates next.
constexpr std::uint64_t kReserveShareDivisor = 2;

// Reserves room for `n` elements, a bound on what a loading will append, before it starts: the
// array then never moves, so every page is written once, and an old and a new copy never coexist
// as they do at each doubling. Room that is never reached is never touched (see MapHugePages).
// Beyond half the available memory, or without the address space for it, the array grows by
// doubling as before. Called once per loading; kept out of line, since inlined into a loader's
// counting loop its exception handling slowed that loop by some 5 %.
template <class T, class Allocator>
__attribute__((noinline)) void ReserveUpTo(std::vector<T, Allocator>& array, std::uint64_t n) {
  const std::uint64_t share = AvailableMemory() / kReserveShareDivisor / sizeof(T);
  n = std::min<std::uint64_t>({n, array.max_size(), share});
  try {
    array.reserve(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace common
