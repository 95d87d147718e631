// The _zelkor module: converts Python arguments, calls an engine's run driver on the caller's
// thread (holding the interpreter lock throughout) and turns its result into a dictionary.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <streambuf>
#include <thread>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "front/condense.h"
#include "front/condensed_search.h"
#include "common/console.h"
#include "front/database_facts.h"
#include "common/interrupt.h"
#include "common/limits.h"
#include "projection/occurrence_search.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"
#include "common/threshold.h"
#include "common/top_supports.h"
#include "binding/values.h"
#include "engines.h"
#include "front/call.h"
#include "front/pattern_texts.h"
#include "front/resident.h"
#include "front/rules.h"

namespace py = pybind11;

// The public functions' arguments, each read by a converter that names the argument and the form
// it takes when a value does not fit (the generic "incompatible function arguments" names
// neither). Each keeps the type name of the documented signature.
struct MinsupArg { double value; };
struct TimeLimitArg { std::uint32_t value; };
// preproc, use_dic, verbose: the index names the argument in errors.
template <int kArgument>
struct FlagArg {
  bool value;
};
constexpr const char* kFlagNames[] = {"preproc", "use_dic", "verbose"};
struct OutFileArg { std::string value; };

namespace pybind11 {
namespace detail {

// Each keeps the type name of the documented signature and reads its value with the binding's
// reader of that argument.
template <>
struct type_caster<MinsupArg> {
  PYBIND11_TYPE_CASTER(MinsupArg, const_name("float"));
  bool load(handle src, bool) {
    value.value = binding::Minsup(reinterpret_borrow<object>(src));
    return true;
  }
  static handle cast(const MinsupArg& v, return_value_policy, handle) { return PyFloat_FromDouble(v.value); }
};

template <>
struct type_caster<TimeLimitArg> {
  PYBIND11_TYPE_CASTER(TimeLimitArg, const_name("int"));
  bool load(handle src, bool) {
    value.value = binding::TimeLimit(reinterpret_borrow<object>(src));
    return true;
  }
  static handle cast(const TimeLimitArg& v, return_value_policy, handle) { return PyLong_FromUnsignedLong(v.value); }
};

template <int kArgument>
struct type_caster<FlagArg<kArgument>> {
  PYBIND11_TYPE_CASTER(FlagArg<kArgument>, const_name("bool"));
  bool load(handle src, bool) {
    value.value = binding::Flag(reinterpret_borrow<object>(src), kFlagNames[kArgument]);
    return true;
  }
  static handle cast(const FlagArg<kArgument>& v, return_value_policy, handle) { return handle(v.value ? Py_True : Py_False).inc_ref(); }
};

template <>
struct type_caster<OutFileArg> {
  PYBIND11_TYPE_CASTER(OutFileArg, const_name("str"));
  bool load(handle src, bool) {
    value.value = binding::OutFile(reinterpret_borrow<object>(src));
    return true;
  }
  static handle cast(const OutFileArg& v, return_value_policy, handle) {
    return PyUnicode_DecodeFSDefaultAndSize(v.value.data(), static_cast<Py_ssize_t>(v.value.size()));
  }
};

}  // namespace detail
}  // namespace pybind11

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

// ---- The package's entry: quiet, limited, results as flat arrays.

using Clock = std::chrono::steady_clock;

// The wall-clock deadline and the progress reports of one call of the package's entry, checked
// on the beat at which engines poll for Ctrl-C (about once a millisecond).
// Hands the patterns a call has found so far to a Python callable, sink(values, ends, supports)
// with flat arrays as the result has them, items mapped back, and forgets them: a call that
// writes its patterns to a file holds the memory of its search alone.
class PatternSink {
 public:
  explicit PatternSink(py::object sink) : sink_(std::move(sink)) {}
  bool active() const { return !sink_.is_none(); }
  // The engine numbers items 1, 2, ...: `frequent` are their file numbers.
  void MapBackTo(const std::vector<std::int32_t>* frequent) { frequent_ = frequent; }
  void Write(common::Collected& patterns) {
    front::WriteOut(patterns, frequent_, [this](common::Collected::Arrays&& a) { Call(std::move(a)); });
  }
  void Call(common::Collected::Arrays&& arrays) {
    sink_(FlatArray(std::move(arrays.values), "i"), FlatArray(std::move(arrays.ends), "Q"),
          FlatArray(std::move(arrays.supports), "Q"));
  }

 private:
  py::object sink_;
  const std::vector<std::int32_t>* frequent_ = nullptr;
};

