#include "front/call.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "front/database_facts.h"
#include "common/parallel.h"
#include "common/phases.h"
#include "common/threshold.h"
#include "common/top_supports.h"

namespace front {

bool Request::occurrences() const {
  const common::occurrence::Constraints none;
  return with_sequences || times != nullptr || constraints.min_gap != none.min_gap ||
         constraints.max_gap != none.max_gap || constraints.max_span != none.max_span;
}

const engines::Entry& EngineNamed(const std::string& name) {
  if (const engines::Entry* engine = engines::Find(name)) return *engine;
  std::string names;
  for (const engines::Entry& e : engines::kAll) names += (names.empty() ? "" : ", ") + std::string(e.name);
  throw std::invalid_argument("engine must be one of " + names + "; got '" + name + "'");
}

std::optional<common::Condensed> CondensedOutput(const std::string& output, const char* argument) {
  if (output == "all") return std::nullopt;
  if (output == "closed") return common::Condensed::kClosed;
  if (output == "maximal") return common::Condensed::kMaximal;
  throw std::invalid_argument(std::string(argument) + " must be 'all', 'closed' or 'maximal', got '" +
                              output + "'");
}

namespace {

std::string Condensed(common::Condensed mode) {
  return mode == common::Condensed::kClosed ? "closed" : "maximal";
}

// The engines that serve both top_k and the searches that keep every occurrence.
std::string ServingEngines() {
  std::string serving;
  for (const engines::Entry& e : engines::kAll) {
    if (e.traits.occurrences && e.traits.top_k) {
      serving += (serving.empty() ? "" : " and ") + std::string(e.name);
    }
  }
  return serving;
}

void CheckGroups(const Request& r) {
  const common::occurrence::Constraints& c = r.constraints;
  if (!c.group_theta.empty() || !c.group_of.empty()) {
    if (c.group_theta.empty() || !r.with_sequences) {
      throw std::invalid_argument("group_of and group_thresholds go together, in a search "
                                  "with_sequences (the groups are counted from the sequences)");
    }
    for (std::uint32_t g : c.group_of) {
      if (g >= c.group_theta.size()) {
        throw std::invalid_argument("group_of names group " + std::to_string(g) + ", beyond the " +
                                    std::to_string(c.group_theta.size()) + " group_thresholds");
      }
    }
  }
}

void CheckGaps(const Request& r) {
  const common::occurrence::Constraints& c = r.constraints;
  if (c.min_gap > c.max_gap) {
    throw std::invalid_argument("min_gap " + std::to_string(c.min_gap) + " is beyond max_gap " +
                                std::to_string(c.max_gap) + ": no itemsets could follow one another");
  }
  // A longer pattern may gain support when max_gap is set (an itemset put between two others
  // bridges their gap), so closedness and maximality have no meaning there.
  if (r.condensed && c.max_gap != common::occurrence::Constraints::kNone) {
    throw std::invalid_argument("output='" + Condensed(*r.condensed) + "' does not combine with "
                                "max_gap: a pattern's longer patterns may have a higher support "
                                "under it");
  }
}

}  // namespace

void Check(const Request& r) {
  common::ValidateMinsup(r.minsup);
  if (r.condensed && r.prefixes) {
    throw std::invalid_argument("output='" + Condensed(*r.condensed) +
                                "' judges each pattern against all the others: condense the "
                                "merged results of a divided search with _condense");
  }
  CheckGroups(r);
  if (r.root_items && (r.occurrences() || r.top_k != kNone || !r.engine->traits.root_items)) {
    throw std::invalid_argument("root_items limits the roots of a plain search: not with top_k, "
                                "gaps, spans, times or with_sequences, nor on " +
                                std::string(r.engine->name));
  }
  CheckGaps(r);
  if (r.time_slice > 0 && (r.occurrences() || r.top_k != kNone || r.condensed || r.verbose)) {
    throw std::invalid_argument("time_slice hands back the rest of a plain search: not with top_k, "
                                "output, gaps, spans, times, with_sequences or verbose");
  }
  if ((r.occurrences() && !r.engine->traits.occurrences) ||
      (r.top_k != kNone && !r.engine->traits.top_k)) {
    throw std::invalid_argument("top_k, min_gap, max_gap, max_span, times and with_sequences are "
                                "searched by " + ServingEngines() + ", not by " + r.engine->name);
  }
  // Times belong to itemsets of sequences given as lists.
  if (r.times != nullptr && std::holds_alternative<std::string>(r.input)) {
    throw std::invalid_argument("times apply to sequences given as lists, not to a file");
  }
}

namespace {

std::size_t UsableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Makes room for n entries before those of `array`, in place: the array grows at its end, where
// its mapping mostly has the pages already, and its entries move up, adding `add` to each (a
// large array in parts side by side: each part moves within itself, then the n entries it
// had to leave go to the start of the next). Returns the room.
template <class T>
T* Prepend(common::MappedArray<T>& array, std::size_t n, T add = 0) {
  constexpr std::size_t kPartBytes = std::size_t{1} << 20;
  const std::size_t held = array.size();
  array.extend(n);
  T* v = array.data();
  const std::size_t parts = std::min(common::StepParts(held * sizeof(T), kPartBytes), held / (n + 1) + 1);
  std::vector<T> tails(parts * n);
  const auto cut = [held, parts](std::size_t p) { return held * p / parts; };
  for (std::size_t p = 0; p < parts; ++p) {
    std::copy(v + cut(p + 1) - std::min(n, cut(p + 1) - cut(p)), v + cut(p + 1), tails.begin() + p * n);
  }
  common::RunParts(parts, [&](std::size_t p) {
    const std::size_t begin = cut(p), end = cut(p + 1), kept = end - begin - std::min(n, end - begin);
    std::memmove(v + begin + n, v + begin, kept * sizeof(T));
    for (std::size_t i = begin + n; i < begin + n + kept; ++i) v[i] += add;
  });
  for (std::size_t p = 0; p < parts; ++p) {
    const std::size_t count = std::min(n, cut(p + 1) - cut(p));
    for (std::size_t i = 0; i < count; ++i) v[cut(p + 1) + n - count + i] = tails[p * n + i] + add;
  }
  return v;
}

}  // namespace

// The single items join the engine's arrays in place (the result is never held twice).
common::Collected::Arrays WithSingleItems(common::Collected::Arrays patterns,
                                          const std::vector<std::int32_t>& items,
                                          const common::DatabaseFacts& facts) {
  const std::size_t n = items.size();
  std::int32_t* values = Prepend(patterns.values, n);
  std::size_t* ends = Prepend(patterns.ends, n, n);
  std::uint64_t* supports = Prepend(patterns.supports, n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = -items[i];
    ends[i] = i + 1;
    supports[i] = facts.item_support[static_cast<std::size_t>(items[i]) - 1];
  }
  return patterns;
}

namespace {

// Preprocessing renumbers the frequent items 1, 2, ... in increasing order: back to the file's,
// on `threads` threads for a large result.
void MapBack(common::MappedArray<std::int32_t>& values, const std::vector<std::int32_t>& frequent,
             std::size_t threads = 1) {
  std::int32_t* v = values.data();
  const std::size_t n = values.size();
  constexpr std::size_t kLeastPart = std::size_t{1} << 20;
  const std::size_t parts = std::max<std::size_t>(1, std::min(threads, n / kLeastPart));
  common::RunParts(parts, [&](std::size_t part) {
    for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
      const std::int32_t item = frequent[static_cast<std::size_t>(std::abs(v[i])) - 1];
      v[i] = v[i] < 0 ? -item : item;
    }
  }, parts);
}

void MapBack(std::vector<std::int32_t>& values, const std::vector<std::int32_t>& frequent) {
  for (std::int32_t& v : values) {
    const std::int32_t item = frequent[static_cast<std::size_t>(std::abs(v)) - 1];
    v = v < 0 ? -item : item;
  }
}

// A prefix in file item numbers into the engine's numbers after preprocessing; false when one of
// its items is infrequent (no pattern can begin with it).
bool Renumber(std::vector<std::int32_t>& prefix, const std::vector<std::int32_t>& frequent) {
  for (std::int32_t& v : prefix) {
    const std::int32_t item = v < 0 ? -v : v;
    auto it = std::lower_bound(frequent.begin(), frequent.end(), item);
    if (it == frequent.end() || *it != item) return false;
    const auto renumbered = static_cast<std::int32_t>(it - frequent.begin() + 1);
    v = v < 0 ? -renumbered : renumbered;
  }
  return true;
}

// The call's scopes: in file numbers (for the single items) and in the engine's.
struct Scopes {
  common::PrefixScope file, engine;
  bool empty = false;  // prefixes or root items were given, and none can begin a pattern
};

Scopes ScopesOf(std::optional<std::vector<std::vector<std::int32_t>>>& prefixes,
                const std::optional<std::vector<std::int32_t>>& root_items, bool renumbered,
                const std::vector<std::int32_t>& frequent) {
  Scopes scopes;
  if (root_items) {
    std::vector<std::int32_t> engine_roots;
    for (std::int32_t item : *root_items) {
      std::vector<std::int32_t> root{item};
      if (!renumbered || Renumber(root, frequent)) engine_roots.push_back(root[0]);
    }
    scopes.empty = engine_roots.empty();
    scopes.file.SetRootItems(*root_items);
    scopes.engine.SetRootItems(std::move(engine_roots));
  }
  if (!prefixes) return scopes;
  bool any = false;
  for (std::vector<std::int32_t>& prefix : *prefixes) {
    scopes.file.Add(prefix);
    if (renumbered && !Renumber(prefix, frequent)) continue;
    if (!prefix.empty()) any = true;
    scopes.engine.Add(std::move(prefix));
  }
  scopes.empty = scopes.empty || !any;
  return scopes;
}

// The frequent single items the call reports itself (the occurrence search reports its own).
std::vector<std::int32_t> SingleItems(const Request& r, const std::vector<std::int32_t>& frequent,
                                      const common::PrefixScope& scope) {
  std::vector<std::int32_t> items;
  if (r.min_length == 1 && r.max_length >= 1 && !r.occurrences()) {
    for (std::int32_t item : frequent) {
      const std::int32_t value = -item;
      if (scope.Holds(&value, 1)) items.push_back(item);
    }
  }
  if (items.size() > r.max_patterns) items.resize(r.max_patterns);
  return items;
}

// The engine's settings: the absolute threshold (every engine then uses the same one), no time
// budget of its own (the binding's deadline rules) and the call's limits.
common::RunArgs EngineArgs(const Request& r, bool preproc, std::uint64_t threshold,
                           const std::vector<std::int32_t>& single_items,
                           const common::DatabaseFacts& facts, common::PrefixScope&& scope) {
  common::RunArgs args;
  args.minsup = static_cast<double>(threshold);
  args.time_limit = std::numeric_limits<std::uint32_t>::max();
  args.preproc = preproc;
  args.verbose = r.verbose;
  common::ResultLimits& limits = args.limits;
  limits.max_patterns = r.max_patterns == kNone ? kNone : r.max_patterns - single_items.size();
  limits.max_length = r.max_length;
  // The occurrence search reports single items itself, with their sequences.
  limits.min_length = r.occurrences() ? r.min_length : std::max<std::uint64_t>(r.min_length, 2);
  limits.with_sequences = r.with_sequences;
  limits.top_k = r.top_k;
  for (std::int32_t item : single_items) {
    limits.top_k_known.push_back(facts.item_support[static_cast<std::size_t>(item) - 1]);
  }
  limits.memory_budget = r.memory_budget;
  limits.stop_at_budget = true;
  limits.as_python_lists = false;
  limits.scope = std::move(scope);
  return args;
}

// Reports printed with verbose keep the order of a single search only on one thread; the
// searches that keep every occurrence, and the top-k search's rising threshold, run on one.
std::size_t ThreadsOf(const Request& r) {
  if (r.verbose || r.occurrences() || r.top_k != kNone) return 1;
  return r.threads != 0 ? UsefulThreads(r.threads) : UsableCores();
}

const char* StopOf(const common::SearchStopped& e) {
  switch (e.reason()) {
    case common::SearchStopped::Reason::kTimeLimit: return "time_limit";
    case common::SearchStopped::Reason::kMemoryBudget: return "memory_budget";
    default: return "max_patterns";
  }
}

}  // namespace

