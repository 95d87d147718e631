// LargePrefixProjection loader: reads a sequence file into `items` and builds one root pattern per
// item with its first occurrence in every sequence; optionally drops infrequent items first.
// Supports and sequence indexes are 64-bit; an item is frequent when its support reaches the real
// threshold theta.
#pragma once

#include "projection/projection_load.h"
#include "largepp/utility.h"

namespace largepp {

// The loader entry points, for an Engine: Load_instance(e, items_file, thresh) reads a file by the
// path `pre_pro` selects (false when it cannot be opened), through Preprocess and Load_items_pre
// or through Load_items; Load_py(e, seqs, thresh) takes list input. They are the shared
// prefix-projection loader run with this engine's threshold rule and reduction line.
using common::projection::Load_instance;
using common::projection::Load_items;
using common::projection::Load_items_pre;
using common::projection::Load_py;
using common::projection::Preprocess;

}  // namespace largepp
