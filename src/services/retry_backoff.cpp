#include "services/retry_backoff.h"

#include <algorithm>

namespace qfu {

RetryBackoff::RetryBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most)
    : first_(std::max(first, std::chrono::milliseconds(1))),
      most_(std::max(most, first_)),
      step_(first_),
      random_(std::random_device{}()) {}

std::chrono::milliseconds RetryBackoff::next_wait() {
  const auto step = step_.count();
  std::uniform_int_distribution<long long> draw(step - step / 2, step);
  const std::chrono::milliseconds wait(draw(random_));
  step_ = step_ >= most_ / 2 ? most_ : step_ * 2;
  return wait;
}

}  // namespace qfu
