// The prefix-projection search over every occurrence of a pattern, for limits on where its
// itemsets may match (gaps between consecutive ones, the span from first to last) and for the
// sequences behind each pattern.
//
// With such limits the first match of a pattern no longer stands for all: a later one may be the
// only one whose next itemset comes soon enough. So a pattern carries, per supporting sequence,
// every position where its last item matches, each with the latest time its first itemset can
// match for an embedding ending there (the later the start, the more room the span leaves). A
// sequence holding a pattern within the limits holds each prefix of it within them (the same
// embedding, cut short), so a pattern below the threshold ends its branch, as without limits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/collected.h"
#include "common/driver.h"
#include "projection/projection_load.h"
#include "projection/projection_search.h"
#include "projection/top_k_search.h"
#include "common/width.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"

namespace common {
namespace occurrence {

// Where a pattern's itemsets may match, in the times of the sequence's itemsets (their places
// 0, 1, 2, ... unless times are given): consecutive ones at least min_gap and at most max_gap
// apart, the first and the last at most max_span apart.
struct Constraints {
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t min_gap = 1, max_gap = kNone, max_span = kNone;
  // Groups of sequences (a contrast): each sequence's group, and each group's threshold. When
  // given, a pattern is kept only while some group's count of its sequences reaches that group's
  // threshold: each count only falls as the pattern grows, so this prunes exactly.
  std::vector<std::uint32_t> group_of;
  std::vector<std::uint64_t> group_theta;
};

// An embedding's end: the position of the pattern's last item, the latest time of its first
// itemset among the embeddings that end there, and the number of the sequence (kept here: looking
// it up by position would cost a cache miss per occurrence).
struct Occurrence {
  std::uint64_t pos;
  std::int64_t start;
  SequenceNumber seq;
};

// 0-based item numbers in increasing order.
using CandidateList = std::vector<std::uint32_t>;

template <class W>
struct Pattern {
  std::vector<std::int32_t> seq;          // signed encoding
  std::vector<Occurrence> occurrences;    // by position
  typename W::Count freq = 0;             // sequences holding an occurrence
  // The items that may join the last itemset (ilist) or open a new one (slist): any other
  // cannot reach the threshold. Shared by the children of one extension.
  std::shared_ptr<const CandidateList> ilist, slist;
};

template <class W>
struct State {
  using Width = W;
  using Index = typename W::Index;
  // Per item while loading: its support and the last sequence that counted it.
  static constexpr std::uint64_t kBytesPerItem = sizeof(typename W::Count) + 8;

  explicit State(Collected& list) : collected(list) {}

  // Filled by the shared prefix-projection loader.
  projection::FlatSequences items;
  std::uint64_t N = 0, E = 0;
  std::uint32_t L = 0, M = 0;
  std::uint32_t time_limit = std::numeric_limits<std::uint32_t>::max();
  std::clock_t start_time = 0;

  // Per value of `items`: the time of its itemset.
  std::vector<std::int64_t> time;

  Constraints constraints;
  std::uint64_t theta = 1;
  Collected& collected;
  PatternReport report;
  std::vector<Pattern<W>> DFS;

  // Per candidate (c < L: item c+1 joins the last itemset; L + c: it opens a new one).
  struct Tally {
    SequenceNumber visit = 0;     // the sequence scanned (numbered from 1) that counted it last
    typename W::Count count = 0;  // sequences
  };
  // An occurrence of candidate `cand`, flat (24 bytes where a nested Occurrence would pad to 32).
  struct Credit {
    std::uint64_t pos;
    std::int64_t start;
    SequenceNumber seq;
    std::uint32_t cand;
  };
  // An itemset where the pattern matches, within the gaps before the one being scanned.
  struct Open {
    std::int64_t itemset;  // its time
    std::int64_t start;    // the latest start of the occurrences in it
  };
  // Without itemsets of several items nothing joins a pattern's last itemset, and without an
  // upper limit on gaps or span a later occurrence opens no itemset the first does not: then the
  // first occurrence in each sequence stands for all.
  bool first_only = false;
  std::shared_ptr<const CandidateList> frequent_items;
  std::vector<std::uint8_t> allowed;  // per candidate: listed for the pattern being extended
  std::vector<Tally> tally;
  std::vector<std::uint32_t> touched, child, frequent;
  std::vector<Credit> credits;
  std::vector<Open> window;  // sliding: the entries from window_head on
  std::vector<SequenceNumber> supporting;
  // Per candidate and group, its sequences of the group (when the constraints give groups).
  std::vector<std::uint64_t> group_tally;

