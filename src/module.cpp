// The _zelkor module: converts Python arguments into an engine's run or the front end's request,
// calls it on the caller's thread, and turns its outcome into a dictionary. What the interpreter
// lends a call of the package's entry is in binding/call_hooks.h, the entries over flat pattern
// arrays in binding/arrays.cpp, the readers of single arguments in binding/values.cpp.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "binding/arrays.h"
#include "binding/call_hooks.h"
#include "binding/casters.h"
#include "binding/values.h"
#include "common/console.h"
#include "common/interrupt.h"
#include "common/limits.h"
#include "common/memory.h"
#include "common/run.h"
#include "common/sequences.h"
#include "common/threshold.h"
#include "engines.h"
#include "front/call.h"
#include "front/condense.h"
#include "front/condensed_search.h"
#include "front/resident.h"

namespace py = pybind11;


namespace {

using namespace binding;

// The public functions run on each engine's long-lived state, so a call must not start while
// another one runs on the same engine. A call from another thread (one that got the interpreter
// lock while a signal handler of the running call let go of it) waits its turn with the lock let
// go; a call from a signal handler run by the engine's interrupt poll, on the thread of the
// running call, cannot wait for it and is refused. The flags are read and written under the
// interpreter lock only.
class BusyGuard {
 public:
  explicit BusyGuard(const engines::Entry& engine)
      : owner_(owners_[static_cast<std::size_t>(&engine - engines::kAll.data())]) {
    const std::thread::id me = std::this_thread::get_id();
    while (owner_ != std::thread::id()) {
      if (owner_ == me) {
        throw std::runtime_error(std::string(engine.name) +
                                 " is busy with another call (from a signal handler during a call "
                                 "on this thread); an engine runs one call at a time");
      }
      py::gil_scoped_release let_go;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    owner_ = me;
  }
  ~BusyGuard() { owner_ = std::thread::id(); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

  // A child of fork() has only the thread that forked: no call runs there, whatever ran before.
  static void FreeAllInChild() { owners_.fill(std::thread::id()); }

 private:
  static inline std::array<std::thread::id, engines::kAll.size()> owners_{};
  std::thread::id& owner_;
};

// Appending the reports to the database being read would corrupt it.
void RefuseOutputOntoInput(const std::string& path, const std::string& out_file) {
  struct stat in, out;
  if (::stat(path.c_str(), &in) == 0 && ::stat(out_file.c_str(), &out) == 0 &&
      in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    throw std::invalid_argument("out_file is the input file '" + path +
                                "': the reports would be appended to the data");
  }
}

py::dict Call(const engines::Entry& engine, const py::object& data, double minsup,
              std::uint32_t time_limit, bool preproc, bool use_dic, bool verbose,
              const std::string& out_file) {
  common::RunArgs args{minsup, time_limit, preproc, use_dic, verbose, out_file, {}};
  common::Input input = ToInput(data.ptr());
  if (auto* path = std::get_if<std::string>(&input); path != nullptr && !out_file.empty()) {
    RefuseOutputOntoInput(*path, out_file);
  }
  BusyGuard busy(engine);
  common::RunResult result = engine.run(std::move(input), args);
  py::dict out;
  for (const common::ResultEntry& entry : result) {
    if (auto* patterns = std::get_if<common::Collected*>(&entry.value)) {
      out[entry.key.c_str()] = ToPython(**patterns);
    } else if (auto* count = std::get_if<std::int64_t>(&entry.value)) {
      out[entry.key.c_str()] = py::int_(*count);
    } else {
      out[entry.key.c_str()] = py::float_(std::get<std::function<double()>>(entry.value)());
    }
  }
  return out;
}

void DefEngine(py::module_& m, const engines::Entry& engine) {
  m.def(
      engine.name,
      [&engine](const py::object& data, MinsupArg minsup, TimeLimitArg time_limit,
                FlagArg<0> preproc, FlagArg<1> use_dic, FlagArg<2> verbose,
                const OutFileArg& out_file) {
        return Call(engine, data, minsup.value, time_limit.value, preproc.value, use_dic.value,
                    verbose.value, out_file.value);
      },
      py::arg("data"), py::arg("minsup") = 0.01, py::arg("time_limit") = 36000,
      py::arg("preproc") = false, py::arg("use_dic") = false, py::arg("verbose") = false,
      py::arg("out_file") = "");
}

// A path's file must be there, and be a regular file: mining reads it more than once.
void RequireRegularFile(const std::string& path, const py::object& data) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, data.ptr());
    throw py::error_already_set();
  }
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, data.ptr());
    throw py::error_already_set();
  }
  if (!S_ISREG(info.st_mode)) {
    throw std::invalid_argument("data: '" + path +
                                "' is not a regular file (a pipe or a device): mining reads the "
                                "file more than once; save the data to a file first");
  }
}

