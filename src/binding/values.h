// The binding's conversions (see values.cpp): the readers of every argument, and the results
// handed to Python.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/collected.h"
#include "common/run.h"
#include "common/sequences.h"

namespace binding {

namespace py = pybind11;

std::string TypeName(PyObject* o);

// Arguments. Each throws TypeError or ValueError naming `argument`.
// Sequences given as a sequence of sequences of ints within 32 bits (RuntimeError naming the
// element otherwise).
common::SequenceList ToSequences(PyObject* data);
// A path given as str, bytes or os.PathLike, as the file system's bytes.
std::string PathBytes(PyObject* path, const char* argument);
bool IsPath(PyObject* o);
// A path or sequences.
common::Input ToInput(PyObject* data);
// None (`none`), or an int (not a bool) from `least` to 2**63 - 1.
std::uint64_t OptionalCount(const py::object& value, const char* argument, std::uint64_t least,
                            std::uint64_t none);
// Whole numbers of itemset places or time units: None (no constraint), or an int from `least` up.
std::uint64_t OptionalDistance(const py::object& value, const char* argument, std::uint64_t least);
// None (0), or a positive finite number of seconds.
double OptionalSeconds(const py::object& value, const char* argument);
// A number (not a bool): a count of sequences, or a fraction below 1.0 (checked by the engine or
// the front end).
double Minsup(const py::object& value);
// An int of seconds from 0 to 2**32 - 1.
std::uint32_t TimeLimit(const py::object& value);
// A truth value: bool, None (false), or an object that defines one (numpy.bool_, int).
bool Flag(const py::object& value, const char* argument);
// The output file's path (str, bytes or os.PathLike).
std::string OutFile(const py::object& value);
// A one-dimensional contiguous buffer of `itemsize`-byte integers.
py::buffer_info IntegerBuffer(const py::buffer& buffer, const char* argument, std::size_t itemsize);
// None (nothing), or a buffer of 64-bit integers as IntegerBuffer reads it.
std::optional<py::buffer_info> OptionalInt64Buffer(const py::object& value, const char* argument);
// None, or a callable.
void CheckOptionalCallable(const py::object& value, const char* argument);
// One of two words: whether it is the second.
bool IsSecondChoice(const std::string& value, const char* argument, const char* first,
                    const char* second);

// Results.
// The patterns as lists of ints; empties `patterns` as the conversion goes.
py::list ToPython(common::Collected& patterns);
// Patterns as tuples of itemsets, each a tuple of items: labels[item] when labels are given,
// else the item numbers.
py::list Decode(const py::buffer& values, const py::buffer& ends, const py::object& labels);
// Sets the Python error `type` with `message`, decoded as os.fsdecode decodes paths.
void SetErrorText(PyObject* type, const char* message);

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

}  // namespace binding