  bool Frequent(std::uint64_t support) const {
    return support >= theta && support >= collected.floor();
  }
  // Some group's count in counts[0 .. groups) reaches its threshold (true without groups).
  bool FrequentInAGroup(const std::uint64_t* counts) const {
    const std::vector<std::uint64_t>& theta_of = constraints.group_theta;
    for (std::size_t g = 0; g < theta_of.size(); ++g) {
      if (counts[g] >= theta_of[g]) return true;
    }
    return theta_of.empty();
  }
};

template <class W>
Collected& GetCollected(State<W>& e) {
  return e.collected;
}

// Unsigned, so that times of any magnitude compare: `later` is never before `earlier`.
inline std::uint64_t Apart(std::int64_t earlier, std::int64_t later) {
  return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

// Times and sequence numbers of every value. `times`: one per itemset of the database in order,
// strictly increasing within a sequence; null for the itemsets' places. Throws
// std::invalid_argument for a count that does not fit or times out of order.
template <class W>
void TimeItemsets(State<W>& e, const std::int64_t* times, std::size_t n_times) {
  const std::int32_t* v = e.items.values();
  const std::size_t n = e.items.total_values();
  if (times != nullptr) {
    std::size_t itemsets = 0;
    for (std::size_t p = 0; p < n; ++p) {
      itemsets += v[p] < 0 || (v[p] > 0 && (p == 0 || v[p - 1] == 0));
    }
    if (itemsets != n_times) {
      throw std::invalid_argument("times must hold one time per itemset of the data: " +
                                  std::to_string(n_times) + " given, the data has " +
                                  std::to_string(itemsets));
    }
  }
  e.time.resize(n);
  std::size_t itemset = 0;  // itemsets met in the database
  std::int64_t place = -1;  // of the current itemset in its sequence
  std::uint64_t seq = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (v[p] == 0) {
      ++seq;
      place = -1;
      continue;
    }
    if (place < 0 || v[p] < 0) {
      ++place;
      if (times != nullptr && place > 0 && times[itemset] <= e.time[p - 1]) {
        throw std::invalid_argument("times must increase within each sequence: sequence " +
                                    std::to_string(seq) + " itemset " + std::to_string(place) +
                                    " comes at " + std::to_string(times[itemset]) +
                                    ", not after " + std::to_string(e.time[p - 1]));
      }
      ++itemset;
    }
    e.time[p] = times != nullptr ? times[itemset - 1] : place;
  }
}

// One root per frequent item, with every occurrence of the item.
template <class W>
void BuildRoots(State<W>& e, const std::vector<typename W::Count>& support) {
  std::vector<std::uint32_t> root_of(e.L, 0);  // item - 1 -> 1 + place of its root on DFS
  for (std::uint32_t i = 0; i < e.L && i < support.size(); ++i) {
    if (support[i] == 0 || !e.Frequent(support[i])) continue;
    auto& root = e.DFS.emplace_back();
    root.seq = {-static_cast<std::int32_t>(i + 1)};
    root.freq = support[i];
    root_of[i] = static_cast<std::uint32_t>(e.DFS.size());
  }
  const std::int32_t* v = e.items.values();
  SequenceNumber seq = 0;
  for (std::size_t p = 0; p < e.items.total_values(); ++p) {
    if (v[p] == 0) {
      ++seq;
      continue;
    }
    const std::uint32_t root = root_of[projection::ItemOf(v[p]) - 1];
    if (root != 0) e.DFS[root - 1].occurrences.push_back({p, e.time[p], seq});
  }
  if (e.constraints.group_theta.empty()) return;
  // With groups, the roots frequent in none go.
  const std::vector<std::uint32_t>& group_of = e.constraints.group_of;
  std::vector<std::uint64_t> counts(e.constraints.group_theta.size());
  auto infrequent = [&](const Pattern<W>& root) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t k = 0; k < root.occurrences.size(); ++k) {
      const SequenceNumber s = root.occurrences[k].seq;
      if (k == 0 || root.occurrences[k - 1].seq != s) ++counts[group_of[s]];
    }
    return !e.FrequentInAGroup(counts.data());
  };
  e.DFS.erase(std::remove_if(e.DFS.begin(), e.DFS.end(), infrequent), e.DFS.end());
}

