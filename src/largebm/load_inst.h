// ZarizODAzazo loader: a counting pass (item supports, theta, the dense renumbering) always runs
// first; a second pass inserts every line into the MDD, filtered and renumbered with preprocessing
// or unchanged. It prints nothing and loads whole: the time budget covers the mining only.
#pragma once

#include <string>

#include "common/line_reader.h"
#include "common/sequences.h"
#include "largebm/utility.h"

namespace largebm {

// Load_instance resets the database state and always runs Preprocess, the counting pass (N,
// empty lines included, and L with the rest), before the pass `pre_pro` selects; both passes read
// tokens by the same rule and throw its errors.
#include "tree/loader_entries.inc"

// Second pass without preprocessing: inserts the lines as read.
bool Load_items(Engine& e, common::InputFile& inst);
// List input: takes the sequences as given (no preprocessing) and inserts them.
void Load_py(Engine& e, common::SequenceList&& seqs, double minsup);

}  // namespace largebm
