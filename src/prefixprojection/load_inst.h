// PrefixProjection loader: reads a sequence file into `items` and builds one root pattern per
// item with its first occurrence in every sequence; optionally drops infrequent items first.
#pragma once

#include <string>

#include "prefixprojection/utility.h"

namespace prefixprojection {

// Loads the file by the path `pre_pro` selects; false when it cannot be opened.
bool Load_instance(Engine& e, const std::string& items_file, double thresh);
// First pass with preprocessing: item supports, theta and the renumbering item_dic.
bool Preprocess(Engine& e, const std::string& inst, double thresh);
// Second pass with preprocessing: stores the renumbered sequences, fills the root patterns.
void Load_items_pre(Engine& e, const std::string& inst);
// The single pass without preprocessing.
bool Load_items(Engine& e, const std::string& inst);
// List input: takes the sequences as given (no preprocessing) and fills the root patterns.
void Load_py(Engine& e, common::SequenceList&& seqs, double thresh);

}  // namespace prefixprojection