std::size_t UsefulThreads(std::uint64_t asked) {
  const std::size_t most = std::max<std::size_t>(16, 2 * UsableCores());
  return asked != 0 && asked < most ? static_cast<std::size_t>(asked) : most;
}

namespace {

// Runs the engine's search for the request into the session's collected list: the occurrence
// search, a divided one, or one on this thread. Returns why it stopped early, or nullptr.
const char* Search(Request& r, engines::Session& session, const common::RunArgs& args,
                   Hooks& hooks, Outcome& out) {
  try {
    if (r.occurrences()) {
      r.engine->occurrences(std::move(r.input), args, r.constraints, r.times, r.n_times,
                            session.collected());
    } else if (out.threads > 1 || r.time_slice > 0) {
      common::ParallelWaiter& waiter = hooks.Waiter();
      struct KeepTimes {
        common::ParallelWaiter& waiter;
        std::vector<double>& times;
        ~KeepTimes() { times = std::move(waiter.task_seconds); }
      } keep{waiter, out.task_seconds};
      waiter.time_slice = r.time_slice;
      session.SearchParallel(std::move(r.input), args, out.threads, waiter);
    } else {
      session.Search(std::move(r.input), args);
    }
  } catch (const common::SearchStopped& e) {
    return StopOf(e);
  } catch (...) {
    if (const char* reason = hooks.StopReason(std::current_exception())) return reason;
    throw;
  }
  return nullptr;
}

// Where the patterns a time slice left unexplored resume, in the call's item numbers: those below
// the threshold or the length limit have nothing below them, and a pattern outside the scope
// resumes from the prefixes of the scope that begin with it.
// The single items, reported by the call, and the engine's patterns reach the call's min_length.
std::vector<Resume> ResumesOf(const std::vector<common::Unexplored>& unexplored,
                              const Request& r, const common::RunArgs& args,
                              std::uint64_t threshold, const std::vector<std::int32_t>* frequent) {
  const common::PrefixScope& scope = args.limits.scope;
  std::vector<Resume> resumes;
  for (const common::Unexplored& u : unexplored) {
    const std::vector<std::int32_t>& p = u.pattern;
    if (u.support < threshold || p.size() >= r.max_length) continue;
    const bool reported = scope.Holds(p.data(), p.size()) && p.size() >= r.min_length;
    for (std::vector<std::int32_t>& prefix : scope.ResumeFrom(p.data(), p.size())) {
      Resume resume{std::move(prefix), u.support, false};
      resume.reported = reported && resume.prefix.size() == p.size();
      if (frequent != nullptr) MapBack(resume.prefix, *frequent);
      resumes.push_back(std::move(resume));
    }
  }
  return resumes;
}

// The floor of a top_k call: the search's, or that of the single items where none ran.
std::uint64_t TopKFloor(const Request& r, const common::RunArgs& args,
                        const common::Collected& collected) {
  common::TopSupports top;
  top.Reset(r.top_k == kNone ? 0 : r.top_k, 0);
  for (std::uint64_t support : args.limits.top_k_known) top.Add(support);
  return std::max(collected.floor(), top.floor());
}

// A divided search has the frequent items renumbered 1, 2, ... as preprocessing does: each
// thread's tables are sized by the largest item number, which in a file of sparse numbers (in
// the hundreds of thousands) costs every thread megabytes to fill before it starts.
bool Renumbered(const Request& r, std::size_t threads) {
  const auto* path = std::get_if<std::string>(&r.input);
  return path != nullptr && (r.preproc || threads > 1) && r.engine->traits.preproc_renumbers &&
         !r.occurrences();
}

// The input's facts, with the items' supports where renumbering or the single items need them.
common::DatabaseFacts FactsOf(const Request& r, bool renumbered) {
  const auto* path = std::get_if<std::string>(&r.input);
  const bool need_supports = renumbered || r.min_length == 1;
  return path != nullptr
             ? common::ReadFacts(*path, need_supports)
             : common::ReadFacts(std::get<common::SequenceList>(r.input), need_supports);
}

// The patterns the call reports of those found.
common::Collected::Arrays Reported(const Request& r, common::Collected::Arrays arrays,
                                   std::uint64_t floor, std::uint64_t threshold) {
  // The floor rose while the search went on: what was found before may fall short of it.
  if (floor > threshold) arrays = common::KeepOnly(arrays, common::Reaching(arrays, floor));
  if (r.condensed) {
    arrays = common::KeepOnly(arrays, common::KeptPatterns(arrays.values.data(), arrays.ends.data(),
                                                           arrays.supports.data(),
                                                           arrays.ends.size(), *r.condensed));
  }
  return arrays;
}

}  // namespace

