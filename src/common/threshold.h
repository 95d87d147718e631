// The support threshold rule shared by every engine: a minsup below 1.0 is a fraction of the
// number of sequences, rounded up; from 1.0 on it is an absolute count.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace common {

// Throws std::invalid_argument unless minsup is a positive finite number: zero or less would make
// every candidate frequent and the search would only end at the time limit.
inline void ValidateMinsup(double minsup) {
  if (!(minsup > 0.0) || !std::isfinite(minsup)) {
    throw std::invalid_argument("minsup must be a positive finite number, got " +
                                std::to_string(minsup));
  }
}

// The threshold as a real number, before an integral engine cuts it.
inline double ThetaReal(double minsup, std::uint64_t n) {
  return minsup < 1.0 ? std::ceil(static_cast<double>(n) * minsup) : minsup;
}

// The integral threshold, saturating instead of overflowing for absurdly large minsup values.
template <class Count>
Count Theta(double minsup, std::uint64_t n) {
  double t = std::trunc(ThetaReal(minsup, n));
  if (!(t > 0.0)) return 0;
  if (t >= static_cast<double>(std::numeric_limits<Count>::max())) {
    return std::numeric_limits<Count>::max();
  }
  return static_cast<Count>(t);
}

// The one threshold the package's entry gives every engine: ThetaReal rounded up, at least 1
// (saturating like Theta).
inline std::uint64_t CallThreshold(double minsup, std::uint64_t n) {
  const double t = std::max(1.0, std::ceil(ThetaReal(minsup, n)));
  if (t >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(t);
}

}  // namespace common