template <class W>
class Extension {
 public:
  using Tally = typename State<W>::Tally;

  explicit Extension(State<W>& e)
      : e_(e), v_(e.items.values()), time_(e.time.data()),
        groups_(e.constraints.group_theta.size()) {}

  // Credits every candidate met after the pattern's occurrences, sequence by sequence.
  void Scan(const Pattern<W>& patt) {
    const std::vector<Occurrence>& occ = patt.occurrences;
    for (std::size_t i = 0; i < occ.size();) {
      // Sequences are visited in no order the cache can guess: ask for one well ahead.
      if (i + projection::kPrefetchAhead < occ.size()) {
        const std::uint64_t ahead = occ[i + projection::kPrefetchAhead].pos;
        __builtin_prefetch(v_ + ahead);
        __builtin_prefetch(time_ + ahead);
      }
      std::size_t j = i + 1;
      while (j < occ.size() && occ[j].seq == occ[i].seq) ++j;
      seq_ = occ[i].seq;
      visit_ = seq_ + 1;
      JoinLastItemset(occ.data() + i, occ.data() + j);
      OpenItemset(occ.data() + i, occ.data() + j);
      i = j;
    }
  }

 private:
  void Credit(std::uint32_t cand, std::uint64_t pos, std::int64_t start) {
    if (!e_.allowed[cand]) return;
    Tally& t = e_.tally[cand];
    if (t.visit != visit_) {
      t.visit = visit_;
      if (t.count++ == 0) e_.touched.push_back(cand);
      if (groups_ != 0) ++e_.group_tally[cand * groups_ + e_.constraints.group_of[seq_]];
    } else if (e_.first_only) {
      return;
    }
    e_.credits.push_back({pos, start, seq_, cand});
  }

  // Items after an occurrence in its own itemset join the pattern's last itemset. Occurrences of
  // one itemset share its later items: each item is credited once, with the latest start of the
  // occurrences before it.
  void JoinLastItemset(const Occurrence* begin, const Occurrence* end) {
    for (const Occurrence* o = begin; o != end;) {
      const std::int64_t itemset = time_[o->pos];
      std::int64_t start = std::numeric_limits<std::int64_t>::min();
      for (std::uint64_t k = o->pos + 1; v_[k] > 0; ++k) {
        for (; o != end && o->pos < k && time_[o->pos] == itemset; ++o) {
          start = std::max(start, o->start);
        }
        Credit(static_cast<std::uint32_t>(v_[k]) - 1, k, start);
      }
      while (o != end && time_[o->pos] == itemset) ++o;
    }
  }

  // Items of later itemsets open a new one, when some occurrence's itemset lies within the gaps
  // before theirs: a window over the occurrences' itemsets slides along the sequence, keeping
  // those with the latest starts first, so that the best start for the span is at its front.
  void OpenItemset(const Occurrence* begin, const Occurrence* end) {
    const Constraints& c = e_.constraints;
    const std::uint32_t L = e_.L;
    if (e_.first_only && c.min_gap == 1) {
      // One item per itemset, the first occurrence only, and no gap to keep: every later item.
      for (std::uint64_t k = begin->pos + 1; v_[k] != 0; ++k) {
        Credit(L + projection::ItemOf(v_[k]) - 1, k, begin->start);
      }
      return;
    }
    std::vector<typename State<W>::Open>& window = e_.window;
    window.clear();
    std::size_t head = 0;  // the window is window[head..]
    const Occurrence* next = begin;
    std::uint64_t k = begin->pos + 1;
    while (v_[k] > 0) ++k;
    for (std::int32_t v; (v = v_[k]) != 0; ++k) {
      const std::int64_t t = time_[k];
      while (next != end && time_[next->pos] < t && Apart(time_[next->pos], t) >= c.min_gap) {
        const std::int64_t itemset = time_[next->pos];
        std::int64_t start = next->start;
        for (++next; next != end && time_[next->pos] == itemset; ++next) {
          start = std::max(start, next->start);
        }
        while (window.size() > head && window.back().start <= start) window.pop_back();
        window.push_back({itemset, start});
      }
      while (window.size() > head && Apart(window[head].itemset, t) > c.max_gap) ++head;
      if (window.size() == head) {
        if (next == end) return;
        continue;
      }
      if (Apart(window[head].start, t) > c.max_span) continue;
      Credit(L + projection::ItemOf(v) - 1, k, window[head].start);
    }
  }