Outcome Run(Request&& r, Hooks& hooks) {
  common::PhaseClock phases;
  const common::PhaseScope timing(phases);
  const std::unique_ptr<engines::Session> session = r.engine->session();
  common::Collected& collected = session->collected();
  hooks.Begin(collected);

  const std::size_t threads = ThreadsOf(r);
  const common::StepThreads step_threads(std::min(threads, UsableCores()));
  const bool renumbered = Renumbered(r, threads);
  common::DatabaseFacts facts = FactsOf(r, renumbered);
  const std::uint64_t threshold = common::CallThreshold(r.minsup, facts.sequences);
  // The frequent items, when their supports were read: with preprocessing the engine numbers
  // them 1, 2, ... (the scope is turned into those numbers), and they are the single items.
  const std::vector<std::int32_t> frequent = facts.FrequentItems(threshold);
  Scopes scopes = ScopesOf(r.prefixes, r.root_items, renumbered, frequent);
  const std::vector<std::int32_t> single_items = SingleItems(r, frequent, scopes.file);
  common::RunArgs args = EngineArgs(r, r.preproc || renumbered, threshold, single_items, facts,
                                   std::move(scopes.engine));
  if (renumbered) args.item_supports = &facts.item_support;
  const bool writing = hooks.Writing(renumbered ? &frequent : nullptr, single_items, facts);
  common::MarkPhase("facts");

  Outcome out;
  out.threads = threads;
  if (single_items.size() == r.max_patterns) {
    out.stopped = "max_patterns";
  } else if (r.max_length >= (r.occurrences() ? 1 : 2) && !scopes.empty) {
    out.stopped = Search(r, *session, args, hooks, out);
  }
  common::MarkPhase(out.threads > 1 ? "gather" : "search");
  const std::uint64_t floor = TopKFloor(r, args, collected);
  if (out.stopped == nullptr && !hooks.Waiter().unexplored.empty()) {
    out.unexplored = ResumesOf(hooks.Waiter().unexplored, r, args, threshold,
                               renumbered ? &frequent : nullptr);
    hooks.Waiter().unexplored.clear();
    if (!out.unexplored.empty()) out.stopped = "time_slice";
  }
  if (writing) out.written = hooks.Written(collected);
  out.held_bytes = collected.bytes();

  common::Collected::Arrays arrays = collected.Take();
  if (renumbered) MapBack(arrays.values, frequent, out.threads);
  if (!single_items.empty() && !writing) {
    arrays = WithSingleItems(std::move(arrays), single_items, facts);
  }
  out.patterns = Reported(r, std::move(arrays), floor, threshold);
  common::MarkPhase("result");
  out.phase_seconds = std::move(phases.phases);
  out.sequences = facts.sequences;
  out.threshold = std::max(threshold, floor);
  return out;
}

