// The listener's passes on a port that the test fills: each batch is one read of exactly what the
// port reports waiting, in order, and a quiet line is waited on, not asked again and again.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/serial_port.h"
#include "serial/serial_port_client.h"
#include "serial/serial_port_listener.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// An open port whose received bytes the test puts in; it records the size of every read and
// counts the listener's questions (waits and counts).
class FilledPort : public SerialPort {
 public:
  void set_port(const std::string&) override {}
  void set_line(const SerialLine&) override {}
  void set_timeout(double) override {}
  void open() override {}
  bool is_open() const override { return true; }
  void close() override {}
  Bytes readline() override { return {}; }
  void write(const Bytes&) override {}

  std::size_t in_waiting() override {
    std::lock_guard lock(mutex_);
    ++questions_;
    return received_.size();
  }
  bool wait_for_input(double seconds) override {
    std::unique_lock lock(mutex_);
    ++questions_;
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !received_.empty(); });
  }
  Bytes read(std::size_t n) override {
    std::lock_guard lock(mutex_);
    reads_.push_back(n);
    n = std::min(n, received_.size());
    Bytes data(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    return data;
  }

  void arrive(const std::string& text) {
    std::lock_guard lock(mutex_);
    received_.insert(received_.end(), text.begin(), text.end());
    arrived_.notify_all();
  }
  std::vector<std::size_t> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  long questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::uint8_t> received_;
  std::vector<std::size_t> reads_;
  long questions_ = 0;
};

TEST(SerialPortListener, EachBatchIsOneReadOfWhatWaitsAndAQuietLineIsWaitedOn) {
  auto port = std::make_shared<FilledPort>();
  SerialPortClient client("fake", serial_line_from_text("115200", "N", "8", "1"), [port] { return port; });
  client.connect();
  std::mutex mutex;
  std::vector<std::string> batches;
  auto delivered = [&] {
    std::lock_guard lock(mutex);
    return batches;
  };
  client.start_on_data_received([&](const Bytes& batch) {
    std::lock_guard lock(mutex);
    batches.push_back(to_string(batch));
  });

  const std::vector<std::string> arrivals = {"C", "boot loader ready\r\n", std::string(3000, 'x'), "C"};
  std::vector<std::string> expected;
  for (const auto& text : arrivals) {
    port->arrive(text);
    expected.push_back(text);
    ASSERT_TRUE(eventually([&] { return delivered().size() == expected.size(); }));
  }
  EXPECT_EQ(delivered(), expected);
  EXPECT_THAT(port->reads(), ::testing::ElementsAre(1u, 19u, 3000u, 1u));

  // A quiet line: a pass is a wait of up to pass_wait, so 300 ms take about 30 questions; a loop
  // that asked again and again would make hundreds of thousands.
  const long before = port->questions();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(port->questions() - before, 200);

  client.stop_on_data_received();
  port->arrive("late");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(delivered(), expected);
  EXPECT_TRUE(client.is_connected());
}

TEST(SerialPortListener, AStopCutsShortAPassThatWaitsWithoutAPort) {
  // Never connected: every pass waits, here up to a minute, for a port to appear. A stop that did
  // not wake that wait would keep stop() and join() waiting out the minute.
  SerialPortClient client("fake", serial_line_from_text("115200", "N", "8", "1"),
                          [] { return std::make_shared<FilledPort>(); });
  SerialPortListener listener(&client, [](const Bytes&) {}, 60);
  listener.start();
  std::this_thread::sleep_for(100ms);  // lets the loop reach its wait (a stop before it also ends the loop)
  auto stopped = std::async(std::launch::async, [&] {
    listener.stop();
    listener.join();
  });
  EXPECT_EQ(stopped.wait_for(20s), std::future_status::ready) << "the stop waited for the pass to end";
}

}  // namespace
}  // namespace qfu
