// The patterns reported by one call with their supports, in report order, held flat (values,
// end offsets, supports) so a run with millions of patterns costs little more than their values.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/huge_pages.h"
#include "common/limits.h"
#include "common/memory.h"
#include "common/sequences.h"
#include "common/top_supports.h"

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
  MappedArray(MappedArray&& other) noexcept { *this = std::move(other); }
  MappedArray& operator=(MappedArray&& other) noexcept {
    if (this != &other) {
      Release();
      std::swap(data_, other.data_);
      std::swap(size_, other.size_);
      std::swap(capacity_, other.capacity_);
    }
    return *this;
  }
  ~MappedArray() { Release(); }

  std::size_t size() const { return size_; }
  const T* data() const { return data_; }
  T* data() { return data_; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  // Empties the array and gives its pages back: an engine outlives its calls, and one large
  // result should not keep its memory for all the calls after it.
  void clear() { Release(); }
  // Empties the array but keeps its pages, written already, for what comes next.
  void truncate() { size_ = 0; }
  std::size_t capacity_bytes() const { return capacity_ * sizeof(T); }
  void reserve(std::size_t n) {
    if (n > capacity_) Grow(n);
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;  // an empty source may be a null pointer
    if (size_ + n > capacity_) Grow(size_ + n);
    std::memcpy(data_ + size_, values, n * sizeof(T));
    size_ += n;
  }
  void push_back(const T& value) { append(&value, 1); }
  // Makes room for n more entries and returns where they begin, for the caller to fill.
  T* extend(std::size_t n) {
    if (size_ + n > capacity_) Grow(size_ + n);
    T* first = data_ + size_;
    size_ += n;
    return first;
  }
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

// The number of a sequence of the database (its place, from 0) in a pattern's list of supporting
// sequences: 32 bits keep the lists compact, and a database held in memory has fewer sequences.
using SequenceNumber = std::uint32_t;

class Collected {
 public:
  // A list's flat arrays, handed over whole.
  struct Arrays {
    MappedArray<std::int32_t> values;
    MappedArray<std::size_t> ends;  // pattern i ends before values[ends[i]]
    MappedArray<std::uint64_t> supports;
    // With sequences: pattern i's ends before sequences[sequence_ends[i]].
    MappedArray<SequenceNumber> sequences;
    MappedArray<std::uint64_t> sequence_ends;
  };
  // Empties the list; the limits stay until the next SetLimits.
  void Clear() {
    values_.clear();
    ends_.clear();
    supports_.clear();
    sequences_.clear();
    sequence_ends_.clear();
    bytes_ = 0;
    handed_ = 0;
  }
  // Sets the limits of the coming call; a budget of 0 becomes half of the memory available now.
  void SetLimits(const ResultLimits& limits) {
    limits_ = limits;
    if (limits_.memory_budget == 0) limits_.memory_budget = AvailableMemory() / 2;
    top_.Reset(limits_.top_k == ResultLimits::kNone ? 0 : limits_.top_k, 0);
    for (std::uint64_t support : limits_.top_k_known) top_.Add(support);
  }
  // The least support a pattern needs to be wanted: 0 unless only the top_k are.
  std::uint64_t floor() const { return top_.floor(); }
  void RaiseFloor(std::uint64_t least) { top_.Raise(least); }
  const ResultLimits& limits() const { return limits_; }
  void Reserve(std::size_t patterns) {
    ends_.reserve(patterns);
    supports_.reserve(patterns);
  }
  // Throws MemoryLimitError when the pattern would take the result past its memory budget. With
  // the limits' with_sequences, `sequences` holds the `support` numbers of the sequences that
  // support the pattern.
  void Add(const std::int32_t* seq, std::size_t n, std::uint64_t support,
           const SequenceNumber* sequences = nullptr) {
    bytes_ += BytesOf(n);
    if (limits_.with_sequences) bytes_ += sizeof(SequenceNumber) * support + sizeof(std::uint64_t);
    if (bytes_ > limits_.memory_budget) OverBudget();
    values_.append(seq, n);
    ends_.push_back(values_.size());
    supports_.push_back(support);
    top_.Add(support);
    if (limits_.with_sequences) {
      // Only a search that keeps the sequences is asked for them; any other leaves a list empty.
      if (sequences != nullptr) sequences_.append(sequences, support);
      sequence_ends_.push_back(sequences_.size());
    }
  }
  void Add(const std::vector<std::int32_t>& seq, std::uint64_t support,
           const SequenceNumber* sequences = nullptr) {
    Add(seq.data(), seq.size(), support, sequences);
  }

  // Room at the end of the list for patterns that other lists hold, filled by CopyTo (from
  // several threads at once: each fills its own part), counted against the budget as Add counts.
  // Not for a list that keeps the patterns' sequences or only the most frequent patterns.
  struct Room {
    std::int32_t* values;
    std::size_t* ends;
    std::uint64_t* supports;
    std::size_t first_value;  // the place of values[0] in the whole list
  };
  Room Extend(std::size_t patterns, std::size_t values) {
    // BytesOf is a cost per pattern plus one per value.
    bytes_ += patterns * BytesOf(0) + values * (BytesOf(1) - BytesOf(0));
    if (bytes_ > limits_.memory_budget) OverBudget();
    const std::size_t first_value = values_.size();
    std::int32_t* v = values_.extend(values);
    return {v, ends_.extend(patterns), supports_.extend(patterns), first_value};
  }
  // The values of patterns [begin, end).
  std::size_t ValuesIn(std::size_t begin, std::size_t end) const {
    return ValuesBefore(end) - ValuesBefore(begin);
  }
  // Copies patterns [begin, end) into `room` from its pattern `at` and its value `value_at` on.
  void CopyTo(std::size_t begin, std::size_t end, const Room& room, std::size_t at,
              std::size_t value_at) const {
    if (begin == end) return;
    const std::size_t first = ValuesBefore(begin);
    std::memcpy(room.values + value_at, values_.data() + first,
                sizeof(std::int32_t) * (ends_[end - 1] - first));
    const std::size_t shift = room.first_value + value_at - first;
    for (std::size_t i = begin; i < end; ++i) room.ends[at + i - begin] = ends_[i] + shift;
    std::memcpy(room.supports + at, supports_.data() + begin,
                sizeof(std::uint64_t) * (end - begin));
  }

  // Appends patterns [begin, end) of `from` (a list taken whole), counted against the budget.
  void Append(const Arrays& from, std::size_t begin, std::size_t end) {
    if (begin == end) return;
    const std::size_t first = begin == 0 ? 0 : from.ends[begin - 1];
    const Room room = Extend(end - begin, from.ends[end - 1] - first);
    std::memcpy(room.values, from.values.data() + first,
                sizeof(std::int32_t) * (from.ends[end - 1] - first));
    const std::size_t shift = room.first_value - first;
    for (std::size_t i = begin; i < end; ++i) room.ends[i - begin] = from.ends[i] + shift;
    std::memcpy(room.supports, from.supports.data() + begin, sizeof(std::uint64_t) * (end - begin));
  }
  // Trades the patterns held with `spare` (emptied, its pages kept), which gets them; they stay
  // counted in reported().
  void Exchange(Arrays& spare) {
    handed_ += size();
    std::swap(values_, spare.values);
    std::swap(ends_, spare.ends);
    std::swap(supports_, spare.supports);
    values_.truncate();
    ends_.truncate();
    supports_.truncate();
    bytes_ = 0;
  }
  // Forgets the patterns held (written out already, say) but keeps their pages for those to
  // come; they stay counted in reported().
  void Forget() {
    handed_ += size();
    values_.truncate();
    ends_.truncate();
    supports_.truncate();
    bytes_ = 0;
  }
  // The patterns reported since the list was last cleared: those held and those handed on.
  std::size_t reported() const { return handed_ + size(); }
  // What the patterns held take in their flat arrays.
  std::size_t FlatBytes() const {
    return sizeof(std::int32_t) * values_.size() +
           (sizeof(std::size_t) + sizeof(std::uint64_t)) * ends_.size();
  }
  std::uint64_t bytes() const { return bytes_; }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.size() == 0; }
  SequenceView operator[](std::size_t i) const {
    const std::size_t begin = ValuesBefore(i);
    return {values_.data() + begin, ends_[i] - begin};
  }
  std::uint64_t support(std::size_t i) const { return supports_[i]; }
  // Gives back the memory of the patterns before `i` (see MappedArray::DiscardBefore); pattern i
  // and those after it stay readable.
  void DiscardBefore(std::size_t i) {
    if (i < 2) return;
    values_.DiscardBefore(ends_[i - 1]);
    ends_.DiscardBefore(i - 1);
    supports_.DiscardBefore(i - 1);
  }
  std::vector<std::int32_t> Pattern(std::size_t i) const {
    SequenceView v = (*this)[i];
    return {v.begin(), v.end()};
  }

  // Hands the flat arrays over whole (no copy), leaving the list empty.
  Arrays Take() {
    Arrays out{std::move(values_), std::move(ends_), std::move(supports_), std::move(sequences_),
               std::move(sequence_ends_)};
    Clear();
    return out;
  }

 private:
  // Where pattern i's values begin: the values of the patterns before it.
  std::size_t ValuesBefore(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  // The flat entries of a pattern of n items; as Python lists, also a list object with its
  // collector header, its slot in the result list and its n item pointers.
  std::uint64_t BytesOf(std::size_t n) const {
    constexpr std::uint64_t kListObject = 56 + 8 + 8;
    std::uint64_t bytes = sizeof(std::int32_t) * n + sizeof(std::size_t) + sizeof(std::uint64_t);
    if (limits_.as_python_lists) bytes += kListObject + sizeof(void*) * n;
    return bytes;
  }
  [[noreturn]] void OverBudget() const {
    if (limits_.stop_at_budget) throw SearchStopped(SearchStopped::Reason::kMemoryBudget);
    throw MemoryLimitError(
        "the result outgrew its memory budget: " + std::to_string(size()) +
        " patterns collected take " + std::to_string(bytes_) + " bytes" +
        (limits_.as_python_lists ? " with their Python lists" : "") + ", more than the " +
        std::to_string(limits_.memory_budget) + " bytes allowed; raise minsup, or limit the "
        "patterns' number or length" +
        (limits_.with_sequences ? ", or do without their sequences" : ""));
  }

  MappedArray<std::int32_t> values_;
  MappedArray<std::size_t> ends_;
  MappedArray<std::uint64_t> supports_;
  MappedArray<SequenceNumber> sequences_;
  MappedArray<std::uint64_t> sequence_ends_;
  TopSupports top_;
  // Until a call sets its limits (unit tests build engines directly), nothing is limited.
  static ResultLimits Unlimited() {
    ResultLimits limits;
    limits.memory_budget = ResultLimits::kNone;
    limits.as_python_lists = false;
    return limits;
  }
  ResultLimits limits_ = Unlimited();
  std::uint64_t bytes_ = 0;  // what the patterns held take, as BytesOf counts
  std::size_t handed_ = 0;   // patterns handed on by Exchange or forgotten
};

}  // namespace common
