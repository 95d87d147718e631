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

#include "common/condense.h"
#include "common/console.h"
#include "common/database_facts.h"
#include "common/interrupt.h"
#include "common/limits.h"
#include "common/occurrence_search.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"
#include "common/threshold.h"
#include "common/top_supports.h"
#include "engines.h"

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

inline std::string ArgTypeName(handle src) { return Py_TYPE(src.ptr())->tp_name; }

template <>
struct type_caster<MinsupArg> {
  PYBIND11_TYPE_CASTER(MinsupArg, const_name("float"));
  bool load(handle src, bool) {
    if (PyBool_Check(src.ptr()) || !(PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr()))) {
      throw type_error("minsup must be a number (a count of sequences, or a fraction below 1.0), not " +
                       ArgTypeName(src));
    }
    value.value = PyFloat_AsDouble(src.ptr());
    if (PyErr_Occurred()) throw error_already_set();
    return true;
  }
  static handle cast(const MinsupArg& v, return_value_policy, handle) { return PyFloat_FromDouble(v.value); }
};

template <>
struct type_caster<TimeLimitArg> {
  PYBIND11_TYPE_CASTER(TimeLimitArg, const_name("int"));
  bool load(handle src, bool) {
    if (PyBool_Check(src.ptr()) || !PyLong_Check(src.ptr())) {
      throw type_error("time_limit must be a whole number of seconds (an int), not " + ArgTypeName(src));
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(src.ptr(), &overflow);
    if (overflow != 0 || v < 0 || v > static_cast<long long>(UINT32_MAX)) {
      throw value_error("time_limit must be from 0 to " + std::to_string(UINT32_MAX) + " seconds, got " +
                        std::string(str(src)));
    }
    value.value = static_cast<std::uint32_t>(v);
    return true;
  }
  static handle cast(const TimeLimitArg& v, return_value_policy, handle) { return PyLong_FromUnsignedLong(v.value); }
};

// A truth value: bool, None (false), or an object that defines one (numpy.bool_, int).
template <int kArgument>
struct type_caster<FlagArg<kArgument>> {
  PYBIND11_TYPE_CASTER(FlagArg<kArgument>, const_name("bool"));
  bool load(handle src, bool) {
    if (src.is_none()) {
      value.value = false;
      return true;
    }
    PyNumberMethods* number = Py_TYPE(src.ptr())->tp_as_number;
    if (!PyBool_Check(src.ptr()) && (number == nullptr || number->nb_bool == nullptr)) {
      throw type_error(std::string(kFlagNames[kArgument]) + " must be True or False, not " +
                       ArgTypeName(src));
    }
    const int truth = PyObject_IsTrue(src.ptr());
    if (truth < 0) throw error_already_set();
    value.value = truth != 0;
    return true;
  }
  static handle cast(const FlagArg<kArgument>& v, return_value_policy, handle) { return handle(v.value ? Py_True : Py_False).inc_ref(); }
};

template <>
struct type_caster<OutFileArg> {
  PYBIND11_TYPE_CASTER(OutFileArg, const_name("str"));
  bool load(handle src, bool);
  static handle cast(const OutFileArg& v, return_value_policy, handle) {
    return PyUnicode_DecodeFSDefaultAndSize(v.value.data(), static_cast<Py_ssize_t>(v.value.size()));
  }
};

}  // namespace detail
}  // namespace pybind11

namespace {

[[noreturn]] void BadData(const std::string& where, const std::string& what) {
  throw std::runtime_error("data must be a file path (str) or a list of lists of ints: " + where +
                           " " + what);
}

std::string TypeName(PyObject* o) { return Py_TYPE(o)->tp_name; }

bool IsSequence(PyObject* o) {
  return PySequence_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o) && !PyByteArray_Check(o);
}

// Converts a sequence of sequences of ints into the flat list the engines load.
common::SequenceList ToSequences(PyObject* data) {
  if (!IsSequence(data)) BadData("data", "is " + TypeName(data));
  // A list of our own: an inner sequence's iterator (user code) may empty the caller's list while
  // it is walked, and the items must stay alive until they are read.
  auto outer_ref = py::reinterpret_steal<py::object>(PySequence_List(data));
  PyObject* outer = outer_ref.ptr();
  if (outer == nullptr) throw py::error_already_set();
  Py_ssize_t n = PyList_GET_SIZE(outer);
  common::SequenceList seqs;
  seqs.Reserve(static_cast<std::size_t>(n), static_cast<std::size_t>(n) * 8);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* inner_obj = PyList_GET_ITEM(outer, i);
    std::string where = "data[" + std::to_string(i) + "]";
    if (!IsSequence(inner_obj)) BadData(where, "is " + TypeName(inner_obj));
    auto inner_ref = py::reinterpret_steal<py::object>(PySequence_Fast(inner_obj, "data item"));
    PyObject* inner = inner_ref.ptr();
    if (inner == nullptr) throw py::error_already_set();
    Py_ssize_t len = PySequence_Fast_GET_SIZE(inner);
    seqs.Open();
    for (Py_ssize_t j = 0; j < len; ++j) {
      PyObject* v = PySequence_Fast_GET_ITEM(inner, j);
      if (!PyLong_Check(v) || PyBool_Check(v)) {
        BadData(where + "[" + std::to_string(j) + "]", "is " + TypeName(v));
      }
      int overflow = 0;
      long value = PyLong_AsLongAndOverflow(v, &overflow);
      if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
        BadData(where + "[" + std::to_string(j) + "]", "does not fit in 32 bits");
      }
      seqs.Append(static_cast<std::int32_t>(value));
    }
  }
  common::RequireItemNumbers(seqs);
  return seqs;
}

