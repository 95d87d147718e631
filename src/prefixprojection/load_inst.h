// PrefixProjection loader: reads a sequence file into `items` and builds one root pattern per
// item with its first occurrence in every sequence; optionally drops infrequent items first.
#pragma once

#include "projection/projection_load.h"
#include "prefixprojection/utility.h"

namespace prefixprojection {

#include "projection/loader_entries.inc"

}  // namespace prefixprojection
