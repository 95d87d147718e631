// PrefixProjection miner: depth-first extension of the patterns on DFS.
#pragma once

#include "prefixprojection/utility.h"

namespace prefixprojection {

#include "projection/miner_entries.inc"

}  // namespace prefixprojection
