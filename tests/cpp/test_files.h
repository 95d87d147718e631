// Scratch files for tests: one folder per test process, so test cases that CTest runs side by
// side never write the same file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace test_files {

inline std::string TempDir() {
  static const std::string dir = [] {
    std::string d = testing::TempDir() + "zelkor-test-" + std::to_string(::getpid()) + "/";
    ::mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

}  // namespace test_files
