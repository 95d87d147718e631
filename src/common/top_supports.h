// The K highest supports among the patterns reported so far: the least of them is the support a
// pattern must reach to be among the K most frequent, as far as the search knows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace common {

class TopSupports {
 public:
  // Keeps the k highest supports; `floor` is the least support any pattern needs from the start.
  void Reset(std::uint64_t k, std::uint64_t floor) {
    k_ = k;
    floor_ = floor;
    least_first_ = {};
  }
  bool active() const { return k_ != 0; }
  void Add(std::uint64_t support) {
    if (!active() || support < floor_) return;
    least_first_.push(support);
    if (least_first_.size() > k_) least_first_.pop();
    // Support only falls as a pattern grows: once k patterns reach a support, no pattern below
    // it can be among the k most frequent, nor lead to one.
    if (least_first_.size() == k_) floor_ = least_first_.top();
  }
  // Raises the floor to `least`, the k-th highest support of some k patterns the search will
  // report (found by other means): the k-th highest of all cannot be lower.
  void Raise(std::uint64_t least) {
    if (active() && least > floor_) floor_ = least;
  }
  // The support a pattern must reach: the k-th highest once k are known. Ties with it count.
  std::uint64_t floor() const { return floor_; }

 private:
  std::uint64_t k_ = 0;  // 0: inactive, every support counts
  std::uint64_t floor_ = 0;
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> least_first_;
};

}  // namespace common
