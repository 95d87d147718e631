// LargePrefixProjection miner: depth-first extension of the patterns on DFS, each pattern trying
// only the items of its candidate lists: Prepare_roots gives every root pattern the frequent items
// as its lists, and Extend_patt pushes the extensions with theirs.
#pragma once

#include "largepp/utility.h"

namespace largepp {

#include "projection/miner_entries.inc"

}  // namespace largepp
