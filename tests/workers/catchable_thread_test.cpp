#include "workers/catchable_thread.h"

#include <chrono>
#include <future>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "workers/worker_event.h"
#include "workers/worker_test_support.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::await_thread_gone;

TEST(CatchableThread, AFailureIsKeptOnTheWorkerAndQueuedOnceWhenAttached) {
  auto queue = std::make_shared<WorkerEventQueue>();
  auto fine = std::make_shared<CatchableThread>([] {});
  fine->attach_to_queue(queue);
  fine->start();
  auto failing = std::make_shared<CatchableThread>([] { throw Failure("port gone"); });
  failing->attach_to_queue(queue);
  failing->start();
  ASSERT_TRUE(await_thread_gone(fine));
  ASSERT_TRUE(await_thread_gone(failing));

  ASSERT_EQ(queue->size(), 1u);
  const std::optional<worker_event> event = queue->pop();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, "exception");
  EXPECT_EQ(event->body_text, "port gone");
  EXPECT_EQ(failure_text(event->body), "port gone");
  EXPECT_THAT(event->message, ::testing::HasSubstr("port gone"));
  EXPECT_FALSE(failing->is_run());
  EXPECT_EQ(failing->exit_code(), 1);
  EXPECT_EQ(failure_text(failing->exception()), "port gone");
  EXPECT_EQ(failing->exc_traceback(), event->message);
  EXPECT_EQ(fine->exit_code(), 0);
  EXPECT_EQ(fine->exception(), nullptr);
}

TEST(CatchableThread, AnUnattachedOrDetachedWorkerQueuesNothing) {
  auto queue = std::make_shared<WorkerEventQueue>();
  auto lone = std::make_shared<CatchableThread>([] { throw Failure("lone"); });
  lone->start();
  auto detached = std::make_shared<CatchableThread>([] { throw Failure("detached"); });
  detached->attach_to_queue(queue);
  detached->detach_from_host();
  detached->start();
  ASSERT_TRUE(await_thread_gone(lone));
  ASSERT_TRUE(await_thread_gone(detached));
  EXPECT_EQ(lone->exit_code(), 1);
  EXPECT_EQ(detached->exit_code(), 1);
  EXPECT_EQ(queue->size(), 0u);
}

TEST(CatchableThread, WaitUntilNotRunReturnsAtOnceBeforeTheStartAndAfterTheEnd) {
  std::promise<void> release;
  auto release_future = release.get_future().share();
  std::promise<void> entered;
  auto worker = std::make_shared<CatchableThread>([&] {
    entered.set_value();
    release_future.wait();
  });
  worker->wait_until_not_run();  // not started: at once
  EXPECT_FALSE(worker->is_run());

  worker->start();
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(worker->is_run());
  EXPECT_FALSE(worker->wait_until_not_run_for(20ms));

  auto waiter = std::async(std::launch::async, [&] { worker->wait_until_not_run(); });
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(worker->is_run());
  worker->wait_until_not_run();  // ended: at once
  EXPECT_TRUE(await_thread_gone(worker));
}

}  // namespace
}  // namespace qfu