// The wall-clock deadline, the memory budget, the progress reports and the writing out of one
// call of the package's entry, checked on the beat at which engines poll for Ctrl-C (about once
// a millisecond).
class CallControl {
 public:
  CallControl(common::Collected& collected, double time_limit, py::object progress,
              double progress_interval, std::uint64_t memory_budget, PatternSink& sink)
      : collected_(collected), start_(Clock::now()), progress_(std::move(progress)),
        interval_(std::chrono::duration<double>(progress_interval)),
        next_progress_(start_ + std::chrono::duration_cast<Clock::duration>(interval_)),
        budget_(memory_budget), sink_(sink), previous_(active_) {
    // A limit beyond what the clock can count from now is no limit (it would overflow).
    const double most = std::chrono::duration<double>(Clock::time_point::max() - start_).count();
    if (time_limit > 0 && time_limit < most / 2) {
      deadline_ = start_ + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(time_limit));
    }
    active_ = this;
  }
  ~CallControl() { active_ = previous_; }
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  // Throws SearchStopped at the deadline and past the memory budget; writes the patterns out
  // and reports progress when it is due. `found`: the patterns found so far, when they are not
  // all in the collected list yet (a divided search).
  void Poll(std::uint64_t found) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) throw common::SearchStopped(common::SearchStopped::Reason::kTimeLimit);
    // Resident memory is read every 2 ms: a search adds at most a few MB in that time.
    if (now >= next_memory_check_) {
      next_memory_check_ = now + std::chrono::milliseconds(2);
      if (budget_.Exceeded()) {
        throw common::SearchStopped(common::SearchStopped::Reason::kMemoryBudget);
      }
    }
    if (sink_.active() && (collected_.FlatBytes() >= kWriteBytes || now >= next_write_)) {
      next_write_ = now + std::chrono::milliseconds(100);
      sink_.Write(collected_);
    }
    if (!progress_.is_none() && now >= next_progress_) {
      next_progress_ = now + std::chrono::duration_cast<Clock::duration>(interval_);
      progress_(std::max<std::uint64_t>(found, collected_.reported()), Seconds());
    }
  }
  common::CallBudget& budget() { return budget_; }
  // The control of the call running on this thread, if any.
  static CallControl* Active() { return active_; }

 private:
  static constexpr std::size_t kWriteBytes = std::size_t{1} << 20;
  static inline thread_local CallControl* active_ = nullptr;
  common::Collected& collected_;
  Clock::time_point start_;
  Clock::time_point deadline_ = Clock::time_point::max();
  py::object progress_;
  std::chrono::duration<double> interval_;
  Clock::time_point next_progress_;
  common::CallBudget budget_;
  Clock::time_point next_memory_check_{};
  PatternSink& sink_;
  Clock::time_point next_write_{};
  CallControl* previous_;  // a call made from a signal handler during another one
};

void PollCall() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  if (CallControl* control = CallControl::Active()) control->Poll(0);
}

// While the threads of a divided search work, the calling thread lets go of the interpreter lock
// and takes it back every few milliseconds to check for Ctrl-C, the deadline and progress.
class InterpreterWaiter : public common::ParallelWaiter {
 public:
  explicit InterpreterWaiter(CallControl& control) : control_(control) {}
  void Begin() override { saved_ = PyEval_SaveThread(); }
  void Poll(std::uint64_t found) override {
    PyEval_RestoreThread(saved_);
    struct LetGo {
      PyThreadState*& saved;
      ~LetGo() { saved = PyEval_SaveThread(); }
    } let_go{saved_};
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    control_.Poll(found);
  }
  void End() override { PyEval_RestoreThread(saved_); }

 private:
  CallControl& control_;
  PyThreadState* saved_ = nullptr;
};

// ---- Beyond the frequent set: closed and maximal patterns.

// The numbers of the closed or maximal patterns among flat arrays of a whole pattern set (the
// merged results of a divided search), as a buffer of uint64.
FlatArray CondenseArrays(const py::buffer& values_arg, const py::buffer& ends_arg,
                         const py::buffer& supports_arg, const std::string& mode) {
  if (mode != "closed" && mode != "maximal") {
    throw py::value_error("mode must be 'closed' or 'maximal', got '" + mode + "'");
  }
  const std::optional<common::Condensed> condensed = front::CondensedOutput(mode, "mode");
  py::buffer_info values = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends = IntegerBuffer(ends_arg, "ends", 8);
  py::buffer_info supports = IntegerBuffer(supports_arg, "supports", 8);
  if (supports.size != ends.size) throw py::value_error("supports and ends must be of one length");
  const auto* end = static_cast<const std::uint64_t*>(ends.ptr);
  front::CheckEnds(end, static_cast<std::size_t>(ends.size), static_cast<std::size_t>(values.size));
  std::vector<std::uint64_t> kept = common::KeptPatterns(
      static_cast<const std::int32_t*>(values.ptr), end,
      static_cast<const std::uint64_t*>(supports.ptr), static_cast<std::size_t>(ends.size),
      *condensed);
  common::MappedArray<std::uint64_t> out;
  out.append(kept.data(), kept.size());
  return FlatArray(std::move(out), "Q");
}

