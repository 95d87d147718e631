// The private entries over flat pattern arrays (see arrays.h).
#include "binding/arrays.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "front/call.h"
#include "front/condense.h"
#include "front/part_reader.h"
#include "front/pattern_texts.h"
#include "front/rules.h"

namespace binding {

namespace {

// The buffer's items in place when aligned for T, else copied into `copy`: arrays that crossed a
// process boundary may lie at any byte offset of their message.
template <class T>
const T* Aligned(const py::buffer_info& info, std::vector<T>& copy) {
  // A pointer 4 bytes past a multiple of 8 leaves remainder 4 for an 8-byte T aligned to 8, so it
  // takes the copy; one on the multiple is used in place and `copy` stays empty.
  if (reinterpret_cast<std::uintptr_t>(info.ptr) % alignof(T) == 0) return static_cast<const T*>(info.ptr);
  // info.size counts items, not bytes, hence the sizeof(T) in the memcpy. The pointer returned
  // leads into the caller's vector, which must outlive it and not be resized.
  copy.resize(static_cast<std::size_t>(info.size));
  if (!copy.empty()) std::memcpy(copy.data(), info.ptr, copy.size() * sizeof(T));
  return copy.data();
}

// The three arrays of a pattern set as buffers held for the call, with their typed views.
struct PatternBuffers {
  // IntegerBuffer checks the item width and that the format is an integer one, not its sign, so
  // ends made as signed "q" by ReadPartArrays pass here too and are read as uint64.
  PatternBuffers(const py::buffer& values_arg, const py::buffer& ends_arg)
      : values_info(IntegerBuffer(values_arg, "values", 4)),
        ends_info(IntegerBuffer(ends_arg, "ends", 8)),
        values_at(Aligned(values_info, values_copy)),
        ends_at(Aligned(ends_info, ends_copy)) {}
  // Delegating sets up the first two arrays before supports is looked at, so a bad values or ends
  // argument is reported first.
  PatternBuffers(const py::buffer& values_arg, const py::buffer& ends_arg,
                 const py::buffer& supports_arg)
      : PatternBuffers(values_arg, ends_arg) {
    supports_info = IntegerBuffer(supports_arg, "supports", 8);
    supports_at = Aligned(supports_info, supports_copy);
  }
  const std::int32_t* values() const { return values_at; }
  const std::uint64_t* ends() const { return ends_at; }
  const std::uint64_t* supports() const { return supports_at; }
  std::size_t n_values() const { return static_cast<std::size_t>(values_info.size); }
  std::size_t n_patterns() const { return static_cast<std::size_t>(ends_info.size); }
  // False for the two-array form unless there are no patterns, because supports_info then keeps
  // its default size of 0.
  bool supports_fit() const { return static_cast<std::size_t>(supports_info.size) == n_patterns(); }