// The search options of a request (output, top_k, gaps, times, with_sequences).
void ReadSearchOptions(front::Request& r, const std::string& output, const py::object& min_gap,
                       const py::object& max_gap, const py::object& max_span,
                       const py::object& times, bool with_sequences, const py::object& top_k,
                       std::optional<py::buffer_info>& times_buffer) {
  r.condensed = front::CondensedOutput(output, "output");
  r.with_sequences = with_sequences;
  r.top_k = OptionalCount(top_k, "top_k", 1, front::kNone);
  r.constraints.min_gap = OptionalDistance(min_gap, "min_gap", 1);
  if (r.constraints.min_gap == common::occurrence::Constraints::kNone) r.constraints.min_gap = 1;
  r.constraints.max_gap = OptionalDistance(max_gap, "max_gap", 1);
  r.constraints.max_span = OptionalDistance(max_span, "max_span", 0);
  times_buffer = OptionalInt64Buffer(times, "times");
  if (!times_buffer) return;
  if (times_buffer->format.back() != 'q' && times_buffer->format.back() != 'l') {
    throw py::type_error("times must be an array of signed 64-bit integers");
  }
  r.times = static_cast<const std::int64_t*>(times_buffer->ptr);
  r.n_times = static_cast<std::size_t>(times_buffer->size);
}

py::dict OutcomeToPython(front::Outcome&& outcome, const front::Request& r, double seconds,
                         std::uint64_t held) {
  common::Collected::Arrays& arrays = outcome.patterns;
  const std::size_t n_patterns = arrays.ends.size();
  py::dict out;
  out["values"] = FlatArray(std::move(arrays.values), "i");
  out["ends"] = FlatArray(std::move(arrays.ends), "Q");
  out["supports"] = FlatArray(std::move(arrays.supports), "Q");
  if (r.with_sequences) {
    out["sequences"] = FlatArray(std::move(arrays.sequences), "I");
    out["sequence_ends"] = FlatArray(std::move(arrays.sequence_ends), "Q");
  }
  out["n_patterns"] = n_patterns;
  out["written"] = outcome.written;
  out["memory_budget"] = r.memory_budget;
  out["memory_held"] = std::max(held, outcome.held_bytes);
  out["N"] = outcome.sequences;
  out["threshold"] = outcome.threshold;
  out["engine"] = r.engine->name;
  out["complete"] = outcome.stopped == nullptr;
  out["stopped"] = outcome.stopped == nullptr ? py::object(py::none()) : py::object(py::str(outcome.stopped));
  out["threads"] = outcome.threads;
  out["task_seconds"] = outcome.task_seconds;
  py::list unexplored;
  for (const front::Resume& u : outcome.unexplored) {
    unexplored.append(py::make_tuple(py::tuple(py::cast(u.prefix)), u.support, u.reported));
  }
  out["unexplored"] = unexplored;
  py::dict phases;
  for (const auto& [phase, secs] : outcome.phase_seconds) {
    const py::str name(phase);
    phases[name] = (phases.contains(name) ? phases[name].cast<double>() : 0.0) + secs;
  }
  out["phase_seconds"] = phases;
  out["seconds"] = seconds;
  return out;
}

