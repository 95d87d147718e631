#include "front/condensed_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/line_reader.h"

namespace front {
namespace {

struct Stop {
  const char* reason;
};

// Where a pattern's branch stands in one sequence: the sequence, and the place just past the
// earliest embedding's last item.
struct Entry {
  std::uint32_t seq;
  std::uint32_t next;
};

class Search {
 public:
  Search(const common::SequenceList& seqs, const CondensedQuery& query) : query_(query) {
    Encode(seqs);
    stamp_.assign(items_.size(), 0);
    count_.assign(items_.size(), 0);
  }

  // The stop every search of the call watches (a reason, once set), and the patterns reported
  // by all of them; with `polls`, this search asks the query's poll itself.
  void Share(std::atomic<const char*>& stop, std::atomic<std::uint64_t>& reported, bool polls) {
    stop_ = &stop;
    reported_ = &reported;
    polls_ = polls;
  }

  // The closed or maximal patterns that begin with `item` (whose entries are given) into `out`.
  // Throws Stop when the call stops.
  void Branch(std::uint32_t item, std::vector<Entry>&& entries, CondensedPatterns& out) {
    out_ = &out;
    pattern_.assign(1, item);
    Grow(std::move(entries));
  }

  // The frequent items, each with its entries.
  std::vector<std::pair<std::uint32_t, std::vector<Entry>>> Roots() {
    std::vector<Entry> all;
    for (std::uint32_t s = 0; s + 1 < starts_.size(); ++s) all.push_back({s, 0});
    std::vector<std::pair<std::uint32_t, std::vector<Entry>>> roots;
    Children(all, [&](std::uint32_t item, std::vector<Entry>&& child) {
      roots.emplace_back(item, std::move(child));
    });
    return roots;
  }

  // The threshold-th longest remainder of these entries.
  std::uint32_t Reach(const std::vector<Entry>& entries) {
    lengths_.clear();
    for (const Entry& e : entries) lengths_.push_back(Length(e.seq) - e.next);
    const std::size_t k = std::min<std::size_t>(query_.threshold, lengths_.size()) - 1;
    std::nth_element(lengths_.begin(), lengths_.begin() + k, lengths_.end(), std::greater<>());
    return lengths_[k];
  }

  // One random descent below a pattern of one item with these entries: at each level one
  // extension drawn at random, each level's patterns standing for 1 / (the product of the
  // chances) patterns.
  // Returns those of the patterns; adds the items to `values`.
  double Descend(std::vector<Entry> entries, std::uint64_t& random, double& values) {
    double weight = 1, patterns = 0;
    for (std::size_t depth = 2;; ++depth) {
      std::vector<std::pair<std::uint32_t, std::vector<Entry>>> children;
      std::uint64_t total = 0;
      Children(entries, [&](std::uint32_t item, std::vector<Entry>&& child) {
        total += child.size();
        children.emplace_back(item, std::move(child));
      });
      if (children.empty()) return patterns;
      // A tenth of the chance spread evenly, a tenth by support, the rest by the length that a
      // pattern below can reach at most (the threshold-th longest remainder: every pattern
      // below lies in that many), 2 to that length standing for the branch's size. So large
      // branches are drawn often, and none so rarely that one draw of it outweighs the rest.
      std::vector<double> reach(children.size());
      double most = 0;
      for (std::size_t c = 0; c < children.size(); ++c) {
        reach[c] = static_cast<double>(Reach(children[c].second));
        most = std::max(most, reach[c]);
      }
      double reach_total = 0;
      for (double& r : reach) reach_total += r = std::exp2(std::max(r - most, -1000.0));
      random = random * 6364136223846793005ull + 1442695040888963407ull;
      const double k = static_cast<double>(children.size());
      double pick = static_cast<double>(random >> 11) / 9007199254740992.0;  // in [0, 1)
      std::size_t c = 0;
      double chance = 0;
      for (;; ++c) {
        chance = 0.1 / k + 0.1 * static_cast<double>(children[c].second.size()) /
                               static_cast<double>(total) + 0.8 * reach[c] / reach_total;
        if (pick < chance || c + 1 == children.size()) break;
        pick -= chance;
      }
      weight /= chance;
      patterns += weight;
      values += weight * static_cast<double>(depth);
      entries = std::move(children[c].second);
    }
  }