  // Members are initialized in declaration order: the infos and copies must stay above the
  // pointers, since Aligned reads an info and may fill a copy while setting a pointer.
  py::buffer_info values_info, ends_info, supports_info;
  std::vector<std::int32_t> values_copy;
  std::vector<std::uint64_t> ends_copy, supports_copy;
  const std::int32_t* values_at;
  const std::uint64_t* ends_at;
  const std::uint64_t* supports_at = nullptr;
};

}  // namespace

FlatArray CondenseArrays(const py::buffer& values_arg, const py::buffer& ends_arg,
                         const py::buffer& supports_arg, const std::string& mode) {
  // Called only for its exception: any mode but the two named raises ValueError here, and the
  // answer itself is dropped.
  IsSecondChoice(mode, "mode", "closed", "maximal");
  const std::optional<common::Condensed> condensed = front::CondensedOutput(mode, "mode");
  const PatternBuffers p(values_arg, ends_arg, supports_arg);
  if (!p.supports_fit()) throw py::value_error("supports and ends must be of one length");
  // KeptPatterns is not given the number of values, so the offsets have to be checked against it
  // before the call.
  front::CheckEnds(p.ends(), p.n_patterns(), p.n_values());
  std::vector<std::uint64_t> kept =
      common::KeptPatterns(p.values(), p.ends(), p.supports(), p.n_patterns(), *condensed);
  common::MappedArray<std::uint64_t> out;
  out.append(kept.data(), kept.size());
  return FlatArray(std::move(out), "Q");
}

py::tuple SortPatterns(const py::buffer& values_arg, const py::buffer& ends_arg,
                       const py::buffer& supports_arg) {
  const PatternBuffers p(values_arg, ends_arg, supports_arg);
  if (!p.supports_fit()) throw py::value_error("ends and supports differ in length");
  // Declared outside the block so that the result survives it: the lock is held again when the
  // block closes, as making the Python objects below requires.
  front::SortedTable table;
  {
    const py::gil_scoped_release unlocked;  // sorted on threads of its own, reading the buffers held
    table = front::TableSorted(p.values(), p.n_values(), p.ends(), p.supports(), p.n_patterns());
  }
  // Each letter is the array's item type in Python's struct notation and must match the C++
  // element: "i" is int32, "Q" uint64.
  return py::make_tuple(FlatArray(std::move(table.values), "i"), FlatArray(std::move(table.ends), "Q"),
                        FlatArray(std::move(table.supports), "Q"), FlatArray(std::move(table.lengths), "Q"),
                        FlatArray(std::move(table.indices), "Q"));
}

py::tuple FindRules(const py::buffer& values_arg, const py::buffer& ends_arg,
                    const py::buffer& supports_arg, std::size_t n_patterns,
                    std::uint64_t n_sequences, double min_confidence, double min_lift) {
  const PatternBuffers p(values_arg, ends_arg, supports_arg);
  if (!p.supports_fit()) throw py::value_error("ends and supports differ in length");
  // The caller's count may be smaller than the number of ends: with 10 ends, 4 is accepted and 11
  // raises ValueError. Both counts go to front::FindRules, the full one first, so they must not be
  // swapped.
  if (n_patterns > p.n_patterns()) throw py::value_error("n_patterns is more than the patterns given");
  front::CheckEnds(p.ends(), p.n_patterns(), p.n_values());
  front::Rules rules;
  {
    py::gil_scoped_release released;
    rules = front::FindRules(p.values(), p.ends(), p.supports(), p.n_patterns(), n_patterns,
                             n_sequences, min_confidence, min_lift);
  }
  return py::make_tuple(FlatArray(std::move(rules.x_start), "q"),
                        FlatArray(std::move(rules.split), "q"), FlatArray(std::move(rules.y_end), "q"),
                        FlatArray(std::move(rules.support), "q"), FlatArray(std::move(rules.confidence), "d"),
                        FlatArray(std::move(rules.lift), "d"));
}

py::tuple PatternTexts(const py::buffer& values_arg, const py::buffer& ends_arg,
                       const std::optional<std::vector<std::string>>& item_texts) {
  const PatternBuffers p(values_arg, ends_arg);
  front::CheckEnds(p.ends(), p.n_patterns(), p.n_values());
  front::Texts texts;
  {
    py::gil_scoped_release released;
    // The texts are already C++ strings here, so they can be read without the interpreter lock.
    // None becomes a null pointer.
    texts = front::PatternTexts(p.values(), p.ends(), p.n_patterns(),
                                item_texts ? &*item_texts : nullptr);
  }
  return py::make_tuple(FlatArray(std::move(texts.bytes), "B"), FlatArray(std::move(texts.ends), "q"));
}

py::object ReadPartArrays(const std::string& path, std::uint64_t start,
                          const std::optional<std::uint64_t>& stop) {
  front::Part part;
  {
    // If ReadPart throws, leaving the block takes the lock back first, so the exception reaches
    // pybind11 with the lock held.
    py::gil_scoped_release unlocked;
    part = front::ReadPart(path, start, stop.value_or(front::kToTheEnd));
  }
  // Tested before any array is moved out, so a part that is not plain yields None and never a
  // half-filled dict.
  if (!part.plain) return py::none();
  py::dict out;
  out["values"] = FlatArray(std::move(part.values), "i");
  out["ends"] = FlatArray(std::move(part.ends), "q");
  out["items"] = FlatArray(std::move(part.items), "q");
  out["supports"] = FlatArray(std::move(part.supports), "q");
  out["has_itemsets"] = part.has_itemsets;
  out["lines_with_values"] = part.lines_with_values;
  out["lines_like_spmf"] = part.lines_like_spmf;
  out["other_negative"] = part.other_negative;
  out["longest_line"] = part.longest_line;
  // The function returns py::object, not py::dict; the move hands over the dict's reference
  // instead of adding one.
  return std::move(out);
}

std::shared_ptr<front::Resident> MakeResident(const py::buffer& values_arg, const py::buffer& ends_arg,
                                              const py::object& places_arg) {
  const PatternBuffers p(values_arg, ends_arg);
  const std::optional<py::buffer_info> places = OptionalInt64Buffer(places_arg, "places");
  std::vector<std::int64_t> places_copy;
  // Without places the constructor gets a null pointer and a count of 0.
  const std::int64_t* places_at = places ? Aligned(*places, places_copy) : nullptr;
  // Declared last, so destroyed first: the lock is back before `places` and `p` release their
  // Python buffers, which needs it.
  py::gil_scoped_release unlocked;
  return std::make_shared<front::Resident>(
      p.values(), p.n_values(), p.ends(), p.n_patterns(), places_at,
      places ? static_cast<std::size_t>(places->size) : 0);
}

}  // namespace binding
