// The services' failure queue: what the workers hand over is printed, one line each, in order.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/recording_host.h"
#include "support/log_capture.h"
#include "workers/catchable_thread.h"
#include "workers/catchable_timer.h"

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

class FailureQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { probe.detect_network_queue(); }
  RecordingHost host;
  NetworkManager manager{host};
  test::NetworkManagerProbe probe{manager};
};

// The user sees the failure's text; its trace, with the source's paths, goes to the debug log only.
TEST_F(FailureQueueTest, AnAttachedFailureIsPrintedOnceAndItsTraceOnlyLoggedAtDebug) {
  test::LogCapture log;
  auto fine = std::make_shared<CatchableThread>([] {});
  probe.attach(*fine);
  fine->start();
  probe.wait_for_thread_end(*fine);

  auto failing = std::make_shared<CatchableThread>([] { throw Failure("port gone"); });
  probe.attach(*failing);
  failing->start();

  ASSERT_TRUE(host.await_panel({"error", "Subthread error! Details: port gone\n"}));
  EXPECT_EQ(host.state().panel, (std::vector<HostLine>{{"error", "Subthread error! Details: port gone\n"}}));
  const std::string logged = log.text();
  EXPECT_THAT(logged, ::testing::HasSubstr("debug a worker failed\nTraceback:\n  File \""));
  EXPECT_THAT(logged, ::testing::HasSubstr("failure_queue_test.cpp"));
  EXPECT_FALSE(std::regex_search(logged, std::regex("(^|\n)(warning|error|critical) "))) << logged;
}

TEST_F(FailureQueueTest, SeveralFailuresEachGetTheirOwnLineInQueueOrder) {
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

}  // namespace
}  // namespace qfu