class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

// One int object per distinct item value, shared by every list that holds it (values repeat
// across millions of patterns). Values within a dense range are found by index, others by hash.
class SharedInts {
 public:
  explicit SharedInts(const common::Collected& patterns) {
    std::int64_t lo = 0, hi = -1;
    std::size_t values = 0;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      for (std::int32_t v : patterns[i]) {
        if (hi < lo) lo = hi = v;
        lo = std::min<std::int64_t>(lo, v);
        hi = std::max<std::int64_t>(hi, v);
        ++values;
      }
    }
    const std::uint64_t span = hi >= lo ? static_cast<std::uint64_t>(hi - lo) + 1 : 0;
    if (span != 0 && span <= std::max<std::uint64_t>(std::uint64_t{1} << 16, values)) {
      base_ = lo;
      dense_.resize(span);
    }
  }
  // A borrowed reference, valid while this table lives.
  PyObject* Get(std::int32_t v) {
    py::object& slot = dense_.empty() ? sparse_[v] : dense_[static_cast<std::size_t>(v - base_)];
    if (!slot) {
      slot = py::reinterpret_steal<py::object>(PyLong_FromLong(v));
      if (!slot) throw py::error_already_set();
    }
    return slot.ptr();
  }

 private:
  std::int64_t base_ = 0;
  std::vector<py::object> dense_;
  std::unordered_map<std::int32_t, py::object> sparse_;
};

// Python's small-object allocator maps its memory in 256 KiB arenas whose pages fault in one by
// one on first use, and a result of millions of lists fills hundreds of fresh arenas. While one
// is installed, each new arena is backed whole by a single request to the kernel. The arenas
// stay with the allocator that mapped them, which also frees them.
class ArenaPrefault {
 public:
  ArenaPrefault() {
    PyObject_GetArenaAllocator(&saved_);
    PyObjectArenaAllocator mine{this, &Alloc, &Free};
    PyObject_SetArenaAllocator(&mine);
  }
  ~ArenaPrefault() { PyObject_SetArenaAllocator(&saved_); }
  ArenaPrefault(const ArenaPrefault&) = delete;
  ArenaPrefault& operator=(const ArenaPrefault&) = delete;

 private:
  static void* Alloc(void* ctx, std::size_t size) {
    auto* self = static_cast<ArenaPrefault*>(ctx);
    void* arena = self->saved_.alloc(self->saved_.ctx, size);
    if (arena != nullptr) {
      const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
      const auto begin = (reinterpret_cast<std::uintptr_t>(arena) + page - 1) & ~(page - 1);
      const auto end = (reinterpret_cast<std::uintptr_t>(arena) + size) & ~(page - 1);
      // A refusal (an old kernel) only leaves the pages to fault in as before.
      if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
    return arena;
  }
  static void Free(void* ctx, void* arena, std::size_t size) {
    auto* self = static_cast<ArenaPrefault*>(ctx);
    self->saved_.free(self->saved_.ctx, arena, size);
  }

  PyObjectArenaAllocator saved_;
};

// Builds the list of patterns and empties the engine's list, giving its memory back as the
// conversion goes: the flat list and the Python lists made from it need not both be whole.
py::list ToPython(common::Collected& patterns) {
  struct EmptyAtEnd {
    common::Collected& patterns;
    ~EmptyAtEnd() { patterns.Clear(); }
  } empty_at_end{patterns};
  constexpr std::size_t kDiscardEvery = std::size_t{1} << 16;  // patterns
  // The lists hold only ints and cannot form cycles; without the pause the collector would sweep
  // the growing result again and again while millions of lists are made.
  CollectorPause pause;
  ArenaPrefault prefault;
  py::list out(patterns.size());
  SharedInts ints(patterns);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (i % kDiscardEvery == 0) patterns.DiscardBefore(i);
    common::SequenceView p = patterns[i];
    PyObject* item = PyList_New(static_cast<Py_ssize_t>(p.size()));
    if (item == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
    for (std::size_t j = 0; j < p.size(); ++j) {
      PyObject* value = ints.Get(p[j]);
      Py_INCREF(value);
      PyList_SET_ITEM(item, static_cast<Py_ssize_t>(j), value);
    }
  }
  return out;
}

// The file-system name of a path given as str, bytes or os.PathLike: any name the file system
// accepts, also one that is not valid UTF-8. A NUL byte would cut the name short in every system
// call, so it is refused, as open() refuses it.
std::string PathBytes(PyObject* path, const char* argument) {
  auto fs = py::reinterpret_steal<py::object>(PyOS_FSPath(path));
  if (!fs) throw py::error_already_set();
  py::object bytes = fs;
  if (PyUnicode_Check(fs.ptr())) {
    bytes = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(fs.ptr()));
    if (!bytes) throw py::error_already_set();
  }
  char* buffer = nullptr;
  Py_ssize_t length = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &buffer, &length) != 0) throw py::error_already_set();
  std::string out(buffer, static_cast<std::size_t>(length));
  if (out.find('\0') != std::string::npos) {
    throw py::value_error(std::string(argument) + ": embedded null byte in the path");
  }
  return out;
}

