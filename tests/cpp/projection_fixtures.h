// Small databases for the prefix-projection engine tests: as list input or as a file.
#pragma once

#include <gtest/gtest.h>

#include "test_files.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/sequences.h"

namespace projection_fixtures {

using Values = std::vector<std::int32_t>;

inline common::SequenceList ToList(const std::vector<Values>& seqs) {
  common::SequenceList out;
  for (const Values& s : seqs) {
    out.Open();
    for (std::int32_t v : s) out.Append(v);
  }
  return out;
}

// Writes `text` to a file in the test's temporary folder and returns its path.
inline std::string WriteFile(const std::string& text, const std::string& name = "projection_db.txt") {
  std::string path = test_files::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

}  // namespace projection_fixtures