void WriteOut(common::Collected& collected, const std::vector<std::int32_t>* frequent,
              const std::function<void(common::Collected::Arrays&&)>& write) {
  constexpr std::size_t kSlice = std::size_t{1} << 15;
  for (std::size_t begin = 0; begin < collected.size(); begin += kSlice) {
    const std::size_t n = std::min(kSlice, collected.size() - begin);
    common::Collected::Arrays arrays;
    arrays.values.append(collected[begin].values, collected.ValuesIn(begin, begin + n));
    std::size_t* ends = arrays.ends.extend(n);
    std::uint64_t* supports = arrays.supports.extend(n);
    for (std::size_t i = 0; i < n; ++i) {
      ends[i] = (i == 0 ? 0 : ends[i - 1]) + collected[begin + i].length;
      supports[i] = collected.support(begin + i);
    }
    if (frequent != nullptr) MapBack(arrays.values, *frequent);
    write(std::move(arrays));
  }
  collected.Forget();
}

common::Collected::Arrays SingleItemArrays(const std::vector<std::int32_t>& items,
                                           const common::DatabaseFacts& facts) {
  return WithSingleItems({}, items, facts);
}

void CheckEnds(const std::uint64_t* ends, std::size_t n, std::size_t n_values) {
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ends[i] < previous || ends[i] > n_values) {
      throw std::invalid_argument("ends must be increasing offsets into values");
    }
    previous = ends[i];
  }
}

