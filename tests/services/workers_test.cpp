// Worker threads, timers and the failure queue.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "services/catchable_thread.h"
#include "services/catchable_timer.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/recording_host.h"
#include "services/worker_failure.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::HostLine;
using test::RecordingHost;

// Waits, bounded, until a worker's thread has ended and let go of it.
template <class W>
bool await_thread_gone(const std::shared_ptr<W>& worker) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(1ms))
    if (worker.use_count() == 1) return true;
  return false;
}

class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { probe.detect_network_queue(); }
  RecordingHost host;
  NetworkManager manager{host};
  test::NetworkManagerProbe probe{manager};
};

TEST_F(WorkersTest, AttachedFailureIsPrintedOnceAndKeptOnTheWorker) {
  auto fine = std::make_shared<CatchableThread>([] {});
  probe.attach(*fine);
  fine->start();
  probe.wait_for_thread_end(*fine);

  auto failing = std::make_shared<CatchableThread>([] { throw Failure("port gone"); });
  probe.attach(*failing);
  failing->start();

  ASSERT_TRUE(host.await_panel({"error", "Subthread error! Details: port gone\n"}));
  EXPECT_EQ(host.state().panel, (std::vector<HostLine>{{"error", "Subthread error! Details: port gone\n"}}));
  EXPECT_FALSE(failing->is_run());
  EXPECT_EQ(failing->exit_code(), 1);
  EXPECT_EQ(failure_text(failing->exception()), "port gone");
  EXPECT_THAT(failing->exc_traceback(), ::testing::HasSubstr("port gone"));
  EXPECT_EQ(fine->exit_code(), 0);
  EXPECT_EQ(fine->exception(), nullptr);
}

TEST_F(WorkersTest, UnattachedOrDetachedFailureReportsNothing) {
  auto lone = std::make_shared<CatchableThread>([] { throw Failure("lone"); });
  lone->start();
  auto detached = std::make_shared<CatchableTimer>(1ms, [] { throw Failure("detached"); });
  probe.attach(*detached);
  detached->detach_from_host();
  detached->start();
  ASSERT_TRUE(await_thread_gone(lone));
  ASSERT_TRUE(await_thread_gone(detached));
  EXPECT_EQ(lone->exit_code(), 1);
  EXPECT_EQ(detached->exit_code(), 1);

  // A later attached failure is the only line.
  auto marker = std::make_shared<CatchableThread>([] { throw Failure("marker"); });
  probe.attach(*marker);
  marker->start();
  ASSERT_TRUE(host.await_panel({"error", "Subthread error! Details: marker\n"}));
  EXPECT_EQ(host.state().panel.size(), 1u);
}

TEST_F(WorkersTest, SeveralFailuresEachGetTheirOwnLineInQueueOrder) {
  // A record of another type is dropped; the lines after it still come.
  probe.queue()->push(network_event{"other", nullptr, "not shown", ""});
  std::vector<HostLine> expected;
  for (int i = 0; i < 5; ++i) {
    const std::string text = "failure " + std::to_string(i);
    auto timer = std::make_shared<CatchableTimer>(1ms, [text] { throw Failure(text); });
    probe.attach(*timer);
    timer->start();
    ASSERT_TRUE(await_thread_gone(timer));  // its record is queued before the next one starts
    expected.push_back({"error", "Subthread error! Details: " + text + "\n"});
  }
  ASSERT_TRUE(host.await([&](const auto& s) { return s.panel.size() >= expected.size(); }));
  EXPECT_EQ(host.state().panel, expected);
}

TEST(CatchableTimerTest, CancelDuringTheWaitNeverCalls) {
  std::atomic<int> calls{0};
  auto timer = std::make_shared<CatchableTimer>(std::chrono::hours(1), [&] { ++calls; });
  timer->start();
  timer->cancel();
  ASSERT_TRUE(await_thread_gone(timer));  // the hour-long wait ended at the cancel
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(timer->finished());
}

TEST(CatchableTimerTest, CallsOnceAfterItsIntervalAndCompletesACallCancelledMidway) {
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

TEST(CatchableThreadTest, WaitForThreadEndReturnsAtOnceBeforeTheStartAndAfterTheEnd) {
  RecordingHost host;
  NetworkManager manager(host);
  test::NetworkManagerProbe probe(manager);
  std::promise<void> release;
  auto release_future = release.get_future().share();
  std::promise<void> entered;
  auto worker = std::make_shared<CatchableThread>([&] {
    entered.set_value();
    release_future.wait();
  });
  probe.wait_for_thread_end(*worker);  // not started: at once
  EXPECT_FALSE(worker->is_run());

  worker->start();
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(worker->is_run());
  EXPECT_FALSE(worker->wait_until_not_run_for(20ms));

  auto waiter = std::async(std::launch::async, [&] { probe.wait_for_thread_end(*worker); });
  EXPECT_EQ(waiter.wait_for(20ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(worker->is_run());
  probe.wait_for_thread_end(*worker);  // ended: at once
}

}  // namespace
}  // namespace qfu
