// Scratch files for tests: one folder per test process, so test cases that CTest runs side by
// side never write the same file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test_files {

// The folder and all it holds go when the test process ends.
class Folder {
 public:
  explicit Folder(std::string path) : path_(std::move(path)) { ::mkdir(path_.c_str(), 0700); }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string TempDir() {
  static const Folder folder(testing::TempDir() + "zelkor-test-" + std::to_string(::getpid()) + "/");
  return folder.path();
}

// The patterns of a report file with their supports, in report order.
inline std::vector<std::pair<std::vector<std::int32_t>, std::uint64_t>> ReadReport(
    const std::string& path) {
  std::vector<std::pair<std::vector<std::int32_t>, std::uint64_t>> out;
  std::ifstream in(path);
  std::string values, freq;
  while (std::getline(in, values) && std::getline(in, freq)) {
    std::istringstream vs(values);
    std::vector<std::int32_t> p;
    std::int32_t v;
    while (vs >> v) p.push_back(v);
    out.emplace_back(p, std::stoull(freq.substr(freq.find(": ") + 2)));
  }
  return out;
}

}  // namespace test_files