// The limits of a request: minsup, time, pattern counts and lengths, memory, threads.
void ReadLimits(front::Request& r, const py::object& minsup, const py::object& time_limit,
                const py::object& max_patterns, const py::object& max_length,
                const py::object& min_length, const py::object& memory_budget,
                const py::object& threads) {
  r.minsup = Minsup(minsup);
  r.time_limit = OptionalSeconds(time_limit, "time_limit");
  r.max_patterns = OptionalCount(max_patterns, "max_patterns", 1, front::kNone);
  r.max_length = OptionalCount(max_length, "max_length", 1, front::kNone);
  r.min_length = OptionalCount(min_length, "min_length", 1, 2);
  r.memory_budget = OptionalCount(memory_budget, "memory_budget", 1, 0);
  r.threads = OptionalCount(threads, "threads", 1, 0);
}

// The callbacks of a call (progress, write) and how Ctrl-C ends it: whether it returns.
bool ReadCallbacks(const front::Request& r, const py::object& progress, double progress_interval,
                   const std::string& interrupt, const py::object& write) {
  CheckOptionalCallable(progress, "progress");
  if (!(progress_interval >= 0) || !std::isfinite(progress_interval)) {
    throw py::value_error("progress_interval must be a non-negative number of seconds");
  }
  const bool interrupt_returns = IsSecondChoice(interrupt, "interrupt", "raise", "return");
  CheckOptionalCallable(write, "write");
  if (!write.is_none() && (r.condensed || r.with_sequences || r.top_k != front::kNone)) {
    throw py::value_error("write takes every frequent pattern as it is found: not with output, "
                          "top_k or with_sequences");
  }
  return interrupt_returns;
}

// Where a search starts (prefixes, root items) and the contrast's groups.
void ReadStarts(front::Request& r, const py::object& prefixes,
                const std::optional<std::vector<std::int32_t>>& root_items,
                std::optional<std::vector<std::uint32_t>>& group_of,
                std::optional<std::vector<std::uint64_t>>& group_thresholds) {
  if (!prefixes.is_none()) {
    common::SequenceList list = ToSequences(prefixes.ptr());
    r.prefixes.emplace();
    for (std::size_t i = 0; i < list.size(); ++i) r.prefixes->emplace_back(list[i].begin(), list[i].end());
  }
  r.root_items = root_items;
  if (group_of) r.constraints.group_of = std::move(*group_of);
  if (group_thresholds) r.constraints.group_theta = std::move(*group_thresholds);
}

// The data of a request: a path or lists as its input, or a resident database's selection (the
// rows behind the input).
std::optional<front::Selection> ReadData(front::Request& r, const py::object& data,
                                         const py::object& times) {
  if (!py::isinstance<front::Resident>(data)) {
    r.input = ToInput(data.ptr());
    if (const auto* path = std::get_if<std::string>(&r.input)) RequireRegularFile(*path, data);
    return std::nullopt;
  }
  if (!times.is_none()) throw py::value_error("times: a resident database holds its own places");
  const auto& resident = data.cast<const front::Resident&>();
  std::optional<front::Selection> selection;
  {
    py::gil_scoped_release unlocked;  // it never changes: other threads select beside this one
    selection = resident.Select(r.prefixes ? &*r.prefixes : nullptr);
  }
  selection->Into(r);
  return selection;
}

