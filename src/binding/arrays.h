// The private entries over flat pattern arrays (values, ends, supports as buffers) and the
// resident database: each reads its buffers, lets go of the interpreter lock for the front end's
// work where that takes long, and hands the result back as flat arrays.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/values.h"
#include "front/resident.h"

namespace binding {

// The numbers of the closed or maximal patterns among flat arrays of a whole pattern set (the
// merged results of a divided search), as a buffer of uint64.
FlatArray CondenseArrays(const py::buffer& values, const py::buffer& ends,
                         const py::buffer& supports, const std::string& mode);
// The patterns ordered as a table shows them: support, highest first, then the items in engine
// numbers (an itemset's opening value before a continuing one of the same item), a pattern before
// its extensions. Returns (values, ends, supports, lengths, order) in that order, order holding
// each pattern's index.
py::tuple SortPatterns(const py::buffer& values, const py::buffer& ends, const py::buffer& supports);
// The rules of flat pattern arrays (see front/rules.h): buffers of their columns, in the order of
// front::Rules.
py::tuple FindRules(const py::buffer& values, const py::buffer& ends, const py::buffer& supports,
                    std::size_t n_patterns, std::uint64_t n_sequences, double min_confidence,
                    double min_lift);
// The text form of flat pattern arrays (see front/pattern_texts.h): (UTF-8 bytes, each pattern's
// end in them); item_texts a list of str by item number, or None to show the numbers.
py::tuple PatternTexts(const py::buffer& values, const py::buffer& ends,
                       const std::optional<std::vector<std::string>>& item_texts);
// The lines of a signed file beginning in [start, stop) (see front/part_reader.h) as a dict of
// flat arrays (values, ends, items, supports) and what the package's format check reads; None when
// a token is not plain, for the package's reader to name it.
py::object ReadPartArrays(const std::string& path, std::uint64_t start,
                          const std::optional<std::uint64_t>& stop);
// A database kept for the tasks of a divided search (values, ends and places as flat arrays).
std::shared_ptr<front::Resident> MakeResident(const py::buffer& values, const py::buffer& ends,
                                              const py::object& places);

}  // namespace binding