 private:
  // Dense numbers for the frequent items (in increasing order of the file's), the rest dropped:
  // an infrequent item extends no frequent pattern, so it changes no judgement.
  void Encode(const common::SequenceList& seqs) {
    std::vector<std::int32_t> seen;
    std::vector<std::pair<std::int32_t, std::uint32_t>> occurrences;  // (item, sequence)
    for (std::size_t s = 0; s < seqs.size(); ++s) {
      const common::SequenceView view = seqs[s];
      for (std::size_t j = 0; j < view.size(); ++j) {
        if (j > 0 && view[j] > 0) {
          throw std::invalid_argument("the direct closed and maximal search takes one item per "
                                      "itemset; sequence " + std::to_string(s) + " has more");
        }
        occurrences.emplace_back(std::abs(view[j]), static_cast<std::uint32_t>(s));
      }
    }
    std::sort(occurrences.begin(), occurrences.end());
    occurrences.erase(std::unique(occurrences.begin(), occurrences.end()), occurrences.end());
    for (std::size_t i = 0; i < occurrences.size();) {
      std::size_t j = i;
      while (j < occurrences.size() && occurrences[j].first == occurrences[i].first) ++j;
      if (j - i >= query_.threshold) items_.push_back(occurrences[i].first);
      i = j;
    }
    starts_.push_back(0);
    for (std::size_t s = 0; s < seqs.size(); ++s) {
      for (std::int32_t v : seqs[s]) {
        auto it = std::lower_bound(items_.begin(), items_.end(), std::abs(v));
        if (it != items_.end() && *it == std::abs(v)) {
          values_.push_back(static_cast<std::uint32_t>(it - items_.begin()));
        }
      }
      starts_.push_back(values_.size());
    }
  }

  const std::uint32_t* Seq(std::uint32_t s) const { return values_.data() + starts_[s]; }
  std::uint32_t Length(std::uint32_t s) const {
    return static_cast<std::uint32_t>(starts_[s + 1] - starts_[s]);
  }

  // Counts, for every item, the entries whose remainder holds it, and hands each frequent one
  // with its entries (past its first place) to `grow`, in increasing item order.
  template <class Grow>
  void Children(const std::vector<Entry>& entries, Grow&& grow) {
    std::vector<std::pair<std::uint32_t, Entry>> found;  // (item, entry past it)
    const std::uint32_t mark = NextStamp();
    std::vector<std::uint32_t> touched;
    for (std::uint32_t e = 0; e < entries.size(); ++e) {
      const std::uint32_t* seq = Seq(entries[e].seq);
      const std::uint32_t length = Length(entries[e].seq);
      const std::uint32_t own = mark + e;  // one stamp per entry: an item counts once in each
      for (std::uint32_t p = entries[e].next; p < length; ++p) {
        const std::uint32_t x = seq[p];
        if (stamp_[x] == own) continue;
        if (stamp_[x] < mark) {
          count_[x] = 0;
          touched.push_back(x);
        }
        stamp_[x] = own;
        ++count_[x];
        found.push_back({x, {entries[e].seq, p + 1}});
      }
    }
    stamps_used_ = mark + static_cast<std::uint32_t>(entries.size());
    frequent_children_ = 0;
    equal_children_ = 0;
    for (std::uint32_t x : touched) {
      frequent_children_ += count_[x] >= query_.threshold;
      equal_children_ += count_[x] == entries.size();
    }
    if (frequent_children_ == 0) return;
    // Entries of one item together, in sequence order (stable), items in increasing order.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint32_t, std::vector<Entry>>> children;
    for (std::size_t i = 0; i < found.size();) {
      std::size_t j = i;
      while (j < found.size() && found[j].first == found[i].first) ++j;
      if (j - i >= query_.threshold) {
        std::vector<Entry> child;
        child.reserve(j - i);
        for (std::size_t k = i; k < j; ++k) child.push_back(found[k].second);
        children.emplace_back(found[i].first, std::move(child));
      }
      i = j;
    }
    found.clear();
    found.shrink_to_fit();
    for (auto& [item, child] : children) {
      grow(item, std::move(child));
      std::vector<Entry>().swap(child);
    }
  }

