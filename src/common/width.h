// Counter widths: the narrow engines index sequences and count supports in 32 bits, their wide
// siblings in 64 bits. Engine code names these types instead of fixed-width integers.
#pragma once

#include <cstdint>

namespace common {

struct Narrow {
  using Index = std::uint32_t;
  using Count = std::uint32_t;
};
struct Wide {
  using Index = std::uint64_t;
  using Count = std::uint64_t;
};

}  // namespace common
