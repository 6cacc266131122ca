// The reply timer: counts ticks of its ticker's thread, clears, stops, and ends at once.

#include <functional>
#include <future>
#include <optional>
#include <thread>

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
  Ticker ticker(1ms);
  ReplyTimer timer(ticker);
  EXPECT_FALSE(timer.exceeded(1000));
  ASSERT_TRUE(await([&] { return timer.exceeded(2); }));
  EXPECT_GE(timer.count(), 3);
}

TEST(ReplyTimer, ClearStartsTheCountAnew) {
  Ticker ticker(1ms);
  ReplyTimer timer(ticker);
  ASSERT_TRUE(await([&] { return timer.count() >= 50; }));
  timer.clear();
  EXPECT_LT(timer.count(), 50);
}

TEST(ReplyTimer, EachWaitHasItsOwnCountAndAStoppedOneStaysPut) {
  Ticker ticker(1ms);
  auto first = std::make_unique<ReplyTimer>(ticker);
  ASSERT_TRUE(await([&] { return first->count() >= 50; }));
  first->stop();
  const int frozen = first->count();
  ReplyTimer second(ticker);
  EXPECT_LT(second.count(), frozen) << "a new wait starts from 0";
  ASSERT_TRUE(await([&] { return second.count() >= 5; }));
  EXPECT_EQ(first->count(), frozen);
  first->stop();  // twice is harmless
  first.reset();
  const int now = second.count();
  ASSERT_TRUE(await([&] { return second.count() > now; })) << "the other wait keeps ticking";
}

TEST(ReplyTimer, TickerEndsPromptlyEvenWithALongTick) {
  // A ticker that slept through its period would keep this destruction waiting for an hour.
  auto done = std::async(std::launch::async, [] {
    Ticker ticker(std::chrono::hours(1));
    ReplyTimer timer(ticker);
    return timer.count();
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);
}

TEST(ReplyTimer, TickerEndsPromptlyWhenItsThreadAlreadyWaits) {
  // Given time to reach its wait, an idle ticker waits for a counter, a ticking one for an hour's
  // tick; ending it must wake either wait.
  for (const bool ticking : {false, true}) {
    auto done = std::async(std::launch::async, [ticking] {
      Ticker ticker(std::chrono::hours(1));
      std::optional<ReplyTimer> timer;
      if (ticking) timer.emplace(ticker);
      std::this_thread::sleep_for(100ms);
      return timer ? timer->count() : 0;
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << (ticking ? "ticking" : "idle");
    EXPECT_EQ(done.get(), 0);
  }
}

}  // namespace
}  // namespace qfu
