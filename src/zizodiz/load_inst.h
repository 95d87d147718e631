// ZIZodiz loader: reads a sequence file into the hybrid tree. Without preprocessing every line is a
// tail at the root; with it, infrequent items are dropped and the depth at which lines are cut
// into arcs and tail comes from a profile of item positions.
#pragma once

#include <string>

#include "common/line_reader.h"
#include "common/sequences.h"
#include "zizodiz/utility.h"

namespace zizodiz {

// Load_instance prints the load summary; Preprocess also chooses the depth limit mlim, and
// Load_items_pre cuts each line after mlim+1 kept items.
#include "tree/loader_entries.inc"

// The single pass without preprocessing: every line becomes a tail at the root.
bool Load_items(Engine& e, const std::string& inst);
// List input: every sequence becomes a tail at the root, as a file without preprocessing.
void Load_py(Engine& e, common::SequenceList&& items, double thresh);

// Positions 0 .. kProfiledPositions - 1 of each line are profiled; the profile tables have one
// more entry, which stays 0.
inline constexpr std::uint32_t kProfiledPositions = 99;
inline constexpr std::uint32_t kProfileSize = kProfiledPositions + 1;

// The depth limit from the position profile: MN[p] lines have a value at position p and ml[p]
// frequent items occur at position p (kProfileSize entries each). Returns M, the longest line,
// when no line should get a tail.
std::uint32_t Choose_mlim(const std::uint64_t* MN, const std::uint64_t* ml, std::uint32_t M,
                          std::uint32_t real_L, bool itmset_exists);
// The width of the window over which lines that go on are compared with lines that end.
std::uint32_t Window_width(std::uint32_t real_L);

}  // namespace zizodiz
