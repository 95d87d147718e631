// LargePrefixProjection loader: reads a sequence file into `items` and builds one root pattern per
// item with its first occurrence in every sequence; optionally drops infrequent items first.
// Supports and sequence indexes are 64-bit; an item is frequent when its support reaches the real
// threshold theta.
#pragma once

#include "projection/projection_load.h"
#include "largepp/utility.h"

namespace largepp {

#include "projection/loader_entries.inc"

}  // namespace largepp
