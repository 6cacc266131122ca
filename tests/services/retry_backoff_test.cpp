// The waits between the news connection's automatic attempts.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "services/retry_backoff.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

TEST(RetryBackoff, DoublesToTheLongestEachWaitDrawnBetweenHalfAndAllOfItsStep) {
  RetryBackoff backoff(1000ms, 60000ms);
  const std::vector<std::chrono::milliseconds> steps{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 32000ms, 60000ms, 60000ms};
  for (int round = 0; round < 2; ++round) {
    for (const auto step : steps) {
      ASSERT_EQ(backoff.step(), step);
      const auto wait = backoff.next_wait();
      EXPECT_GE(wait, step / 2);
      EXPECT_LE(wait, step);
    }
    backoff.reset();  // a connection was made: from the first step again
  }
  // The draws spread over the range rather than sitting at one end of it.
  std::chrono::milliseconds least = 1000ms, most = 0ms;
  for (int draw = 0; draw < 200; ++draw) {
    backoff.reset();
    const auto wait = backoff.next_wait();
    least = std::min(least, wait);
    most = std::max(most, wait);
  }
  EXPECT_LT(least, 600ms);
  EXPECT_GT(most, 900ms);
}

}  // namespace
}  // namespace qfu
