#include "front/call.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "front/database_facts.h"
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

}  // namespace

void Check(const Request& r) {
  common::ValidateMinsup(r.minsup);
  const common::occurrence::Constraints& c = r.constraints;
  if (r.condensed && r.prefixes) {
    throw std::invalid_argument("output='" + Condensed(*r.condensed) +
                                "' judges each pattern against all the others: condense the "
                                "merged results of a divided search with _condense");
  }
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
  if (r.root_items && (r.occurrences() || r.top_k != kNone || !r.engine->traits.root_items)) {
    throw std::invalid_argument("root_items limits the roots of a plain search: not with top_k, "
                                "gaps, spans, times or with_sequences, nor on " +
                                std::string(r.engine->name));
  }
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

// Patterns of one item with their supports, first, then the engine's patterns: copies the flat
// arrays once (the single items are few, the engine's patterns many).
common::Collected::Arrays WithSingleItems(common::Collected::Arrays engine_patterns,
                                          const std::vector<std::int32_t>& items,
                                          const common::DatabaseFacts& facts) {
  common::Collected::Arrays out;
  const std::size_t n = items.size() + engine_patterns.ends.size();
  out.values.reserve(items.size() + engine_patterns.values.size());
  out.ends.reserve(n);
  out.supports.reserve(n);
  for (std::int32_t item : items) {
    const std::int32_t value = -item;
    out.values.push_back(value);
    out.ends.push_back(out.values.size());
    out.supports.push_back(facts.item_support[static_cast<std::size_t>(item) - 1]);
  }
  const std::size_t shift = items.size();
  out.values.append(engine_patterns.values.data(), engine_patterns.values.size());
  for (std::size_t i = 0; i < engine_patterns.ends.size(); ++i) {
    out.ends.push_back(engine_patterns.ends[i] + shift);
  }
  out.supports.append(engine_patterns.supports.data(), engine_patterns.supports.size());
  return out;
}

// Preprocessing renumbers the frequent items 1, 2, ... in increasing order: back to the file's.
void MapBack(common::MappedArray<std::int32_t>& values, const std::vector<std::int32_t>& frequent) {
  std::int32_t* v = values.data();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::int32_t item = frequent[static_cast<std::size_t>(std::abs(v[i])) - 1];
    v[i] = v[i] < 0 ? -item : item;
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
common::RunArgs EngineArgs(const Request& r, std::uint64_t threshold,
                           const std::vector<std::int32_t>& single_items,
                           const common::DatabaseFacts& facts, common::PrefixScope&& scope) {
  common::RunArgs args;
  args.minsup = static_cast<double>(threshold);
  args.time_limit = std::numeric_limits<std::uint32_t>::max();
  args.preproc = r.preproc;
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
    } else if (out.threads > 1) {
      common::ParallelWaiter& waiter = hooks.Waiter();
      struct KeepTimes {
        common::ParallelWaiter& waiter;
        std::vector<double>& times;
        ~KeepTimes() { times = std::move(waiter.task_seconds); }
      } keep{waiter, out.task_seconds};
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

// The floor of a top_k call: the search's, or that of the single items where none ran.
std::uint64_t TopKFloor(const Request& r, const common::RunArgs& args,
                        const common::Collected& collected) {
  common::TopSupports top;
  top.Reset(r.top_k == kNone ? 0 : r.top_k, 0);
  for (std::uint64_t support : args.limits.top_k_known) top.Add(support);
  return std::max(collected.floor(), top.floor());
}

}  // namespace

Outcome Run(Request&& r, Hooks& hooks) {
  const std::unique_ptr<engines::Session> session = r.engine->session();
  common::Collected& collected = session->collected();
  hooks.Begin(collected);

  const auto* path = std::get_if<std::string>(&r.input);
  const bool renumbered =
      path != nullptr && r.preproc && r.engine->traits.preproc_renumbers && !r.occurrences();
  const bool need_supports = renumbered || r.min_length == 1;
  common::DatabaseFacts facts =
      path != nullptr ? common::ReadFacts(*path, need_supports)
                      : common::ReadFacts(std::get<common::SequenceList>(r.input), need_supports);
  const std::uint64_t threshold = common::CallThreshold(r.minsup, facts.sequences);
  // The frequent items, when their supports were read: with preprocessing the engine numbers
  // them 1, 2, ... (the scope is turned into those numbers), and they are the single items.
  const std::vector<std::int32_t> frequent = facts.FrequentItems(threshold);
  Scopes scopes = ScopesOf(r.prefixes, r.root_items, renumbered, frequent);
  const std::vector<std::int32_t> single_items = SingleItems(r, frequent, scopes.file);
  const common::RunArgs args = EngineArgs(r, threshold, single_items, facts, std::move(scopes.engine));
  const bool writing = hooks.Writing(renumbered ? &frequent : nullptr, single_items, facts);

  Outcome out;
  out.threads = ThreadsOf(r);
  if (single_items.size() == r.max_patterns) {
    out.stopped = "max_patterns";
  } else if (r.max_length >= (r.occurrences() ? 1 : 2) && !scopes.empty) {
    out.stopped = Search(r, *session, args, hooks, out);
  }
  const std::uint64_t floor = TopKFloor(r, args, collected);
  if (writing) out.written = hooks.Written(collected);
  out.held_bytes = collected.bytes();

  common::Collected::Arrays arrays = collected.Take();
  if (renumbered) MapBack(arrays.values, frequent);
  if (!single_items.empty() && !writing) {
    arrays = WithSingleItems(std::move(arrays), single_items, facts);
  }
  // The floor rose while the search went on: what was found before may fall short of it.
  if (floor > threshold) arrays = common::KeepOnly(arrays, common::Reaching(arrays, floor));
  if (r.condensed) {
    arrays = common::KeepOnly(arrays, common::KeptPatterns(arrays.values.data(), arrays.ends.data(),
                                                           arrays.supports.data(),
                                                           arrays.ends.size(), *r.condensed));
  }
  out.patterns = std::move(arrays);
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

std::vector<std::uint32_t> TableOrder(const std::int32_t* values, std::size_t n_values,
                                      const std::uint64_t* ends, const std::uint64_t* supports,
                                      std::size_t n) {
  CheckEnds(ends, n, n_values);
  auto begin_of = [&](std::size_t i) { return i == 0 ? std::uint64_t{0} : ends[i - 1]; };
  auto code = [](std::int32_t v) {
    const std::uint64_t a = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(v)));
    return 2 * a - (v < 0 ? 1 : 0);
  };
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (supports[a] != supports[b]) return supports[a] > supports[b];
    const std::uint64_t a_end = ends[a], b_end = ends[b];
    std::uint64_t i = begin_of(a), j = begin_of(b);
    for (; i < a_end && j < b_end; ++i, ++j) {
      if (values[i] != values[j]) return code(values[i]) < code(values[j]);
    }
    return i == a_end && j < b_end;
  });
  return order;
}

}  // namespace front
