// The occurrence search for both widths, compiled once.
#include "projection/occurrence_search.h"

namespace common {
namespace occurrence {

template void Run<Narrow>(Input&&, const RunArgs&, const Constraints&, const std::int64_t*,
                          std::size_t, Collected&);
template void Run<Wide>(Input&&, const RunArgs&, const Constraints&, const std::int64_t*,
                        std::size_t, Collected&);

}  // namespace occurrence
}  // namespace common