  State<W>& e_;
  const std::int32_t* v_;
  const std::int64_t* time_;
  SequenceNumber visit_ = 0;
  SequenceNumber seq_ = 0;  // of the sequence scanned
  std::size_t groups_;      // 0: no groups
};

// The supporting sequences of a pattern, from its occurrences (sequence by sequence).
template <class W>
const SequenceNumber* Supporting(State<W>& e, const Pattern<W>& patt) {
  if (!e.collected.limits().with_sequences) return nullptr;
  e.supporting.clear();
  for (const Occurrence& o : patt.occurrences) {
    if (e.supporting.empty() || e.supporting.back() != o.seq) e.supporting.push_back(o.seq);
  }
  return e.supporting.data();
}

// Extends the last pattern of DFS: reports and pushes its frequent extensions, those joining its
// last itemset first, each group in increasing item order.
//
// A pattern's extension can only be frequent if the parent's extension by the same item was: the
// children try only the items of their parent's frequent extensions. Dropping an item that joined
// the last itemset moves no itemset, so this holds under any constraint; dropping a whole last
// itemset joins two gaps into one, which max_gap may forbid: then what follows a new itemset may
// be any frequent item.
template <class W>
void Extend_patt(State<W>& e) {
  Pattern<W> patt = std::move(e.DFS.back());
  e.DFS.pop_back();
  for (std::uint32_t c : *patt.ilist) e.allowed[c] = 1;
  for (std::uint32_t c : *patt.slist) e.allowed[e.L + c] = 1;
  Extension<W>(e).Scan(patt);
  for (std::uint32_t c : *patt.ilist) e.allowed[c] = 0;
  for (std::uint32_t c : *patt.slist) e.allowed[e.L + c] = 0;

  std::vector<std::uint32_t>& frequent = e.frequent;
  frequent.clear();
  const std::size_t groups = e.constraints.group_theta.size();
  for (std::uint32_t c : e.touched) {
    if (e.Frequent(e.tally[c].count) && e.FrequentInAGroup(e.group_tally.data() + c * groups)) {
      frequent.push_back(c);
    }
  }
  std::sort(frequent.begin(), frequent.end());
  auto ilist = std::make_shared<CandidateList>(), slist = std::make_shared<CandidateList>();
  for (std::uint32_t c : frequent) (c < e.L ? ilist : slist)->push_back(c < e.L ? c : c - e.L);
  const bool gaps_join = e.constraints.max_gap != Constraints::kNone;
  const std::size_t first_child = e.DFS.size();
  for (std::uint32_t c : frequent) {
    auto& child = e.DFS.emplace_back();
    child.seq = patt.seq;
    child.seq.push_back(c < e.L ? static_cast<std::int32_t>(c + 1)
                                : -static_cast<std::int32_t>(c - e.L + 1));
    child.freq = e.tally[c].count;
    child.occurrences.reserve(e.tally[c].count);
    child.ilist = c < e.L ? ilist : slist;
    child.slist = c < e.L || !gaps_join ? slist : e.frequent_items;
    e.child[c] = static_cast<std::uint32_t>(e.DFS.size() - first_child);
  }
  // A candidate's credits come in position order: they are its children's occurrences.
  for (const auto& credit : e.credits) {
    if (e.child[credit.cand] != 0) {
      e.DFS[first_child + e.child[credit.cand] - 1].occurrences.push_back(
          {credit.pos, credit.start, credit.seq});
    }
  }
  e.credits.clear();
  for (std::uint32_t c : e.touched) {
    e.tally[c] = {};
    std::fill_n(e.group_tally.data() + c * groups, groups, 0);
  }
  for (std::uint32_t c : frequent) e.child[c] = 0;
  e.touched.clear();
  for (std::size_t k = first_child; k < e.DFS.size(); ++k) {
    Report(e, e.DFS[k].seq, e.DFS[k].freq, Supporting(e, e.DFS[k]));
  }
}

