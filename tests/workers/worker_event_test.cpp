#include "workers/worker_event.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qfu {
namespace {

using namespace std::chrono_literals;

TEST(WorkerEventQueue, RecordsComeOutInTheirOrderAndACloseEndsAWaitingReader) {
  WorkerEventQueue queue;
  auto reader = std::async(std::launch::async, [&] {
    std::vector<std::string> texts;
    while (std::optional<worker_event> event = queue.pop()) texts.push_back(event->body_text);
    return texts;
  });
  for (const char* text : {"one", "two", "three"}) queue.push(worker_event{"info", nullptr, text, ""});
  // Bounded: a reader that a close leaves waiting fails the test rather than hang it.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; queue.size() > 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  queue.close();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(queue.pop());  // closed: nothing, at once
}

}  // namespace
}  // namespace qfu
