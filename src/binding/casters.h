// The public functions' argument types and their converters: pybind11 reads each argument with
// the binding's reader of it (see values.h).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

#include "binding/values.h"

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
