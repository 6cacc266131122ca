#pragma once
// The waits between automatic attempts to reach the news server: the first wait, doubling after
// each attempt up to the longest, each one drawn uniformly between half of it and all of it, so
// that the clients of a server that comes back do not all call at the same moment.

#include <chrono>
#include <random>

namespace qfu {

class RetryBackoff {
 public:
  RetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most);

  // The wait before the next attempt; the step after it is twice this one's, at most `most`.
  std::chrono::milliseconds next_wait();
  // After a connection was made: the next wait is drawn from the first step again.
  void reset() { step_ = first_; }
  // The step the next wait is drawn from.
  std::chrono::milliseconds step() const { return step_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds most_;
  std::chrono::milliseconds step_;
  std::minstd_rand random_;
};

}  // namespace qfu