// Runs one search over `data` at the absolute threshold args.minsup into `collected`: single
// items first when the limits ask for them, then the extensions, depth first. `times`: see
// TimeItemsets (list input only). Throws what the shared loader throws, std::invalid_argument for
// times that do not fit, SearchStopped and MemoryLimitError from the limits.
template <class W>
void Run(Input&& data, const RunArgs& args, const Constraints& constraints,
         const std::int64_t* times, std::size_t n_times, Collected& collected);

extern template void Run<Narrow>(Input&&, const RunArgs&, const Constraints&, const std::int64_t*,
                                 std::size_t, Collected&);
extern template void Run<Wide>(Input&&, const RunArgs&, const Constraints&, const std::int64_t*,
                               std::size_t, Collected&);

template <class W>
void Run(Input&& data, const RunArgs& args, const Constraints& constraints,
         const std::int64_t* times, std::size_t n_times, Collected& collected) {
  State<W> e(collected);
  ReportScope end_report(e.report);
  e.report.Begin(args.verbose, args.out_file);
  collected.Clear();
  collected.SetLimits(args.limits);
  e.constraints = constraints;
  e.theta = static_cast<std::uint64_t>(args.minsup);
  e.start_time = std::clock();

  projection::ItemSupport<typename W::Count> support;
  if (auto* path = std::get_if<std::string>(&data)) {
    if (!projection::Load_items(e, *path, support)) {
      throw std::runtime_error("Failed to load file: " + *path);
    }
  } else {
    SequenceList& seqs = std::get<SequenceList>(data);
    for (std::size_t n = 0; n < seqs.size(); ++n) {
      for (std::int32_t v : seqs[n]) {
        const std::uint32_t a = projection::ItemOf(v);
        if (a > e.L) {
          e.L = a;
          support.Grow(a, State<W>::kBytesPerItem);
        }
        e.items.Append(v);
        support.Count1(a, n);
      }
      e.items.Close();
      ++e.N;
    }
    seqs.Release();
  }
  if (e.N >= std::numeric_limits<SequenceNumber>::max()) {
    throw std::overflow_error("gaps, spans and sequences number the sequences in 32 bits: " +
                              std::to_string(e.N) + " sequences are too many");
  }
  if (!constraints.group_theta.empty() && constraints.group_of.size() != e.N) {
    throw std::invalid_argument("groups holds " + std::to_string(constraints.group_of.size()) +
                                " labels for " + std::to_string(e.N) +
                                " sequences: give one label per sequence");
  }
  TimeItemsets(e, times, n_times);
  e.first_only = !e.items.has_itemsets() && constraints.max_gap == Constraints::kNone &&
                 constraints.max_span == Constraints::kNone;
  BuildRoots(e, support.support);
  auto items = std::make_shared<CandidateList>();
  for (Pattern<W>& root : e.DFS) items->push_back(projection::ItemOf(root.seq[0]) - 1);
  for (Pattern<W>& root : e.DFS) root.ilist = root.slist = items;
  e.frequent_items = items;
  e.allowed.assign(2 * static_cast<std::size_t>(e.L), 0);
  e.tally.assign(2 * static_cast<std::size_t>(e.L), {});
  e.child.assign(2 * static_cast<std::size_t>(e.L), 0);
  e.group_tally.assign(2 * static_cast<std::size_t>(e.L) * constraints.group_theta.size(), 0);

  for (const Pattern<W>& root : e.DFS) Report(e, root.seq, root.freq, Supporting(e, root));
  if (collected.limits().top_k != ResultLimits::kNone) {
    MostFrequentFirst<State<W>, Pattern<W>>(e, &Extend_patt<W>);
  } else {
    projection::Search(e, &Extend_patt<W>);
  }
}

}  // namespace occurrence
}  // namespace common