  // A stamp range no earlier count used; wraps by clearing the stamps.
  std::uint32_t NextStamp() {
    if (stamps_used_ > 0xf0000000u) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      stamps_used_ = 0;
    }
    return stamps_used_ + 1;
  }

  // The pattern in pattern_, supported by `entries`.
  void Grow(std::vector<Entry>&& entries) {
    if (nodes_++ % 1024 == 0) {
      if (polls_ && query_.poll) {
        if (const char* reason = query_.poll()) throw Stop{reason};
      } else if (const char* reason = stop_->load()) {
        throw Stop{reason};
      }
    }
    places_.assign(entries.size(), Places{});
    if (LeavesNoClosed(entries)) return;
    const std::size_t n = pattern_.size();
    const std::uint64_t support = entries.size();
    // The children are counted (their entries built) before the pattern is judged: the count
    // decides the extensions after its last item.
    std::vector<std::pair<std::uint32_t, std::vector<Entry>>> pending;
    Children(entries, [&](std::uint32_t item, std::vector<Entry>&& child) {
      pending.emplace_back(item, std::move(child));
    });
    const bool forward = query_.mode == common::Condensed::kClosed ? equal_children_ > 0
                                                                   : frequent_children_ > 0;
    if (n >= query_.min_length && !forward && !Backward(entries)) Report(support);
    std::vector<Places>().swap(places_);
    std::vector<Entry>().swap(entries);
    for (auto& [item, child] : pending) {
      pattern_.push_back(item);
      Grow(std::move(child));
      pattern_.pop_back();
      std::vector<Entry>().swap(child);
    }
  }

  void Report(std::uint64_t support) {
    for (std::uint32_t x : pattern_) out_->values.push_back(-items_[x]);
    out_->ends.push_back(out_->values.size());
    out_->supports.push_back(support);
    if (reported_->fetch_add(1) + 1 >= query_.max_patterns) throw Stop{"max_patterns"};
  }

  // The earliest embedding (first), the latest within the earliest one's span (within), and the
  // latest (last) of the pattern in one sequence.
  struct Places {
    std::vector<std::uint32_t> first, within, last;
  };

  const Places& PlacesOf(const std::vector<Entry>& entries, std::size_t e) {
    Places& p = places_[e];
    if (!p.first.empty()) return p;
    const std::uint32_t* seq = Seq(entries[e].seq);
    const std::uint32_t length = Length(entries[e].seq);
    const std::size_t n = pattern_.size();
    p.first.resize(n);
    p.within.resize(n);
    p.last.resize(n);
    for (std::uint32_t pos = 0, j = 0; j < n; ++pos) {
      if (seq[pos] == pattern_[j]) p.first[j++] = pos;
    }
    p.within[n - 1] = p.first[n - 1];
    std::uint32_t pos = length;
    for (std::size_t j = n; j-- > 0;) {
      if (j + 1 < n) {
        std::uint32_t w = p.within[j + 1];
        while (seq[--w] != pattern_[j]) {
        }
        p.within[j] = w;
      }
      while (seq[--pos] != pattern_[j]) {
      }
      p.last[j] = pos;
    }
    return p;
  }