// A path rather than sequences: str, bytes or an object with __fspath__ (pathlib.Path). None of
// these can be a list of lists of ints, so reading them as paths loses nothing.
bool IsPath(PyObject* o) {
  return PyUnicode_Check(o) || PyBytes_Check(o) || PyObject_HasAttrString(o, "__fspath__");
}

}  // namespace

bool pybind11::detail::type_caster<OutFileArg>::load(handle src, bool) {
  if (!IsPath(src.ptr())) {
    throw type_error("out_file must be a path (str, bytes or os.PathLike), not " + ArgTypeName(src));
  }
  value.value = PathBytes(src.ptr(), "out_file");
  return true;
}

namespace {

common::Input ToInput(PyObject* data) {
  if (IsPath(data)) return PathBytes(data, "data");
  return ToSequences(data);
}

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

// A flat result array handed to Python without a copy: it owns the mapping, and Python reads it
// through the buffer protocol (memoryview, numpy.asarray).
class FlatArray {
 public:
  template <class T>
  explicit FlatArray(common::MappedArray<T>&& values, const char* format)
      : size_(values.size()), itemsize_(sizeof(T)), format_(format) {
    auto owner = std::make_shared<common::MappedArray<T>>(std::move(values));
    data_ = owner->data() != nullptr ? static_cast<const void*>(owner->data()) : &kEmpty;
    owner_ = std::move(owner);
  }
  py::buffer_info Info() const {
    return py::buffer_info(const_cast<void*>(data_), static_cast<py::ssize_t>(itemsize_), format_,
                           1, {static_cast<py::ssize_t>(size_)},
                           {static_cast<py::ssize_t>(itemsize_)}, /*readonly=*/true);
  }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kEmpty = 0;  // where an empty array points
  std::shared_ptr<void> owner_;
  const void* data_ = nullptr;
  std::size_t size_, itemsize_;
  std::string format_;
};

using Clock = std::chrono::steady_clock;

// Hands the patterns a call has collected so far to a Python callable, sink(values, ends,
// supports) with flat arrays as the result has them, labels mapped back, and forgets them: a
// call that writes its patterns to a file holds the memory of its search alone.
class PatternSink {
 public:
  explicit PatternSink(py::object sink) : sink_(std::move(sink)) {}
  bool active() const { return !sink_.is_none(); }
  // The engine numbers items 1, 2, ...: their file numbers.
  void MapBackTo(const std::vector<std::int32_t>& frequent) { frequent_ = &frequent; }
  void Write(common::Collected& patterns);
  // Single items, which come before the engine's patterns.
  void WriteItems(const std::vector<std::int32_t>& items, const common::DatabaseFacts& facts);

 private:
  void Call(common::Collected::Arrays&& arrays) {
    sink_(FlatArray(std::move(arrays.values), "i"), FlatArray(std::move(arrays.ends), "Q"),
          FlatArray(std::move(arrays.supports), "Q"));
  }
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

// The cores this process may run on.
std::size_t UsableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The most threads a divided search uses: twice the usable cores, at least 16. More would only
// wait for the cores (the search is bound by them) while each takes a stack and a share of the
// memory budget.
std::size_t UsefulThreads(std::uint64_t asked) {
  const std::size_t most = std::max<std::size_t>(16, 2 * UsableCores());
  return asked != 0 && asked < most ? static_cast<std::size_t>(asked) : most;
}

// Optional whole-number arguments: None, or an int (not a bool) of at least `least`.
std::uint64_t OptionalCount(const py::object& value, const char* argument, std::uint64_t least,
                            std::uint64_t none) {
  if (value.is_none()) return none;
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    throw py::type_error(std::string(argument) + " must be None or an int, not " +
                         TypeName(value.ptr()));
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow > 0) {
    throw py::value_error(std::string(argument) + " must be at most " +
                          std::to_string(LLONG_MAX) + ", got " + std::string(py::str(value)));
  }
  if (overflow < 0 || v < static_cast<long long>(least)) {
    throw py::value_error(std::string(argument) + " must be at least " + std::to_string(least) +
                          ", got " + std::string(py::str(value)));
  }
  return static_cast<std::uint64_t>(v);
}

double OptionalSeconds(const py::object& value, const char* argument) {
  if (value.is_none()) return 0;
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) {
    throw py::type_error(std::string(argument) + " must be None or a number of seconds, not " +
                         TypeName(value.ptr()));
  }
  const double v = value.cast<double>();
  if (!(v > 0) || !std::isfinite(v)) {
    throw py::value_error(std::string(argument) + " must be a positive finite number of seconds");
  }
  return v;
}