// What a call of the package's entry lends its run: the deadline and the progress reports (the
// control, made when the search begins), the waiter of a divided search, and Ctrl-C as a reason
// to stop with what was found when the call asked for that.
class CallHooks : public front::Hooks {
 public:
  CallHooks(double time_limit, py::object progress, double progress_interval, bool interrupt_returns,
            std::uint64_t memory_budget, py::object write)
      : time_limit_(time_limit), progress_(std::move(progress)), interval_(progress_interval),
        interrupt_returns_(interrupt_returns), budget_(memory_budget), sink_(std::move(write)) {}
  void Begin(const common::Collected& collected) override {
    // The list the search fills is the session's own; the sink empties it as it writes.
    auto& patterns = const_cast<common::Collected&>(collected);
    control_.emplace(patterns, time_limit_, progress_, interval_, budget_, sink_);
    waiter_.emplace(*control_);
    // Writing out, the threads hold at most this much that is not written yet.
    if (sink_.active()) waiter_->backlog_bytes = std::uint64_t{16} << 20;
  }
  bool Writing(const std::vector<std::int32_t>* frequent,
               const std::vector<std::int32_t>& single_items,
               const common::DatabaseFacts& facts) override {
    if (!sink_.active()) return false;
    sink_.MapBackTo(frequent);
    if (!single_items.empty()) sink_.Call(front::SingleItemArrays(single_items, facts));
    written_ = single_items.size();
    return true;
  }
  std::size_t Written(common::Collected& collected) override {
    sink_.Write(collected);
    return written_ + collected.reported();
  }
  // What the call held: at the stop, or now.
  std::uint64_t Held(const char* stopped) {
    if (!control_) return 0;
    if (stopped == nullptr || std::strcmp(stopped, "memory_budget") != 0) {
      control_->budget().Exceeded();
    }
    return control_->budget().held();
  }
  common::ParallelWaiter& Waiter() override { return *waiter_; }
  const char* StopReason(std::exception_ptr error) override {
    try {
      std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
      if (interrupt_returns_ && e.matches(PyExc_KeyboardInterrupt)) return "interrupted";
    } catch (...) {
    }
    return nullptr;
  }
  double Seconds() const { return control_ ? control_->Seconds() : 0.0; }

 private:
  double time_limit_;
  py::object progress_;
  double interval_;
  bool interrupt_returns_;
  std::uint64_t budget_;
  PatternSink sink_;
  std::size_t written_ = 0;
  std::optional<CallControl> control_;
  std::optional<InterpreterWaiter> waiter_;
};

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
  if (times.is_none()) return;
  if (!PyObject_CheckBuffer(times.ptr())) {
    throw py::type_error("times must be None or an array of signed 64-bit integers, not " +
                         TypeName(times.ptr()));
  }
  times_buffer = IntegerBuffer(py::reinterpret_borrow<py::buffer>(times), "times", 8);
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
  py::dict phases;
  for (const auto& [phase, secs] : outcome.phase_seconds) {
    const py::str name(phase);
    phases[name] = (phases.contains(name) ? phases[name].cast<double>() : 0.0) + secs;
  }
  out["phase_seconds"] = phases;
  out["seconds"] = seconds;
  return out;
}

