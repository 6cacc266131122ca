// The reply timer: counts ticks on its own thread, clears, and stops at once.

#include <future>

#include <gtest/gtest.h>

#include "protocol/reply_timer.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

bool await(const std::function<bool()>& condition, std::chrono::milliseconds bound = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ReplyTimer, CountsFromZeroAndExceedsItsLimit) {
  ReplyTimer timer(1ms);
  EXPECT_FALSE(timer.exceeded(1000));
  ASSERT_TRUE(await([&] { return timer.exceeded(2); }));
  EXPECT_GE(timer.count(), 3);
}

TEST(ReplyTimer, ClearStartsTheCountAnew) {
  ReplyTimer timer(1ms);
  ASSERT_TRUE(await([&] { return timer.count() >= 50; }));
  timer.clear();
  EXPECT_LT(timer.count(), 50);
}

TEST(ReplyTimer, StopsPromptlyEvenWithALongTick) {
  // A ticker that slept through its period would keep this destruction waiting for an hour.
  auto done = std::async(std::launch::async, [] {
    ReplyTimer timer(std::chrono::hours(1));
    return timer.count();
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

TEST(ReplyTimer, StopTwiceIsHarmless) {
  ReplyTimer timer(1ms);
  timer.stop();
  const int frozen = timer.count();
  timer.stop();
  EXPECT_EQ(timer.count(), frozen);
}

}  // namespace
}  // namespace qfu
