// RAZivuv loader: reads a sequence file (or takes the caller's lists) straight into the MDD, line
// by line, keeping no copy of the sequences; optionally drops infrequent items and renumbers the
// rest first, or numbers raw tokens through a dictionary.
//
// The dictionary applies to the single pass only: with preprocessing the tokens are read as
// numbers in both passes and use_dic changes nothing, since dictionary numbers would not index the
// support table of the counting pass.
#pragma once

#include <string>

#include "common/line_reader.h"
#include "common/sequences.h"
#include "razivuv/utility.h"

namespace razivuv {

// Load_instance prints the load summary and the number of arcs; Load_items_pre inserts only the
// lines that keep an item.
#include "tree/loader_entries.inc"

// The single pass without preprocessing, through the token dictionary with use_dic.
bool Load_items(Engine& e, const std::string& inst);
// List input: skips empty lists, inserts the others unchanged (no preprocessing, no dictionary),
// and with b_disp prints a summary line to standard error.
void Load_py(Engine& e, const common::SequenceList& seqs, double thresh);

}  // namespace razivuv
