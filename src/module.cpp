// The _zelkor module: converts Python arguments, calls an engine's run driver on the caller's
// thread (holding the interpreter lock throughout) and turns its result into a dictionary.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/interrupt.h"
#include "common/report.h"
#include "common/run.h"
#include "common/sequences.h"
#include "largebm/utility.h"
#include "largehm/utility.h"
#include "largepp/utility.h"
#include "prefixprojection/utility.h"
#include "razivuv/utility.h"
#include "zizodiz/utility.h"

namespace py = pybind11;

namespace {

using Driver = common::RunResult (*)(common::Input&&, const common::RunArgs&);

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
  auto outer_ref = py::reinterpret_steal<py::object>(PySequence_Fast(data, "data"));
  PyObject* outer = outer_ref.ptr();
  if (outer == nullptr) throw py::error_already_set();
  Py_ssize_t n = PySequence_Fast_GET_SIZE(outer);
  common::SequenceList seqs;
  seqs.Reserve(static_cast<std::size_t>(n), static_cast<std::size_t>(n) * 8);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* inner_obj = PySequence_Fast_GET_ITEM(outer, i);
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

py::dict Call(Driver driver, const py::object& data, double minsup, std::uint32_t time_limit,
              bool preproc, bool use_dic, bool verbose, const std::string& out_file) {
  common::RunArgs args{minsup, time_limit, preproc, use_dic, verbose, out_file};
  common::Input input;
  if (PyUnicode_Check(data.ptr())) {
    input = data.cast<std::string>();
  } else {
    input = ToSequences(data.ptr());
  }
  common::RunResult result = driver(std::move(input), args);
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

void DefEngine(py::module_& m, const char* name, Driver driver) {
  m.def(
      name,
      [driver](const py::object& data, double minsup, std::uint32_t time_limit, bool preproc,
               bool use_dic, bool verbose, const std::string& out_file) {
        return Call(driver, data, minsup, time_limit, preproc, use_dic, verbose, out_file);
      },
      py::arg("data"), py::arg("minsup") = 0.01, py::arg("time_limit") = 36000,
      py::arg("preproc") = false, py::arg("use_dic") = false, py::arg("verbose") = false,
      py::arg("out_file") = "");
}

}  // namespace

PYBIND11_MODULE(_zelkor, m) {
  m.doc() = "Unified SPM library: PrefixProjection, RAZivuv, ZIZodiz";
  common::SetInterruptHook([] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  });
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const common::OutputFileError& e) {
      py::object error = py::reinterpret_steal<py::object>(
          Py_BuildValue("(iss)", e.error_number(), std::strerror(e.error_number()), e.path().c_str()));
      PyErr_SetObject(PyExc_OSError, error.ptr());
    } catch (const std::length_error& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });

  DefEngine(m, "PrefixProjection", [](common::Input&& data, const common::RunArgs& args) {
    return prefixprojection::Run(prefixprojection::State(), std::move(data), args);
  });
  DefEngine(m, "RAZivuv", [](common::Input&& data, const common::RunArgs& args) {
    return razivuv::Run(razivuv::State(), std::move(data), args);
  });
  DefEngine(m, "ZIZodiz", [](common::Input&& data, const common::RunArgs& args) {
    return zizodiz::Run(zizodiz::State(), std::move(data), args);
  });
  DefEngine(m, "LargePrefixProjection", [](common::Input&& data, const common::RunArgs& args) {
    return largepp::Run(largepp::State(), std::move(data), args);
  });
  DefEngine(m, "ZarizODAzazo", [](common::Input&& data, const common::RunArgs& args) {
    return largebm::Run(largebm::State(), std::move(data), args);
  });
  DefEngine(m, "VozevIVIvira", [](common::Input&& data, const common::RunArgs& args) {
    return largehm::Run(largehm::State(), std::move(data), args);
  });
}