  // Whether some item lies, in every entry, strictly between the earliest place of item i-1 and
  // the place of item i that `bound` gives (for some i).
  template <class Bound>
  bool SomeItemInEvery(const std::vector<Entry>& entries, Bound&& bound) {
    const std::size_t n = pattern_.size();
    std::vector<std::uint32_t> candidates;
    for (std::size_t i = 0; i < n; ++i) {
      candidates.clear();
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const Places& p = PlacesOf(entries, e);
        const std::uint32_t* seq = Seq(entries[e].seq);
        const std::uint32_t begin = i == 0 ? 0 : p.first[i - 1] + 1, end = bound(p, i);
        const std::uint32_t mark = NextStamp();
        stamps_used_ = mark;
        if (e == 0) {
          for (std::uint32_t q = begin; q < end; ++q) {
            if (stamp_[seq[q]] != mark) candidates.push_back(seq[q]);
            stamp_[seq[q]] = mark;
          }
        } else {
          for (std::uint32_t q = begin; q < end; ++q) stamp_[seq[q]] = mark;
          candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                          [&](std::uint32_t x) { return stamp_[x] != mark; }),
                           candidates.end());
        }
        if (candidates.empty()) break;
      }
      if (!candidates.empty()) return true;
    }
    return false;
  }

  // No pattern that grows this one is closed or maximal.
  bool LeavesNoClosed(const std::vector<Entry>& entries) {
    return SomeItemInEvery(entries, [](const Places& p, std::size_t i) { return p.within[i]; });
  }

  // Whether an item put before one of the pattern's items keeps its support (closed), or makes a
  // frequent pattern (maximal).
  bool Backward(const std::vector<Entry>& entries) {
    auto last = [](const Places& p, std::size_t i) { return p.last[i]; };
    if (query_.mode == common::Condensed::kClosed) return SomeItemInEvery(entries, last);
    const std::size_t n = pattern_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t base = NextStamp();
      std::vector<std::uint32_t> touched;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const Places& p = PlacesOf(entries, e);
        const std::uint32_t* seq = Seq(entries[e].seq);
        const std::uint32_t own = base + static_cast<std::uint32_t>(e);
        for (std::uint32_t q = i == 0 ? 0 : p.first[i - 1] + 1; q < p.last[i]; ++q) {
          const std::uint32_t x = seq[q];
          if (stamp_[x] == own) continue;
          if (stamp_[x] < base) count_[x] = 0;
          stamp_[x] = own;
          if (++count_[x] >= query_.threshold) {
            stamps_used_ = base + static_cast<std::uint32_t>(entries.size());
            return true;
          }
        }
      }
      stamps_used_ = base + static_cast<std::uint32_t>(entries.size());
    }
    return false;
  }

  const CondensedQuery& query_;
  CondensedPatterns* out_ = nullptr;
  std::atomic<const char*>* stop_ = nullptr;
  std::atomic<std::uint64_t>* reported_ = nullptr;
  bool polls_ = false;
  std::vector<std::int32_t> items_;     // dense number -> the file's item
  std::vector<std::uint32_t> values_;   // the sequences in dense numbers, back to back
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint32_t> stamp_, count_;
  std::uint32_t stamps_used_ = 0;
  std::vector<std::uint32_t> pattern_;
  std::vector<Places> places_;
  std::vector<std::uint32_t> lengths_;          // the current pattern's, by entry, made as needed
  std::size_t frequent_children_ = 0, equal_children_ = 0;
  std::uint64_t nodes_ = 0;
};

// What the searches of one call share: one part per frequent item, searched on any thread,
// joined in item order at the end; the stop they all watch and the patterns they reported.
struct Branches {
  std::vector<std::pair<std::uint32_t, std::vector<Entry>>> roots;
  std::vector<CondensedPatterns> parts;
  std::atomic<const char*> stop{nullptr};
  std::atomic<std::uint64_t> reported{0};
  std::atomic<std::size_t> next{0};

  void StopFor(const char* reason) {
    const char* none = nullptr;
    stop.compare_exchange_strong(none, reason);
  }

  // Takes branches until none is left or the call stops.
  void Work(Search& search) {
    try {
      for (std::size_t i; !stop.load() && (i = next++) < roots.size();) {
        search.Branch(roots[i].first, std::move(roots[i].second), parts[i]);
      }
    } catch (const Stop& e) {
      StopFor(e.reason);
    }
  }
};