// A database kept for the tasks of a divided search (values, ends and places as flat arrays).
std::shared_ptr<front::Resident> MakeResident(const py::buffer& values_arg, const py::buffer& ends_arg,
                                              const py::object& places_arg) {
  py::buffer_info values = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends = IntegerBuffer(ends_arg, "ends", 8);
  std::optional<py::buffer_info> places;
  if (!places_arg.is_none()) {
    if (!PyObject_CheckBuffer(places_arg.ptr())) {
      throw py::type_error("places must be None or an array of signed 64-bit integers, not " +
                           TypeName(places_arg.ptr()));
    }
    places = IntegerBuffer(py::reinterpret_borrow<py::buffer>(places_arg), "places", 8);
  }
  py::gil_scoped_release unlocked;
  return std::make_shared<front::Resident>(
      static_cast<const std::int32_t*>(values.ptr), static_cast<std::size_t>(values.size),
      static_cast<const std::uint64_t*>(ends.ptr), static_cast<std::size_t>(ends.size),
      places ? static_cast<const std::int64_t*>(places->ptr) : nullptr,
      places ? static_cast<std::size_t>(places->size) : 0);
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
                    std::optional<std::vector<std::uint64_t>> group_thresholds) {
  front::Request r;
  r.engine = &front::EngineNamed(engine_name);
  std::optional<py::buffer_info> times_buffer;  // keeps the times readable through the run
  ReadSearchOptions(r, output, min_gap, max_gap, max_span, times, with_sequences, top_k,
                    times_buffer);
  r.minsup = Minsup(minsup_arg);
  r.preproc = preproc;
  r.verbose = verbose;
  r.time_limit = OptionalSeconds(time_limit_arg, "time_limit");
  r.max_patterns = OptionalCount(max_patterns_arg, "max_patterns", 1, front::kNone);
  r.max_length = OptionalCount(max_length_arg, "max_length", 1, front::kNone);
  r.min_length = OptionalCount(min_length_arg, "min_length", 1, 2);
  r.memory_budget = OptionalCount(memory_budget_arg, "memory_budget", 1, 0);
  r.threads = OptionalCount(threads_arg, "threads", 1, 0);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress must be None or a callable, not " + TypeName(progress.ptr()));
  }
  if (!(progress_interval >= 0) || !std::isfinite(progress_interval)) {
    throw py::value_error("progress_interval must be a non-negative number of seconds");
  }
  if (interrupt != "raise" && interrupt != "return") {
    throw py::value_error("interrupt must be 'raise' or 'return', got '" + interrupt + "'");
  }
  if (!write.is_none() && !PyCallable_Check(write.ptr())) {
    throw py::type_error("write must be None or a callable, not " + TypeName(write.ptr()));
  }
  if (!write.is_none() && (r.condensed || r.with_sequences || r.top_k != front::kNone)) {
    throw py::value_error("write takes every frequent pattern as it is found: not with output, "
                          "top_k or with_sequences");
  }
  // The default budget is half the memory available now: the other half stays for what the
  // caller makes of the result (a table, a file's text), and for the other processes.
  if (r.memory_budget == 0) r.memory_budget = common::AvailableMemory() / 2;
  if (!prefixes_arg.is_none()) {
    common::SequenceList list = ToSequences(prefixes_arg.ptr());
    r.prefixes.emplace();
    for (std::size_t i = 0; i < list.size(); ++i) r.prefixes->emplace_back(list[i].begin(), list[i].end());
  }
  r.root_items = root_items;
  if (group_of) r.constraints.group_of = std::move(*group_of);
  if (group_thresholds) r.constraints.group_theta = std::move(*group_thresholds);
  std::optional<front::Selection> selection;  // of a resident database: the rows behind the input
  if (py::isinstance<front::Resident>(data)) {
    if (!times.is_none()) throw py::value_error("times: a resident database holds its own places");
    const auto& resident = data.cast<const front::Resident&>();
    py::gil_scoped_release unlocked;  // it never changes: other threads select beside this one
    selection = resident.Select(r.prefixes ? &*r.prefixes : nullptr);
  } else {
    r.input = ToInput(data.ptr());
    if (const auto* path = std::get_if<std::string>(&r.input)) RequireRegularFile(*path, data);
  }
  if (selection) selection->Into(r);
  front::Check(r);

  std::optional<common::QuietScope> quiet;
  if (!verbose) quiet.emplace();
  CallHooks hooks(r.time_limit, progress, progress_interval, interrupt == "return",
                  r.memory_budget, write);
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

// The patterns ordered as a table shows them: support, highest first, then the items in engine
// numbers (an itemset's opening value before a continuing one of the same item), a pattern before
// its extensions. Returns (values, ends, supports, lengths, order) in that order, order holding
// each pattern's index.
py::tuple SortPatterns(const py::buffer& values_arg, const py::buffer& ends_arg,
                       const py::buffer& supports_arg) {
  py::buffer_info values_info = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends_info = IntegerBuffer(ends_arg, "ends", 8);
  py::buffer_info supports_info = IntegerBuffer(supports_arg, "supports", 8);
  const auto* values = static_cast<const std::int32_t*>(values_info.ptr);
  const auto* ends = static_cast<const std::uint64_t*>(ends_info.ptr);
  const auto* supports = static_cast<const std::uint64_t*>(supports_info.ptr);
  const auto n = static_cast<std::size_t>(ends_info.size);
  if (static_cast<std::size_t>(supports_info.size) != n) throw py::value_error("ends and supports differ in length");
  front::SortedTable table;
  {
    const py::gil_scoped_release unlocked;  // sorted on threads of its own, reading the buffers held
    table = front::TableSorted(values, static_cast<std::size_t>(values_info.size), ends, supports, n);
  }
  return py::make_tuple(FlatArray(std::move(table.values), "i"), FlatArray(std::move(table.ends), "Q"),
                        FlatArray(std::move(table.supports), "Q"), FlatArray(std::move(table.lengths), "Q"),
                        FlatArray(std::move(table.indices), "Q"));
}