double Minsup(const py::object& value) {
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))) {
    throw py::type_error("minsup must be a number, not " + TypeName(value.ptr()));
  }
  const double v = value.cast<double>();
  common::ValidateMinsup(v);
  return v;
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

void PatternSink::Write(common::Collected& patterns) {
  // In slices: what the writer makes of a slice (its text) stays small too.
  constexpr std::size_t kSlice = std::size_t{1} << 15;
  for (std::size_t begin = 0; begin < patterns.size(); begin += kSlice) {
    const std::size_t n = std::min(kSlice, patterns.size() - begin);
    common::Collected::Arrays arrays;
    arrays.values.append(patterns[begin].values, patterns.ValuesIn(begin, begin + n));
    std::size_t* ends = arrays.ends.extend(n);
    std::uint64_t* supports = arrays.supports.extend(n);
    for (std::size_t i = 0; i < n; ++i) {
      ends[i] = (i == 0 ? 0 : ends[i - 1]) + patterns[begin + i].length;
      supports[i] = patterns.support(begin + i);
    }
    if (frequent_ != nullptr) MapBack(arrays.values, *frequent_);
    Call(std::move(arrays));
  }
  patterns.Forget();
}

void PatternSink::WriteItems(const std::vector<std::int32_t>& items,
                             const common::DatabaseFacts& facts) {
  if (active() && !items.empty()) Call(WithSingleItems({}, items, facts));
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

// ---- Beyond the frequent set: closed and maximal patterns.

py::buffer_info IntegerBuffer(const py::buffer& buffer, const char* argument, std::size_t itemsize);

std::optional<common::Condensed> CondensedOutput(const std::string& output) {
  if (output == "all") return std::nullopt;
  if (output == "closed") return common::Condensed::kClosed;
  if (output == "maximal") return common::Condensed::kMaximal;
  throw py::value_error("output must be 'all', 'closed' or 'maximal', got '" + output + "'");
}

common::Collected::Arrays Condense(const common::Collected::Arrays& patterns,
                                   common::Condensed mode) {
  return common::KeepOnly(patterns,
                          common::KeptPatterns(patterns.values.data(), patterns.ends.data(),
                                               patterns.supports.data(), patterns.ends.size(),
                                               mode));
}

// Whole numbers of itemset places or time units: None, or an int from `least` up.
std::uint64_t OptionalDistance(const py::object& value, const char* argument, std::uint64_t least) {
  return OptionalCount(value, argument, least, common::occurrence::Constraints::kNone);
}

// What a call asks beyond the frequent set: a condensed output, limits on where a pattern's
// itemsets may match (which need the search that keeps every occurrence), the sequences behind
// each pattern.
struct SearchOptions {
  std::optional<common::Condensed> condensed;
  common::occurrence::Constraints constraints;
  std::optional<py::buffer_info> times;
  bool with_sequences = false;
  std::uint64_t top_k = common::ResultLimits::kNone;
  const engines::Entry* engine;

  SearchOptions(const engines::Entry& search_engine, const std::string& output,
                const py::object& min_gap, const py::object& max_gap, const py::object& max_span,
                const py::object& times_arg, bool sequences, const py::object& top_k_arg,
                bool divided)
      : condensed(CondensedOutput(output)), with_sequences(sequences),
        top_k(OptionalCount(top_k_arg, "top_k", 1, common::ResultLimits::kNone)),
        engine(&search_engine) {
    if (condensed && divided) {
      throw py::value_error("output='" + output + "' judges each pattern against all the others: "
                            "condense the merged results of a divided search with _condense");
    }
    constraints.min_gap = OptionalDistance(min_gap, "min_gap", 1);
    if (constraints.min_gap == common::occurrence::Constraints::kNone) constraints.min_gap = 1;
    constraints.max_gap = OptionalDistance(max_gap, "max_gap", 1);
    constraints.max_span = OptionalDistance(max_span, "max_span", 0);
    if (constraints.min_gap > constraints.max_gap) {
      throw py::value_error("min_gap " + std::to_string(constraints.min_gap) +
                            " is beyond max_gap " + std::to_string(constraints.max_gap) +
                            ": no itemsets could follow one another");
    }
    // A longer pattern may gain support when max_gap is set (an itemset put between two others
    // bridges their gap), so closedness and maximality have no meaning there.
    if (condensed && !max_gap.is_none()) {
      throw py::value_error("output='" + output + "' does not combine with max_gap: a pattern's "
                            "longer patterns may have a higher support under it");
    }
    if (!times_arg.is_none()) {
      if (!PyObject_CheckBuffer(times_arg.ptr())) {
        throw py::type_error("times must be None or an array of signed 64-bit integers, not " +
                             TypeName(times_arg.ptr()));
      }
      times = IntegerBuffer(py::reinterpret_borrow<py::buffer>(times_arg), "times", 8);
      if (times->format.back() != 'q' && times->format.back() != 'l') {
        throw py::type_error("times must be an array of signed 64-bit integers");
      }
    }
    if ((occurrences() || top_k != common::ResultLimits::kNone) &&
        std::string(engine->name) != "PrefixProjection" &&
        std::string(engine->name) != "LargePrefixProjection") {
      throw py::value_error(std::string("top_k, min_gap, max_gap, max_span, times and "
                                        "with_sequences are searched by PrefixProjection and "
                                        "LargePrefixProjection, not by ") + engine->name);
    }
  }

  // Whether the search must keep every occurrence of a pattern.
  bool occurrences() const {
    const common::occurrence::Constraints none;
    return with_sequences || times || constraints.min_gap != none.min_gap ||
           constraints.max_gap != none.max_gap || constraints.max_span != none.max_span;
  }
  // Times belong to itemsets of sequences given as lists.
  void Check(const common::Input& input) const {
    if (times && std::holds_alternative<std::string>(input)) {
      throw py::value_error("times apply to sequences given as lists, not to a file");
    }
  }
  void Run(common::Input&& input, const common::RunArgs& args, common::Collected& collected) const {
    const auto* at = times ? static_cast<const std::int64_t*>(times->ptr) : nullptr;
    const std::size_t n = times ? static_cast<std::size_t>(times->size) : 0;
    if (std::string(engine->name) == "PrefixProjection") {
      common::occurrence::Run<common::Narrow>(std::move(input), args, constraints, at, n,
                                              collected);
    } else {
      common::occurrence::Run<common::Wide>(std::move(input), args, constraints, at, n, collected);
    }
  }
};

// The numbers of the closed or maximal patterns among flat arrays of a whole pattern set (the
// merged results of a divided search), as a buffer of uint64.
FlatArray CondenseArrays(const py::buffer& values_arg, const py::buffer& ends_arg,
                         const py::buffer& supports_arg, const std::string& mode) {
  const std::optional<common::Condensed> condensed = CondensedOutput(mode);
  if (!condensed) throw py::value_error("mode must be 'closed' or 'maximal', got '" + mode + "'");
  py::buffer_info values = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends = IntegerBuffer(ends_arg, "ends", 8);
  py::buffer_info supports = IntegerBuffer(supports_arg, "supports", 8);
  if (supports.size != ends.size) throw py::value_error("supports and ends must be of one length");
  const auto* end = static_cast<const std::uint64_t*>(ends.ptr);
  for (py::ssize_t i = 0; i < ends.size; ++i) {
    if (end[i] < (i == 0 ? 0 : end[i - 1]) || end[i] > static_cast<std::uint64_t>(values.size)) {
      throw py::value_error("ends must be increasing offsets into values");
    }
  }
  std::vector<std::uint64_t> kept = common::KeptPatterns(
      static_cast<const std::int32_t*>(values.ptr), end,
      static_cast<const std::uint64_t*>(supports.ptr), static_cast<std::size_t>(ends.size),
      *condensed);
  common::MappedArray<std::uint64_t> out;
  out.append(kept.data(), kept.size());
  return FlatArray(std::move(out), "Q");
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
                    const py::object& top_k, const py::object& write) {
  const engines::Entry* engine = engines::Find(engine_name);
  if (engine == nullptr) {
    std::string names;
    for (const engines::Entry& e : engines::kAll) names += (names.empty() ? "" : ", ") + std::string(e.name);
    throw py::value_error("engine must be one of " + names + "; got '" + engine_name + "'");
  }
  const SearchOptions options(*engine, output, min_gap, max_gap, max_span, times, with_sequences,
                              top_k, !prefixes_arg.is_none());
  const double minsup = Minsup(minsup_arg);
  const double time_limit = OptionalSeconds(time_limit_arg, "time_limit");
  constexpr std::uint64_t kNone = common::ResultLimits::kNone;
  const std::uint64_t max_patterns = OptionalCount(max_patterns_arg, "max_patterns", 1, kNone);
  const std::uint64_t max_length = OptionalCount(max_length_arg, "max_length", 1, kNone);
  const std::uint64_t min_length = OptionalCount(min_length_arg, "min_length", 1, 2);
  const std::uint64_t memory_budget = OptionalCount(memory_budget_arg, "memory_budget", 1, 0);
  const std::uint64_t threads_asked = OptionalCount(threads_arg, "threads", 1, 0);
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
  if (!write.is_none() && (options.condensed || options.with_sequences ||
                           options.top_k != common::ResultLimits::kNone)) {
    throw py::value_error("write takes every frequent pattern as it is found: not with output, "
                          "top_k or with_sequences");
  }

  std::vector<std::vector<std::int32_t>> prefixes;
  if (!prefixes_arg.is_none()) {
    common::SequenceList list = ToSequences(prefixes_arg.ptr());
    for (std::size_t i = 0; i < list.size(); ++i) prefixes.emplace_back(list[i].begin(), list[i].end());
  }

  common::Input input = ToInput(data.ptr());
  const auto* path = std::get_if<std::string>(&input);
  if (path != nullptr) {
    struct stat info;
    if (::stat(path->c_str(), &info) != 0) {
      const int error = errno;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, data.ptr());
      (void)error;
      throw py::error_already_set();
    }
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, data.ptr());
      throw py::error_already_set();
    }
    if (!S_ISREG(info.st_mode)) {
      throw std::invalid_argument("data: '" + *path +
                            "' is not a regular file (a pipe or a device): mining reads the file "
                            "more than once; save the data to a file first");
    }
  }

  const std::unique_ptr<engines::Session> session = engine->session();
  std::optional<common::QuietScope> quiet;
  if (!verbose) quiet.emplace();
  common::Collected& collected = session->collected();
  // The default budget is half the memory available now: the other half stays for what the
  // caller makes of the result (a table, a file's text), and for the other processes.
  const std::uint64_t budget = memory_budget != 0 ? memory_budget : common::AvailableMemory() / 2;
  PatternSink sink(write);
  CallControl control(collected, time_limit, progress, progress_interval, budget, sink);

  options.Check(input);
  const bool renumbered =
      path != nullptr && preproc && engine->preproc_renumbers && !options.occurrences();
  const bool need_supports = renumbered || min_length == 1;
  common::DatabaseFacts facts = path != nullptr
                                    ? common::ReadFacts(*path, need_supports)
                                    : common::ReadFacts(std::get<common::SequenceList>(input), need_supports);
  const double theta = std::max(1.0, std::ceil(common::ThetaReal(minsup, facts.sequences)));
  const auto threshold = static_cast<std::uint64_t>(theta);

  // The frequent items, when their supports were read: with preprocessing the engine numbers
  // them 1, 2, ... (the scope is turned into those numbers), and they are the single items.
  const std::vector<std::int32_t> frequent = facts.FrequentItems(threshold);
  if (renumbered) sink.MapBackTo(frequent);
  common::PrefixScope scope, engine_scope;
  bool scope_empty = false;  // prefixes were given, and none can begin a pattern
  if (!prefixes_arg.is_none()) {
    for (std::vector<std::int32_t>& prefix : prefixes) {
      scope.Add(prefix);
      if (renumbered && !Renumber(prefix, frequent)) continue;
      engine_scope.Add(std::move(prefix));
    }
    scope_empty = engine_scope.all();
  }

  std::vector<std::int32_t> single_items;
  if (min_length == 1 && max_length >= 1 && !options.occurrences()) {
    for (std::int32_t item : frequent) {
      const std::int32_t value = -item;
      if (scope.Holds(&value, 1)) single_items.push_back(item);
    }
  }
  if (single_items.size() > max_patterns) single_items.resize(max_patterns);

  common::RunArgs args;
  args.minsup = theta;  // absolute: every engine then uses the same threshold
  args.time_limit = std::numeric_limits<std::uint32_t>::max();  // the deadline above rules
  args.preproc = preproc;
  args.verbose = verbose;
  args.limits.max_patterns = max_patterns == kNone ? kNone : max_patterns - single_items.size();
  args.limits.max_length = max_length;
  // The occurrence search reports single items itself, with their sequences.
  args.limits.min_length =
      options.occurrences() ? min_length : std::max<std::uint64_t>(min_length, 2);
  args.limits.with_sequences = options.with_sequences;
  args.limits.top_k = options.top_k;
  for (std::int32_t item : single_items) {
    args.limits.top_k_known.push_back(facts.item_support[static_cast<std::size_t>(item) - 1]);
  }
  args.limits.memory_budget = budget;
  args.limits.stop_at_budget = true;
  args.limits.as_python_lists = false;
  args.limits.scope = std::move(engine_scope);

  // Reports printed with verbose keep the order of a single search only on one thread; the
  // searches that keep every occurrence, and the top-k search's rising threshold, run on one.
  std::size_t threads = threads_asked != 0 ? UsefulThreads(threads_asked) : UsableCores();
  if (engine->run_parallel == nullptr || verbose || options.occurrences() ||
      options.top_k != common::ResultLimits::kNone) {
    threads = 1;
  }

  const char* stopped = nullptr;
  std::vector<double> task_seconds;  // of a divided search
  sink.WriteItems(single_items, facts);
  if (single_items.size() == max_patterns) {
    stopped = "max_patterns";
  } else if (max_length >= (options.occurrences() ? 1 : 2) && !scope_empty) {
    try {
      if (options.occurrences()) {
        options.Run(std::move(input), args, collected);
      } else if (threads > 1) {
        InterpreterWaiter waiter(control);
        // Writing out, the threads hold at most this much that is not written yet.
        if (sink.active()) waiter.backlog_bytes = std::uint64_t{16} << 20;
        struct KeepTimes {
          InterpreterWaiter& waiter;
          std::vector<double>& times;
          ~KeepTimes() { times = std::move(waiter.task_seconds); }
        } keep{waiter, task_seconds};
        session->SearchParallel(std::move(input), args, threads, waiter);
      } else {
        session->Search(std::move(input), args);
      }
    } catch (const common::SearchStopped& e) {
      stopped = e.reason() == common::SearchStopped::Reason::kTimeLimit      ? "time_limit"
                : e.reason() == common::SearchStopped::Reason::kMemoryBudget ? "memory_budget"
                                                                              : "max_patterns";
    } catch (py::error_already_set& e) {
      if (interrupt != "return" || !e.matches(PyExc_KeyboardInterrupt)) throw;
      stopped = "interrupted";
    }
  }
  // The floor of a top_k call: the search's, or that of the single items where none ran.
  common::TopSupports top;
  top.Reset(options.top_k == kNone ? 0 : options.top_k, 0);
  for (std::uint64_t support : args.limits.top_k_known) top.Add(support);
  const std::uint64_t floor = std::max(collected.floor(), top.floor());
  std::size_t written = 0;
  if (sink.active()) {
    sink.Write(collected);
    written = single_items.size() + collected.reported();
    single_items.clear();
  }
  // What the call held: at the stop, or now.
  if (stopped == nullptr || std::strcmp(stopped, "memory_budget") != 0) control.budget().Exceeded();
  const std::uint64_t held = std::max(control.budget().held(), collected.bytes());
  common::Collected::Arrays arrays = collected.Take();
  if (renumbered) MapBack(arrays.values, frequent);
  if (!single_items.empty()) arrays = WithSingleItems(std::move(arrays), single_items, facts);
  // The floor rose while the search went on: what was found before may fall short of it.
  if (floor > threshold) arrays = common::KeepOnly(arrays, common::Reaching(arrays, floor));
  if (options.condensed) arrays = Condense(arrays, *options.condensed);

  const std::size_t n_patterns = arrays.ends.size();
  py::dict out;
  out["values"] = FlatArray(std::move(arrays.values), "i");
  out["ends"] = FlatArray(std::move(arrays.ends), "Q");
  out["supports"] = FlatArray(std::move(arrays.supports), "Q");
  if (options.with_sequences) {
    out["sequences"] = FlatArray(std::move(arrays.sequences), "I");
    out["sequence_ends"] = FlatArray(std::move(arrays.sequence_ends), "Q");
  }
  out["n_patterns"] = n_patterns;
  out["written"] = written;
  out["memory_budget"] = budget;
  out["memory_held"] = held;
  out["N"] = facts.sequences;
  out["threshold"] = std::max(threshold, floor);
  out["engine"] = engine->name;
  out["complete"] = stopped == nullptr;
  out["stopped"] = stopped == nullptr ? py::object(py::none()) : py::object(py::str(stopped));
  out["threads"] = threads;
  out["task_seconds"] = task_seconds;
  out["seconds"] = control.Seconds();
  return out;
}