// The branches on `threads` workers, each with its copy of `base`.
void SearchOnThreads(const Search& base, Branches& branches, const CondensedQuery& query,
                     std::size_t threads) {
  // The workers watch `stop`; this thread asks the poll (which may need it) and sets it,
  // once before they start.
  if (query.poll) {
    if (const char* reason = query.poll()) branches.StopFor(reason);
  }
  std::atomic<std::size_t> done{0};
  std::exception_ptr failure;
  std::mutex failing;
  auto fail = [&] {
    const std::lock_guard<std::mutex> lock(failing);
    if (!failure) failure = std::current_exception();
    branches.StopFor("failed");
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      try {
        Search search = base;
        search.Share(branches.stop, branches.reported, false);
        branches.Work(search);
      } catch (...) {
        fail();
      }
      ++done;
    });
  }
  while (done.load() < threads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!query.poll || branches.stop.load()) continue;
    try {
      if (const char* reason = query.poll()) branches.StopFor(reason);
    } catch (...) {
      fail();
    }
  }
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// The parts one after another into `out`, up to the query's max_patterns.
void Join(std::vector<CondensedPatterns>& parts, const CondensedQuery& query,
          CondensedPatterns& out) {
  for (CondensedPatterns& part : parts) {
    const std::size_t shift = out.values.size();
    const std::size_t room = query.max_patterns - std::min<std::uint64_t>(out.ends.size(),
                                                                          query.max_patterns);
    const std::size_t n = std::min(part.ends.size(), room);
    if (n == 0) continue;
    out.values.insert(out.values.end(), part.values.begin(), part.values.begin() + part.ends[n - 1]);
    for (std::size_t i = 0; i < n; ++i) out.ends.push_back(part.ends[i] + shift);
    out.supports.insert(out.supports.end(), part.supports.begin(), part.supports.begin() + n);
    CondensedPatterns().values.swap(part.values);
  }
}

}  // namespace

CondensedPatterns SearchCondensed(const common::SequenceList& seqs, const CondensedQuery& query) {
  if (query.threshold < 1) throw std::invalid_argument("threshold must be at least 1");
  CondensedPatterns out;
  if (query.max_patterns == 0) {
    out.stopped = "max_patterns";
    return out;
  }
  Search base(seqs, query);
  Branches branches;
  branches.roots = base.Roots();
  branches.parts.resize(branches.roots.size());
  const std::size_t threads = std::min<std::size_t>(std::max<std::size_t>(query.threads, 1),
                                                    branches.roots.size());
  if (threads <= 1) {
    base.Share(branches.stop, branches.reported, true);
    branches.Work(base);
  } else {
    SearchOnThreads(base, branches, query, threads);
  }
  Join(branches.parts, query, out);
  out.stopped = branches.stop.load();
  return out;
}

PatternEstimate EstimatePatterns(const common::SequenceList& seqs, std::uint64_t threshold,
                                 std::uint64_t descents, std::uint64_t seed,
                                 const std::function<bool()>& poll) {
  CondensedQuery query;
  query.threshold = std::max<std::uint64_t>(threshold, 1);
  Search search(seqs, query);
  const auto roots = search.Roots();
  PatternEstimate estimate;
  estimate.frequent_items = roots.size();
  if (roots.empty()) return estimate;
  // Every frequent item in turn (its branch's count is a sum over items, each estimated apart).
  struct Tally {
    double sum = 0, squares = 0, values = 0;
    std::uint64_t n = 0;
  };
  std::vector<Tally> tallies(roots.size());
  std::uint64_t random = seed * 0x9e3779b97f4a7c15ull + 1;
  while (estimate.descents < descents) {
    Tally& t = tallies[estimate.descents % roots.size()];
    const double patterns =
        search.Descend(roots[estimate.descents % roots.size()].second, random, t.values);
    t.sum += patterns;
    t.squares += patterns * patterns;
    ++t.n;
    ++estimate.descents;
    if (estimate.descents >= roots.size() && poll && poll()) break;
  }
  double variance = 0;
  for (const Tally& t : tallies) {
    const double n = static_cast<double>(t.n), mean = t.sum / n;
    estimate.patterns += mean;
    estimate.values += t.values / n;
    // One descent tells nothing of its spread: counted as wide as its mean.
    variance += t.n > 1 ? std::max(0.0, t.squares / n - mean * mean) / (n - 1) : mean * mean;
  }
  estimate.error = std::sqrt(variance);
  return estimate;
}

common::SequenceList ReadSequences(const std::string& path) {
  common::LineReader reader;
  if (!reader.Open(path)) throw std::runtime_error("cannot read file: " + path);
  common::SequenceList seqs;
  std::string_view line;
  while (reader.Next(line)) {
    seqs.Open();
    common::TokenCursor tokens(line, reader.line_number(), path);
    for (std::int32_t v; tokens.Next(v);) seqs.Append(v);
  }
  return seqs;
}

}  // namespace front