namespace {

// A pattern's place in the table order with what decides most comparisons held beside it, so a
// sort rarely reads the patterns themselves: the support and the codes of the first two values.
struct TableKey {
  std::uint64_t support;
  std::uint64_t head;  // code of the first value << 32 | code of the second (0: none)
  std::uint32_t index;
};

// A value's rank in the table order of values: by item, an itemset's opening value before a
// continuing one. From 1 up: 0 stands for no value.
std::uint64_t Code(std::int32_t v) {
  const std::uint64_t a = common::ItemOf(v);
  return 2 * a - (v < 0 ? 1 : 0);
}

// Sorts keys[0, n) in runs side by side, one per thread, merged a pair at a time (each round's
// pairs side by side).
template <class Before>
void SortSideBySide(TableKey* keys, std::size_t n, std::size_t threads, Before before) {
  constexpr std::size_t kLeastRun = std::size_t{1} << 14;
  const std::size_t runs = std::max<std::size_t>(1, std::min(threads, n / kLeastRun));
  std::vector<std::size_t> bounds;  // run r is [bounds[r], bounds[r + 1])
  for (std::size_t r = 0; r <= runs; ++r) bounds.push_back(n * r / runs);
  common::RunParts(runs, [&](std::size_t r) { std::sort(keys + bounds[r], keys + bounds[r + 1], before); }, runs);
  common::MappedArray<TableKey> merged;
  TableKey* from = keys;
  TableKey* to = runs > 1 ? merged.extend(n) : nullptr;
  while (bounds.size() > 2) {
    const std::size_t pairs = (bounds.size() - 1) / 2;
    common::RunParts(pairs + (bounds.size() - 1) % 2, [&](std::size_t k) {
      TableKey* first = from + bounds[2 * k];
      TableKey* middle = from + bounds[2 * k + 1];
      if (k == pairs) {  // the odd run left over
        std::copy(first, middle, to + bounds[2 * k]);
      } else {
        std::merge(first, middle, middle, from + bounds[2 * k + 2], to + bounds[2 * k], before);
      }
    }, pairs + (bounds.size() - 1) % 2);
    std::vector<std::size_t> next;
    for (std::size_t r = 0; r < bounds.size(); r += 2) next.push_back(bounds[r]);
    if (next.back() != n) next.push_back(n);
    bounds = std::move(next);
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + n, keys);
}

// Supports up to this bound are counted in a table to sort by them first.
constexpr std::uint64_t kCountedSupports = std::uint64_t{1} << 22;

// Counted by support, highest first: each support's patterns are then sorted apart, the
// largest groups first, side by side, with no merging.
template <class KeyOf, class Before>
void SortCounted(TableKey* keys, const std::uint64_t* supports, std::size_t n, std::uint64_t most,
                 std::size_t threads, KeyOf key_of, Before among_equals) {
  std::vector<std::uint32_t> place(static_cast<std::size_t>(most) + 2, 0);
  for (std::size_t i = 0; i < n; ++i) ++place[static_cast<std::size_t>(most - supports[i]) + 1];
  for (std::size_t s = 1; s < place.size(); ++s) place[s] += place[s - 1];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> groups;  // [begin, end) of a support
  for (std::size_t s = 0; s + 1 < place.size(); ++s) {
    if (place[s + 1] - place[s] > 1) groups.emplace_back(place[s], place[s + 1]);
  }
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return a.second - a.first > b.second - b.first;
  });
  for (std::size_t i = 0; i < n; ++i) keys[place[static_cast<std::size_t>(most - supports[i])]++] = key_of(i);
  // A group larger than a thread's share is itself sorted on every thread.
  std::size_t large = 0;
  for (; large < groups.size() && groups[large].second - groups[large].first > n / threads; ++large) {
    SortSideBySide(keys + groups[large].first, groups[large].second - groups[large].first,
                   threads, among_equals);
  }
  std::atomic<std::size_t> next{large};
  const std::size_t sorters = std::min(threads, std::max<std::size_t>(1, n >> 14));
  common::RunParts(sorters, [&](std::size_t) {
    for (std::size_t g; (g = next.fetch_add(1)) < groups.size();) {
      std::sort(keys + groups[g].first, keys + groups[g].second, among_equals);
    }
  }, sorters);
}

}  // namespace

