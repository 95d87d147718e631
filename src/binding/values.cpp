// Python values into the engines' and the front end's values, and results back into Python
// values: every argument is read by one of these readers, which name the argument and what it
// takes when a value does not fit.
#include "binding/values.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/sequences.h"
#include "projection/occurrence_search.h"

namespace binding {

namespace {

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

}  // namespace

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

common::Input ToInput(PyObject* data) {
  if (IsPath(data)) return PathBytes(data, "data");
  return ToSequences(data);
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
    throw py::type_error("minsup must be a number (a count of sequences, or a fraction below "
                         "1.0), not " + TypeName(value.ptr()));
  }
  const double v = PyFloat_AsDouble(value.ptr());
  if (PyErr_Occurred()) throw py::error_already_set();
  return v;
}

std::uint32_t TimeLimit(const py::object& value) {
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    throw py::type_error("time_limit must be a whole number of seconds (an int), not " +
                         TypeName(value.ptr()));
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || v < 0 || v > static_cast<long long>(UINT32_MAX)) {
    throw py::value_error("time_limit must be from 0 to " + std::to_string(UINT32_MAX) +
                          " seconds, got " + std::string(py::str(value)));
  }
  return static_cast<std::uint32_t>(v);
}

bool Flag(const py::object& value, const char* argument) {
  if (value.is_none()) return false;
  PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
  if (!PyBool_Check(value.ptr()) && (number == nullptr || number->nb_bool == nullptr)) {
    throw py::type_error(std::string(argument) + " must be True or False, not " +
                         TypeName(value.ptr()));
  }
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

std::string OutFile(const py::object& value) {
  if (!IsPath(value.ptr())) {
    throw py::type_error("out_file must be a path (str, bytes or os.PathLike), not " +
                         TypeName(value.ptr()));
  }
  return PathBytes(value.ptr(), "out_file");
}

// Whole numbers of itemset places or time units: None, or an int from `least` up.
std::uint64_t OptionalDistance(const py::object& value, const char* argument, std::uint64_t least) {
  return OptionalCount(value, argument, least, common::occurrence::Constraints::kNone);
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

std::optional<py::buffer_info> OptionalInt64Buffer(const py::object& value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  if (!PyObject_CheckBuffer(value.ptr())) {
    throw py::type_error(std::string(argument) +
                         " must be None or an array of signed 64-bit integers, not " +
                         TypeName(value.ptr()));
  }
  return IntegerBuffer(py::reinterpret_borrow<py::buffer>(value), argument, 8);
}

void CheckOptionalCallable(const py::object& value, const char* argument) {
  if (!value.is_none() && !PyCallable_Check(value.ptr())) {
    throw py::type_error(std::string(argument) + " must be None or a callable, not " +
                         TypeName(value.ptr()));
  }
}

bool IsSecondChoice(const std::string& value, const char* argument, const char* first,
                    const char* second) {
  if (value != first && value != second) {
    throw py::value_error(std::string(argument) + " must be '" + first + "' or '" + second +
                          "', got '" + value + "'");
  }
  return value == second;
}

namespace {

// The objects of a decoded result: labels[item] when labels are given, else one int object per
// item number met; and, as most itemsets hold one item, one shared tuple per item (tuples never
// change). References are borrowed, valid while the decoder lives.
class Decoder {
 public:
  explicit Decoder(const py::object& labels) {
    if (labels.is_none()) return;
    labels_ = py::reinterpret_steal<py::object>(PySequence_Fast(labels.ptr(), "labels must be a sequence"));
    if (!labels_) throw py::error_already_set();
    label_items_ = PySequence_Fast_ITEMS(labels_.ptr());
    n_labels_ = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(labels_.ptr()));
  }

  PyObject* Item(std::int32_t v) {
    const std::size_t item = common::ItemOf(v);
    if (label_items_ != nullptr) {
      if (item >= n_labels_) throw py::index_error("item " + std::to_string(item) + " has no label");
      return label_items_[item];
    }
    return Cached(numbers_, item, [item] { return PyLong_FromSize_t(item); });
  }

  // A new reference to the itemset of values[begin, end).
  PyObject* Itemset(const std::int32_t* values, std::uint64_t begin, std::uint64_t end) {
    if (end - begin == 1) {
      PyObject* one = Cached(singles_, common::ItemOf(values[begin]),
                             [&] { return PyTuple_Pack(1, Item(values[begin])); });
      Py_INCREF(one);
      return one;
    }
    PyObject* itemset = PyTuple_New(static_cast<Py_ssize_t>(end - begin));
    if (itemset == nullptr) throw py::error_already_set();
    for (std::uint64_t j = begin; j < end; ++j) {
      PyObject* item = Item(values[j]);
      Py_INCREF(item);
      PyTuple_SET_ITEM(itemset, static_cast<Py_ssize_t>(j - begin), item);
    }
    return itemset;
  }

 private:
  template <class Make>
  static PyObject* Cached(std::vector<py::object>& cache, std::size_t item, Make make) {
    if (item >= cache.size()) cache.resize(item + 1);
    if (!cache[item]) {
      cache[item] = py::reinterpret_steal<py::object>(make());
      if (!cache[item]) throw py::error_already_set();
    }
    return cache[item].ptr();
  }

  py::object labels_;
  PyObject* const* label_items_ = nullptr;
  std::size_t n_labels_ = 0;
  std::vector<py::object> numbers_, singles_;
};

// A new reference to the tuple of the itemsets of values[begin, end).
PyObject* Pattern(Decoder& decoder, const std::int32_t* values, std::uint64_t begin,
                  std::uint64_t end) {
  std::size_t sets = 0;
  for (std::uint64_t k = begin; k < end; ++k) sets += (k == begin || values[k] < 0) ? 1 : 0;
  PyObject* pattern = PyTuple_New(static_cast<Py_ssize_t>(sets));
  if (pattern == nullptr) throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::object>(pattern);
  std::uint64_t k = begin;
  for (std::size_t s = 0; s < sets; ++s) {
    std::uint64_t stop = k + 1;
    while (stop < end && values[stop] > 0) ++stop;
    PyTuple_SET_ITEM(pattern, static_cast<Py_ssize_t>(s), decoder.Itemset(values, k, stop));
    k = stop;
  }
  return owned.release().ptr();
}

}  // namespace

py::list Decode(const py::buffer& values_arg, const py::buffer& ends_arg, const py::object& labels) {
  py::buffer_info values_info = IntegerBuffer(values_arg, "values", 4);
  py::buffer_info ends_info = IntegerBuffer(ends_arg, "ends", 8);
  const auto* values = static_cast<const std::int32_t*>(values_info.ptr);
  const auto* ends = static_cast<const std::uint64_t*>(ends_info.ptr);
  const auto n_values = static_cast<std::uint64_t>(values_info.size);
  const auto n = static_cast<std::size_t>(ends_info.size);
  Decoder decoder(labels);
  CollectorPause pause;  // millions of new tuples: no collection passes while they are made
  py::list out(n);
  std::uint64_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t end = ends[i];
    if (end < begin || end > n_values) throw py::value_error("ends must be increasing offsets into values");
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), Pattern(decoder, values, begin, end));
    begin = end;
  }
  return out;
}

}  // namespace binding