// The rules of flat pattern arrays (see front/rules.h): buffers of their columns, in the order of
// front::Rules.
py::tuple FindRules(const py::buffer& values_arg, const py::buffer& ends_arg,
                    const py::buffer& supports_arg, std::size_t n_patterns,
                    std::uint64_t n_sequences, double min_confidence, double min_lift) {
  py::buffer_info values = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends = IntegerBuffer(ends_arg, "ends", 8);
  py::buffer_info supports = IntegerBuffer(supports_arg, "supports", 8);
  const auto n = static_cast<std::size_t>(ends.size);
  if (static_cast<std::size_t>(supports.size) != n) throw py::value_error("ends and supports differ in length");
  if (n_patterns > n) throw py::value_error("n_patterns is more than the patterns given");
  const auto* end = static_cast<const std::uint64_t*>(ends.ptr);
  front::CheckEnds(end, n, static_cast<std::size_t>(values.size));
  front::Rules rules;
  {
    py::gil_scoped_release released;
    rules = front::FindRules(static_cast<const std::int32_t*>(values.ptr), end,
                             static_cast<const std::uint64_t*>(supports.ptr), n, n_patterns,
                             n_sequences, min_confidence, min_lift);
  }
  return py::make_tuple(FlatArray(std::move(rules.x_start), "q"),
                        FlatArray(std::move(rules.split), "q"), FlatArray(std::move(rules.y_end), "q"),
                        FlatArray(std::move(rules.support), "q"), FlatArray(std::move(rules.confidence), "d"),
                        FlatArray(std::move(rules.lift), "d"));
}

// The text form of flat pattern arrays (see front/pattern_texts.h): (UTF-8 bytes, each pattern's
// end in them); item_texts a list of str by item number, or None to show the numbers.
py::tuple PatternTexts(const py::buffer& values_arg, const py::buffer& ends_arg,
                       const std::optional<std::vector<std::string>>& item_texts) {
  py::buffer_info values = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends = IntegerBuffer(ends_arg, "ends", 8);
  const auto* end = static_cast<const std::uint64_t*>(ends.ptr);
  const auto n = static_cast<std::size_t>(ends.size);
  front::CheckEnds(end, n, static_cast<std::size_t>(values.size));
  front::Texts texts;
  {
    py::gil_scoped_release released;
    texts = front::PatternTexts(static_cast<const std::int32_t*>(values.ptr), end, n,
                                item_texts ? &*item_texts : nullptr);
  }
  return py::make_tuple(FlatArray(std::move(texts.bytes), "B"), FlatArray(std::move(texts.ends), "q"));
}

}  // namespace

PYBIND11_MODULE(_zelkor, m) {
  m.doc() = "Unified SPM library: PrefixProjection, RAZivuv, ZIZodiz";
  common::SetInterruptHook(&PollCall);
  ::pthread_atfork(nullptr, nullptr, &BusyGuard::FreeAllInChild);
  py::register_exception_translator([](std::exception_ptr p) {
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
  });

  for (const engines::Entry& engine : engines::kAll) DefEngine(m, engine);

  // Private entries of the zelkor package (not part of the public six).
  py::class_<FlatArray>(m, "_FlatArray", py::buffer_protocol())
      .def_buffer(&FlatArray::Info)
      .def("__len__", &FlatArray::size);
  // The engine table, a record (a named tuple) per engine in registration order.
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
  m.def("_engines", [table] { return table; });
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
        py::arg("group_of") = py::none(), py::arg("group_thresholds") = py::none());
  // A worker's database for every task of one divided search: `_run` takes it as its data and
  // reads only the sequences holding a first item of its prefixes; patterns' sequences are rows.
  py::class_<front::Resident, std::shared_ptr<front::Resident>>(m, "_Database")
      .def(py::init(&MakeResident), py::arg("values"), py::arg("ends"), py::arg("places") = py::none())
      .def("__len__", &front::Resident::sequences)
      .def_property_readonly("n_values", &front::Resident::values)
      .def_property_readonly("has_places", &front::Resident::has_places);
  m.def("_itemsets_in_order", &common::ItemsetsInOrder, py::arg("path"));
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
