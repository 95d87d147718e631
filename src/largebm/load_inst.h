// ZarizODAzazo loader: a counting pass (item supports, theta, the dense renumbering) always runs
// first; a second pass inserts every line into the MDD, filtered and renumbered with preprocessing
// or unchanged. It prints nothing and loads whole: the time budget covers the mining only.
#pragma once

#include <string>

#include "common/line_reader.h"
#include "common/sequences.h"
#include "largebm/utility.h"

namespace largebm {

// Resets the database state, counts, then inserts by the pass `pre_pro` selects; false when the
// file cannot be opened. Both passes read tokens by the same rule and throw its errors.
bool Load_instance(Engine& e, const std::string& items_file, double minsup);
// Counting pass: N (empty lines included), L, theta from thresh, and item_dic.
bool Preprocess(Engine& e, common::InputFile& inst, double thresh);
// Second pass with preprocessing: drops infrequent items, renumbers the rest, inserts the lines.
void Load_items_pre(Engine& e, common::InputFile& inst);
// Second pass without preprocessing: inserts the lines as read.
bool Load_items(Engine& e, common::InputFile& inst);
// List input: takes the sequences as given (no preprocessing) and inserts them.
void Load_py(Engine& e, common::SequenceList&& seqs, double minsup);

}  // namespace largebm
