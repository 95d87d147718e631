// What may end a search before it is complete, other than its time budget: a cap on the patterns
// reported, on their length, and on the memory the call takes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <set>
#include <vector>

namespace common {

// The patterns a call searches: every one, or only those that begin with one of some prefixes
// (a task of a divided search owns some first items, or some beginnings of two items), and only
// those whose first itemset holds one of some root items (starts_with) when those are set.
class PrefixScope {
 public:
  void Add(std::vector<std::int32_t> prefix) {
    if (prefix.empty()) return;
    lengths_.insert(prefix.size());
    prefixes_.insert(std::move(prefix));
  }
  // Only patterns whose first itemset holds one of `items` (starts_with) belong to the scope.
  void SetRootItems(std::vector<std::int32_t> items) {
    std::sort(items.begin(), items.end());
    roots_ = std::move(items);
    rooted_ = true;
  }
  bool all() const { return prefixes_.empty() && !rooted_; }
  // `seq` begins with one of the prefixes, and its first itemset holds a root item: it belongs to
  // the scope.
  bool Holds(const std::int32_t* seq, std::size_t n) const {
    if (rooted_ && !Rooted(seq, n)) return false;
    if (prefixes_.empty()) return true;
    for (std::size_t length : lengths_) {
      if (length <= n && prefixes_.count(Span{seq, length}) != 0) return true;
    }
    return false;
  }
  // `seq` belongs to the scope or begins one of the prefixes, and its first itemset holds a root
  // item or may still take one: its extensions may belong to the scope. Items within an itemset
  // rise, so an open first itemset may take a root item only above its last.
  bool Leads(const std::int32_t* seq, std::size_t n) const {
    if (rooted_ && n > 0 && !Rooted(seq, n)) {
      const bool first_open = std::all_of(seq + std::min<std::size_t>(n, 1), seq + n,
                                          [](std::int32_t v) { return v > 0; });
      if (!first_open || roots_.empty() || Item(seq[n - 1]) >= roots_.back()) return false;
    }
    if (prefixes_.empty() || Holds(seq, n)) return true;
    auto it = prefixes_.lower_bound(Span{seq, n});
    return it != prefixes_.end() && it->size() > n && std::equal(seq, seq + n, it->begin());
  }
  // `seq` begins with one of the prefixes, or none were given: extending it searches the scope's
  // own patterns, not the way to them.
  bool Under(const std::int32_t* seq, std::size_t n) const {
    if (prefixes_.empty()) return true;
    for (std::size_t length : lengths_) {
      if (length <= n && prefixes_.count(Span{seq, length}) != 0) return true;
    }
    return false;
  }
  // Where a search that stopped before extending `seq` resumes to find its patterns of the scope:
  // from `seq` itself when it begins with one of the prefixes (or none were given), else from the
  // prefixes that begin with it; nothing when no extension of it belongs to the scope.
  std::vector<std::vector<std::int32_t>> ResumeFrom(const std::int32_t* seq, std::size_t n) const {
    if (!Leads(seq, n)) return {};
    if (Under(seq, n)) return {std::vector<std::int32_t>(seq, seq + n)};
    std::vector<std::vector<std::int32_t>> below;
    for (auto it = prefixes_.lower_bound(Span{seq, n});
         it != prefixes_.end() && it->size() > n && std::equal(seq, seq + n, it->begin()); ++it) {
      below.push_back(*it);
    }
    return below;
  }

 private:
  struct Span {
    const std::int32_t* values;
    std::size_t size;
  };
  // Orders prefixes and spans of values alike, so look-ups need no vector.
  struct Less {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::lexicographical_compare(Begin(a), Begin(a) + Size(a), Begin(b), Begin(b) + Size(b));
    }
    static const std::int32_t* Begin(const std::vector<std::int32_t>& v) { return v.data(); }
    static const std::int32_t* Begin(const Span& s) { return s.values; }
    static std::size_t Size(const std::vector<std::int32_t>& v) { return v.size(); }
    static std::size_t Size(const Span& s) { return s.size; }
  };
  static std::int32_t Item(std::int32_t v) { return v < 0 ? -v : v; }
  // The first itemset (up to the next opening value) holds a root item.
  bool Rooted(const std::int32_t* seq, std::size_t n) const {
    for (std::size_t i = 0; i < n && (i == 0 || seq[i] > 0); ++i) {
      if (std::binary_search(roots_.begin(), roots_.end(), Item(seq[i]))) return true;
    }
    return false;
  }

  std::set<std::vector<std::int32_t>, Less> prefixes_;
  std::set<std::size_t> lengths_;
  std::vector<std::int32_t> roots_;  // sorted; meaningful when rooted_
  bool rooted_ = false;
};

struct ResultLimits {
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t max_patterns = kNone;
  // Patterns longer than this many items are neither reported nor extended.
  std::uint64_t max_length = kNone;
  // Patterns shorter than this are searched through but not reported.
  std::uint64_t min_length = 0;
  // Bytes the collected result may take; 0 takes half of the memory available when a call starts.
  std::uint64_t memory_budget = 0;
  // The result becomes a list of Python lists: each pattern then costs far more than its flat
  // values, and the budget counts that too, so that the conversion cannot exhaust memory either.
  bool as_python_lists = true;
  // Past the budget the search stops (SearchStopped, kMemoryBudget) and keeps what it collected,
  // as at the other limits; else the call fails with MemoryLimitError.
  bool stop_at_budget = false;
  PrefixScope scope;
  // Each pattern comes with the numbers of the sequences that support it.
  bool with_sequences = false;
  // Only the patterns whose support reaches the top_k-th highest are wanted (ties included); the
  // threshold rises as patterns are found. `top_k_known`: supports of patterns reported outside
  // the search (single items), which count toward the top_k.
  std::uint64_t top_k = kNone;
  std::vector<std::uint64_t> top_k_known;
};

// Thrown through the engine when a call's limit ends its search; the patterns collected so far
// are a correct, incomplete result.
class SearchStopped : public std::exception {
 public:
  // kCancelled: a thread of a divided search was told to stop by the thread waiting for it.
  enum class Reason { kTimeLimit, kMaxPatterns, kMemoryBudget, kCancelled };
  explicit SearchStopped(Reason reason) : reason_(reason) {}
  Reason reason() const { return reason_; }
  const char* what() const noexcept override {
    switch (reason_) {
      case Reason::kTimeLimit: return "time limit reached";
      case Reason::kMaxPatterns: return "pattern limit reached";
      case Reason::kMemoryBudget: return "memory budget reached";
      default: return "search cancelled";
    }
  }

 private:
  Reason reason_;
};

}  // namespace common