py::dict RunPrivate(const std::string& engine_name, const py::object& data,
                    const py::object& minsup_arg, bool preproc, const py::object& time_limit_arg,
                    const py::object& max_patterns_arg, const py::object& max_length_arg,
                    const py::object& min_length_arg, const py::object& memory_budget_arg,
                    const py::object& progress, double progress_interval, bool verbose,
                    const std::string& interrupt, const py::object& prefixes_arg,
                    const py::object& threads_arg, const std::string& output,
                    const py::object& min_gap, const py::object& max_gap,
                    const py::object& max_span, const py::object& times, bool with_sequences,
                    const py::object& top_k, const py::object& write,
                    const std::optional<std::vector<std::int32_t>>& root_items,
                    std::optional<std::vector<std::uint32_t>> group_of,
                    std::optional<std::vector<std::uint64_t>> group_thresholds,
                    const py::object& time_slice) {
  front::Request r;
  r.engine = &front::EngineNamed(engine_name);
  std::optional<py::buffer_info> times_buffer;  // keeps the times readable through the run
  ReadSearchOptions(r, output, min_gap, max_gap, max_span, times, with_sequences, top_k,
                    times_buffer);
  r.preproc = preproc;
  r.verbose = verbose;
  ReadLimits(r, minsup_arg, time_limit_arg, max_patterns_arg, max_length_arg, min_length_arg,
             memory_budget_arg, threads_arg);
  const bool interrupt_returns = ReadCallbacks(r, progress, progress_interval, interrupt, write);
  // The default budget is half the memory available now: the other half stays for what the
  // caller makes of the result (a table, a file's text), and for the other processes.
  if (r.memory_budget == 0) r.memory_budget = common::AvailableMemory() / 2;
  ReadStarts(r, prefixes_arg, root_items, group_of, group_thresholds);
  r.time_slice = OptionalSeconds(time_slice, "time_slice");
  std::optional<front::Selection> selection = ReadData(r, data, times);
  front::Check(r);

  std::optional<common::QuietScope> quiet;
  if (!verbose) quiet.emplace();
  CallHooks hooks(r.time_limit, progress, progress_interval, interrupt_returns, r.memory_budget,
                  write);
  front::Outcome outcome = front::Run(std::move(r), hooks);
  if (selection) selection->ToRows(outcome);
  const std::uint64_t held = hooks.Held(outcome.stopped);
  return OutcomeToPython(std::move(outcome), r, hooks.Seconds(), held);
}

// The sequences of a path (read here) or of lists.
common::SequenceList SequencesIn(const py::object& data) {
  common::Input input = ToInput(data.ptr());
  if (const auto* path = std::get_if<std::string>(&input)) {
    RequireRegularFile(*path, data);
    return front::ReadSequences(*path);
  }
  return std::move(std::get<common::SequenceList>(input));
}

// The closed or maximal patterns of `data` (one item per itemset), searched for without the
// frequent set: values, ends, supports, N, stopped and seconds.
py::dict CondensedSearch(const py::object& data, std::uint64_t threshold, const std::string& output,
                         std::uint64_t min_length, const py::object& max_patterns,
                         double time_limit, const std::string& interrupt, std::size_t threads) {
  front::CondensedQuery query;
  const std::optional<common::Condensed> mode = front::CondensedOutput(output, "output");
  if (!mode) throw py::value_error("output must be 'closed' or 'maximal', got 'all'");
  query.mode = *mode;
  query.threshold = threshold;
  query.min_length = min_length;
  query.threads = front::UsefulThreads(threads);
  if (!max_patterns.is_none()) query.max_patterns = max_patterns.cast<std::uint64_t>();
  common::SequenceList seqs = SequencesIn(data);
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  query.poll = [&]() -> const char* {
    if (PyErr_CheckSignals() != 0) {
      if (interrupt != "return" || !PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
        throw py::error_already_set();
      }
      PyErr_Clear();
      return "interrupted";
    }
    return time_limit > 0 && seconds() > time_limit ? "time_limit" : nullptr;
  };
  front::CondensedPatterns found = front::SearchCondensed(seqs, query);
  common::MappedArray<std::int32_t> values;
  common::MappedArray<std::uint64_t> ends, supports;
  values.append(found.values.data(), found.values.size());
  ends.append(found.ends.data(), found.ends.size());
  supports.append(found.supports.data(), found.supports.size());
  py::dict run;
  run["values"] = FlatArray(std::move(values), "i");
  run["ends"] = FlatArray(std::move(ends), "Q");
  run["supports"] = FlatArray(std::move(supports), "Q");
  run["N"] = seqs.size();
  run["threshold"] = threshold;
  run["complete"] = found.stopped == nullptr;
  run["stopped"] = found.stopped == nullptr ? py::object(py::none()) : py::str(found.stopped);
  run["seconds"] = seconds();
  return run;
}