std::vector<std::uint32_t> TableOrder(const std::int32_t* values, std::size_t n_values,
                                      const std::uint64_t* ends, const std::uint64_t* supports,
                                      std::size_t n, std::size_t threads) {
  CheckEnds(ends, n, n_values);
  if (threads == 0) threads = UsableCores();
  auto begin_of = [&](std::size_t i) { return i == 0 ? std::uint64_t{0} : ends[i - 1]; };
  auto key_of = [&](std::size_t i) {
    const std::uint64_t b = begin_of(i), length = ends[i] - b;
    return TableKey{supports[i],
                    (length > 0 ? Code(values[b]) << 32 : 0) | (length > 1 ? Code(values[b + 1]) : 0),
                    static_cast<std::uint32_t>(i)};
  };
  // The order among patterns of one support; a total order (equal patterns by their places),
  // so that however the sort is divided the order is the same.
  auto among_equals = [&](const TableKey& a, const TableKey& b) {
    if (a.head != b.head) return a.head < b.head;
    const std::uint64_t a_end = ends[a.index], b_end = ends[b.index];
    std::uint64_t i = begin_of(a.index) + 2, j = begin_of(b.index) + 2;
    for (; i < a_end && j < b_end; ++i, ++j) {
      if (values[i] != values[j]) return Code(values[i]) < Code(values[j]);
    }
    if ((i < a_end) != (j < b_end)) return j < b_end;
    return a.index < b.index;
  };
  common::MappedArray<TableKey> held;
  TableKey* keys = held.extend(n);
  const std::uint64_t most = n == 0 ? 0 : *std::max_element(supports, supports + n);
  if (most < kCountedSupports) {
    SortCounted(keys, supports, n, most, threads, key_of, among_equals);
  } else {
    for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(i);
    SortSideBySide(keys, n, threads, [&](const TableKey& a, const TableKey& b) {
      if (a.support != b.support) return a.support > b.support;
      return among_equals(a, b);
    });
  }
  std::vector<std::uint32_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = keys[k].index;
  return order;
}

