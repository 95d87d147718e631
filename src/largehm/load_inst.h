// VozevIVIvira loader: one pass over the file, each line split at `mlim` into a tree part and a
// tail and inserted at once, so no copy of the database is kept. No preprocessing pass.
#pragma once

#include <string>

#include "common/sequences.h"
#include "largehm/utility.h"

namespace largehm {

// Resets the database state, loads the file and sets theta; restarts start_time when loading
// ends, so the mining budget and the returned time exclude loading. False when the file cannot be
// opened (after a message with verbose); a load cut short by the time budget is still true.
bool Load_instance(Engine& e, const std::string& items_file, double thresh);
// The reading pass of Load_instance; same result convention.
bool Load_items(Engine& e, const std::string& inst_name);
// List input: resets the database state and inserts every list wholly as arcs.
void Load_py(Engine& e, common::SequenceList&& seqs, double thresh);

}  // namespace largehm