// The number of frequent patterns of `data` (one item per itemset) estimated by random descents
// of the search tree for about `seconds`: patterns, values, error, descents, frequent_items.
py::dict EstimatePatterns(const py::object& data, std::uint64_t threshold, double seconds,
                          std::uint64_t descents, std::uint64_t seed) {
  common::SequenceList seqs = SequencesIn(data);
  const auto start = std::chrono::steady_clock::now();
  const front::PatternEstimate found = front::EstimatePatterns(seqs, threshold, descents, seed, [&] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds;
  });
  py::dict out;
  out["patterns"] = found.patterns;
  out["values"] = found.values;
  out["error"] = found.error;
  out["descents"] = found.descents;
  out["frequent_items"] = found.frequent_items;
  out["N"] = seqs.size();
  return out;
}

// The C++ exceptions a call may end with, as the Python exceptions they stand for.
void TranslateException(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (const common::OutputFileError& e) {
    py::object error = py::reinterpret_steal<py::object>(
        Py_BuildValue("(iss)", e.error_number(), std::strerror(e.error_number()), e.path().c_str()));
    PyErr_SetObject(PyExc_OSError, error.ptr());
  } catch (const std::length_error& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
  } catch (const std::invalid_argument& e) {
    SetErrorText(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    SetErrorText(PyExc_IndexError, e.what());
  } catch (const std::overflow_error& e) {
    SetErrorText(PyExc_OverflowError, e.what());
  } catch (const std::runtime_error& e) {
    SetErrorText(PyExc_RuntimeError, e.what());
  } catch (const common::SearchStopped& e) {
    // Only the package's entry asks for limits that stop a search, and it catches this.
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

// The engine table, a record (a named tuple) per engine in registration order.
py::tuple EngineTable() {
  py::object record = py::module_::import("collections").attr("namedtuple")(
      "EngineTraits", py::make_tuple("name", "width", "top_k", "occurrences", "preproc_renumbers",
                                     "skips_empty_lists", "real_theta", "report_order",
                                     "load_lines", "missing_file", "load_error", "time_from",
                                     "extra_keys", "root_items"));
  py::tuple table(engines::kAll.size());
  for (std::size_t i = 0; i < engines::kAll.size(); ++i) {
    const engines::Traits& t = engines::kAll[i].traits;
    py::tuple extra_keys = py::tuple(py::str(t.extra_keys).attr("split")());
    table[i] = record(engines::kAll[i].name, t.width, t.top_k, t.occurrences, t.preproc_renumbers,
                      t.skips_empty_lists, t.real_theta, t.report_order, t.load_lines,
                      t.missing_file, t.load_error, t.time_from, extra_keys, t.root_items);
  }
  return table;
}

}  // namespace

PYBIND11_MODULE(_zelkor, m) {
  m.doc() = "Unified SPM library: PrefixProjection, RAZivuv, ZIZodiz";
  common::SetInterruptHook(&PollCall);
  ::pthread_atfork(nullptr, nullptr, &BusyGuard::FreeAllInChild);
  py::register_exception_translator(&TranslateException);

  for (const engines::Entry& engine : engines::kAll) DefEngine(m, engine);

  // Private entries of the zelkor package (not part of the public six).
  py::class_<FlatArray>(m, "_FlatArray", py::buffer_protocol())
      .def_buffer(&FlatArray::Info)
      .def("__len__", &FlatArray::size);
  m.def("_engines", [table = EngineTable()] { return table; });
  m.def("_threshold", [](const py::object& minsup, const py::object& n_sequences) {
    const double value = Minsup(minsup);
    common::ValidateMinsup(value);
    return common::CallThreshold(value, OptionalCount(n_sequences, "n_sequences", 0, 0));
  }, py::arg("minsup"), py::arg("n_sequences"));
  m.def("_run", &RunPrivate, py::arg("engine"), py::arg("data"), py::arg("minsup"), py::kw_only(),
        py::arg("preproc") = false, py::arg("time_limit") = py::none(),
        py::arg("max_patterns") = py::none(), py::arg("max_length") = py::none(),
        py::arg("min_length") = 2, py::arg("memory_budget") = py::none(),
        py::arg("progress") = py::none(), py::arg("progress_interval") = 0.25,
        py::arg("verbose") = false, py::arg("interrupt") = "raise", py::arg("prefixes") = py::none(),
        py::arg("threads") = py::none(), py::arg("output") = "all",
        py::arg("min_gap") = py::none(), py::arg("max_gap") = py::none(),
        py::arg("max_span") = py::none(), py::arg("times") = py::none(),
        py::arg("with_sequences") = false, py::arg("top_k") = py::none(),
        py::arg("write") = py::none(), py::arg("root_items") = py::none(),
        py::arg("group_of") = py::none(), py::arg("group_thresholds") = py::none(),
        py::arg("time_slice") = py::none());
  // A worker's database for every task of one divided search: `_run` takes it as its data and
  // reads only the sequences holding a first item of its prefixes; patterns' sequences are rows.
  py::class_<front::Resident, std::shared_ptr<front::Resident>>(m, "_Database")
      .def(py::init(&MakeResident), py::arg("values"), py::arg("ends"), py::arg("places") = py::none())
      .def("__len__", &front::Resident::sequences)
      .def_property_readonly("n_values", &front::Resident::values)
      .def_property_readonly("has_places", &front::Resident::has_places);
  m.def("_read_part", &ReadPartArrays, py::arg("path"), py::arg("start") = 0,
        py::arg("stop") = py::none());
  m.def("_itemsets_in_order", &common::ItemsetsInOrder, py::arg("path"));
  m.def("_distinct_items", &common::DistinctItems, py::arg("path"), py::arg("at_most"));
  m.def("_sort_patterns", &SortPatterns, py::arg("values"), py::arg("ends"), py::arg("supports"));
  m.def("_condense", &CondenseArrays, py::arg("values"), py::arg("ends"), py::arg("supports"),
        py::arg("mode"));
  m.def("_rules", &FindRules, py::arg("values"), py::arg("ends"), py::arg("supports"),
        py::arg("n_patterns"), py::arg("n_sequences"), py::arg("min_confidence"),
        py::arg("min_lift"));
  m.def("_pattern_texts", &PatternTexts, py::arg("values"), py::arg("ends"),
        py::arg("item_texts") = py::none());
  m.def("_condensed_search", &CondensedSearch, py::arg("data"), py::arg("threshold"),
        py::arg("output"), py::arg("min_length") = 2, py::arg("max_patterns") = py::none(),
        py::arg("time_limit") = 0.0, py::arg("interrupt") = "raise", py::arg("threads") = 1);
  m.def("_estimate_patterns", &EstimatePatterns, py::arg("data"), py::arg("threshold"),
        py::arg("seconds") = 1.0, py::arg("descents") = 1000000, py::arg("seed") = 0);
  m.def("_decode", &Decode, py::arg("values"), py::arg("ends"), py::arg("labels") = py::none());
}