// Messages name paths, which may hold any bytes but a NUL: decoded as os.fsdecode decodes them,
// so that every path reads back as the caller wrote it (the standard translation would lose the
// whole message to a decoding error).
void SetErrorText(PyObject* type, const char* message) {
  auto text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "surrogateescape"));
  if (!text) return;  // the decoding error stands instead
  PyErr_SetObject(type, text.ptr());
}

// Reads an integer buffer argument of `itemsize` bytes per item, one dimension.
py::buffer_info IntegerBuffer(const py::buffer& buffer, const char* argument, std::size_t itemsize) {
  py::buffer_info info = buffer.request();
  if (info.ndim != 1 || static_cast<std::size_t>(info.itemsize) != itemsize ||
      info.strides[0] != info.itemsize || info.format.empty() ||
      std::string("bBhHiIlLqQ").find(info.format.back()) == std::string::npos) {
    throw py::type_error(std::string(argument) + " must be a contiguous array of " +
                         std::to_string(8 * itemsize) + "-bit integers");
  }
  return info;
}

// Patterns as tuples of itemsets, each a tuple of items: labels[item] when labels are given,
// else the item numbers.
py::list Decode(const py::buffer& values_arg, const py::buffer& ends_arg, const py::object& labels_arg) {
  py::buffer_info values_info = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends_info = IntegerBuffer(ends_arg, "ends", 8);
  const auto* values = static_cast<const std::int32_t*>(values_info.ptr);
  const auto* ends = static_cast<const std::uint64_t*>(ends_info.ptr);
  const auto n_values = static_cast<std::uint64_t>(values_info.size);
  const auto n = static_cast<std::size_t>(ends_info.size);

  py::object labels_ref;
  PyObject* const* labels = nullptr;
  std::size_t n_labels = 0;
  if (!labels_arg.is_none()) {
    labels_ref = py::reinterpret_steal<py::object>(PySequence_Fast(labels_arg.ptr(), "labels must be a sequence"));
    if (!labels_ref) throw py::error_already_set();
    labels = PySequence_Fast_ITEMS(labels_ref.ptr());
    n_labels = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(labels_ref.ptr()));
  }
  std::vector<py::object> numbers;  // one int object per item number met
  auto item_object = [&](std::int32_t v) -> PyObject* {
    const auto item = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(v)));
    if (labels != nullptr) {
      if (item >= n_labels) throw py::index_error("item " + std::to_string(item) + " has no label");
      return labels[item];
    }
    if (item >= numbers.size()) numbers.resize(item + 1);
    if (!numbers[item]) {
      numbers[item] = py::reinterpret_steal<py::object>(PyLong_FromSize_t(item));
      if (!numbers[item]) throw py::error_already_set();
    }
    return numbers[item].ptr();
  };

  // Most itemsets hold one item: one shared tuple per item (tuples never change).
  std::vector<py::object> singles;
  auto single_itemset = [&](std::int32_t v) -> PyObject* {
    const auto item = static_cast<std::size_t>(std::abs(static_cast<std::int64_t>(v)));
    if (item >= singles.size()) singles.resize(item + 1);
    if (!singles[item]) {
      PyObject* member = item_object(v);
      singles[item] = py::reinterpret_steal<py::object>(PyTuple_Pack(1, member));
      if (!singles[item]) throw py::error_already_set();
    }
    return singles[item].ptr();
  };

  CollectorPause pause;  // millions of new tuples: no collection passes while they are made
  py::list out(n);
  std::uint64_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t end = ends[i];
    if (end < begin || end > n_values) throw py::value_error("ends must be increasing offsets into values");
    std::size_t sets = 0;
    for (std::uint64_t k = begin; k < end; ++k) sets += (k == begin || values[k] < 0) ? 1 : 0;
    PyObject* pattern = PyTuple_New(static_cast<Py_ssize_t>(sets));
    if (pattern == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), pattern);
    std::uint64_t k = begin;
    for (std::size_t s = 0; s < sets; ++s) {
      std::uint64_t stop = k + 1;
      while (stop < end && values[stop] > 0) ++stop;
      PyObject* itemset;
      if (stop - k == 1) {
        itemset = single_itemset(values[k]);
        Py_INCREF(itemset);
      } else {
        itemset = PyTuple_New(static_cast<Py_ssize_t>(stop - k));
        if (itemset == nullptr) throw py::error_already_set();
        for (std::uint64_t j = k; j < stop; ++j) {
          PyObject* item = item_object(values[j]);
          Py_INCREF(item);
          PyTuple_SET_ITEM(itemset, static_cast<Py_ssize_t>(j - k), item);
        }
      }
      PyTuple_SET_ITEM(pattern, static_cast<Py_ssize_t>(s), itemset);
      k = stop;
    }
    begin = end;
  }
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
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (ends[i] < previous || ends[i] > static_cast<std::uint64_t>(values_info.size)) {
      throw py::value_error("ends must be increasing offsets into values");
    }
    previous = ends[i];
  }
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
  common::MappedArray<std::int32_t> sorted_values;
  common::MappedArray<std::uint64_t> sorted_ends, sorted_supports, lengths, indices;
  sorted_values.reserve(static_cast<std::size_t>(values_info.size));
  sorted_ends.reserve(n);
  sorted_supports.reserve(n);
  lengths.reserve(n);
  indices.reserve(n);
  for (std::uint32_t i : order) {
    indices.push_back(i);
    const std::uint64_t begin = begin_of(i);
    sorted_values.append(values + begin, static_cast<std::size_t>(ends[i] - begin));
    sorted_ends.push_back(sorted_values.size());
    sorted_supports.push_back(supports[i]);
    lengths.push_back(ends[i] - begin);
  }
  return py::make_tuple(FlatArray(std::move(sorted_values), "i"), FlatArray(std::move(sorted_ends), "Q"),
                        FlatArray(std::move(sorted_supports), "Q"), FlatArray(std::move(lengths), "Q"),
                        FlatArray(std::move(indices), "Q"));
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
  m.def("_engines", [] {
    py::tuple names(engines::kAll.size());
    for (std::size_t i = 0; i < engines::kAll.size(); ++i) names[i] = engines::kAll[i].name;
    return names;
  });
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
        py::arg("write") = py::none());
  m.def("_itemsets_in_order", &common::ItemsetsInOrder, py::arg("path"));
  m.def("_sort_patterns", &SortPatterns, py::arg("values"), py::arg("ends"), py::arg("supports"));
  m.def("_condense", &CondenseArrays, py::arg("values"), py::arg("ends"), py::arg("supports"),
        py::arg("mode"));
  m.def("_decode", &Decode, py::arg("values"), py::arg("ends"), py::arg("labels") = py::none());
}
