#include "workers/catchable_timer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "workers/worker_event.h"
#include "workers/worker_test_support.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::await_thread_gone;

TEST(CatchableTimer, CancelDuringTheWaitNeverCalls) {
  std::atomic<int> calls{0};
  auto timer = std::make_shared<CatchableTimer>(std::chrono::hours(1), [&] { ++calls; });
  timer->start();
  timer->cancel();
  ASSERT_TRUE(await_thread_gone(timer));  // the hour-long wait ended at the cancel
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(timer->finished());
}

TEST(CatchableTimer, CallsOnceAfterItsIntervalAndCompletesACallCancelledMidway) {
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  std::atomic<int> calls{0};
  auto timer = std::make_shared<CatchableTimer>(5ms, [&] {
    entered.set_value();
    release_future.wait();
    ++calls;
  });
  timer->start();
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  timer->cancel();
  release.set_value();
  ASSERT_TRUE(await_thread_gone(timer));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(timer->exit_code(), 0);
}

TEST(CatchableTimer, EachFailureIsTheTimersOwnAndQueuedInOrder) {
  auto queue = std::make_shared<WorkerEventQueue>();
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    const std::string text = "failure " + std::to_string(i);
    auto timer = std::make_shared<CatchableTimer>(1ms, [text] { throw Failure(text); });
    timer->attach_to_queue(queue);
    timer->start();
    ASSERT_TRUE(await_thread_gone(timer));  // its record is queued before the next one starts
    EXPECT_EQ(timer->exit_code(), 1);
    EXPECT_EQ(failure_text(timer->exception()), text);
    expected.push_back(text);
  }
  std::vector<std::string> queued;
  while (queue->size() > 0) queued.push_back(queue->pop()->body_text);
  EXPECT_EQ(queued, expected);
}

}  // namespace
}  // namespace qfu
