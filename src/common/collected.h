// The patterns reported by one call, in report order, held flat (values and end offsets) so a
// run with millions of patterns costs little more than their values.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "common/huge_pages.h"
#include "common/sequences.h"

namespace common {

// A growing array of plain values in its own mapping. Growth remaps the pages instead of copying
// them into a fresh block: a run that reports millions of patterns neither copies its list at
// every doubling nor touches twice its final size in new pages (each first touch of a page is a
// page fault, and faults are dear; see huge_pages.h).
template <class T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved by remapping pages");

 public:
  MappedArray() = default;
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  ~MappedArray() { Release(); }

  std::size_t size() const { return size_; }
  const T* data() const { return data_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  // Empties the array and gives its pages back: an engine outlives its calls, and one large
  // result should not keep its memory for all the calls after it.
  void clear() { Release(); }
  void reserve(std::size_t n) {
    if (n > capacity_) Grow(n);
  }
  void append(const T* values, std::size_t n) {
    if (size_ + n > capacity_) Grow(size_ + n);
    if (n != 0) std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  void push_back(const T& value) { append(&value, 1); }
  // Gives back the whole pages holding only entries before `n`, for a reader that has copied them
  // out: they read as zero afterwards.
  void DiscardBefore(std::size_t n) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t bytes = std::min(n, size_) * sizeof(T) / page * page;
    if (bytes > 0) ::madvise(data_, bytes, MADV_DONTNEED);
  }

 private:
  // The first mapping is a page-aligned 64 KiB; pages are only backed once written.
  static constexpr std::size_t kFirstBytes = std::size_t{64} << 10;
  static constexpr std::size_t kHugeFromBytes = std::size_t{8} << 20;

  void Grow(std::size_t needed) {
    const std::size_t capacity =
        std::max({needed, 2 * capacity_, kFirstBytes / sizeof(T)});
    std::size_t bytes = capacity * sizeof(T);
    const std::size_t old_bytes = capacity_ * sizeof(T);
    void* p;
    if (bytes < kHugeFromBytes) {
      p = data_ == nullptr
              ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
              : ::mremap(data_, old_bytes, bytes, MREMAP_MAYMOVE);
      if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
      // A large list moves its pages onto a huge-page-aligned range: it then faults once per
      // 2 MiB. (A small one keeps small pages and little memory.)
      bytes = HugePageRound(bytes);
      p = MapHugePages(bytes);
      if (data_ != nullptr &&
          ::mremap(data_, old_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, p) == MAP_FAILED) {
        ::munmap(p, bytes);
        throw std::bad_alloc();
      }
      ::madvise(p, bytes, MADV_HUGEPAGE);  // the moved pages keep their old range's advice
    }
    data_ = static_cast<T*>(p);
    capacity_ = bytes / sizeof(T);
  }

  void Release() {
    if (data_ != nullptr) ::munmap(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Collected {
 public:
  void Clear() {
    values_.clear();
    ends_.clear();
  }
  void Reserve(std::size_t patterns) { ends_.reserve(patterns); }
  void Add(const std::int32_t* seq, std::size_t n) {
    values_.append(seq, n);
    ends_.push_back(values_.size());
  }
  void Add(const std::vector<std::int32_t>& seq) { Add(seq.data(), seq.size()); }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.size() == 0; }
  SequenceView operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {values_.data() + begin, ends_[i] - begin};
  }
  // Gives back the memory of the patterns before `i` (see MappedArray::DiscardBefore); pattern i
  // and those after it stay readable.
  void DiscardBefore(std::size_t i) {
    if (i < 2) return;
    values_.DiscardBefore(ends_[i - 1]);
    ends_.DiscardBefore(i - 1);
  }
  std::vector<std::int32_t> Pattern(std::size_t i) const {
    SequenceView v = (*this)[i];
    return {v.begin(), v.end()};
  }

 private:
  MappedArray<std::int32_t> values_;
  MappedArray<std::size_t> ends_;
};

}  // namespace common