SortedTable TableSorted(const std::int32_t* values, std::size_t n_values,
                        const std::uint64_t* ends, const std::uint64_t* supports, std::size_t n,
                        std::size_t threads) {
  if (threads == 0) threads = UsableCores();
  const std::vector<std::uint32_t> order = TableOrder(values, n_values, ends, supports, n, threads);
  auto begin_of = [&](std::size_t i) { return i == 0 ? std::uint64_t{0} : ends[i - 1]; };
  SortedTable table;
  std::uint64_t* sorted_ends = table.ends.extend(n);
  std::uint64_t* lengths = table.lengths.extend(n);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = order[k];
    lengths[k] = ends[i] - begin_of(i);
    total += lengths[k];
    sorted_ends[k] = total;
  }
  std::int32_t* sorted_values = table.values.extend(static_cast<std::size_t>(total));
  std::uint64_t* sorted_supports = table.supports.extend(n);
  std::uint64_t* indices = table.indices.extend(n);
  // The patterns' values copied to their places side by side: each part's places are known.
  const std::size_t parts = std::max<std::size_t>(1, std::min(threads, n >> 16));
  common::RunParts(parts, [&](std::size_t part) {
    for (std::size_t k = n * part / parts; k < n * (part + 1) / parts; ++k) {
      const std::uint32_t i = order[k];
      std::memcpy(sorted_values + sorted_ends[k] - lengths[k], values + begin_of(i),
                  sizeof(std::int32_t) * lengths[k]);
      sorted_supports[k] = supports[i];
      indices[k] = i;
    }
  }, parts);
  return table;
}

}  // namespace front
