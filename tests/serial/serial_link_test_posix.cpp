// SerialPortClient and its listener on pseudo-terminal pairs, the test playing the machine on the
// master side: connecting, writing, draining, and losing the port to a hang-up or another thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "serial/serial_port_client.h"
#include "serial/serial_port_listener.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using test::failure_text;
using test::eventually;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects what a listener hands over, batch by batch.
class Batches {
 public:
  std::function<void(const Bytes&)> sink() {
    return [this](const Bytes& batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back(batch);
    };
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return batches_.size();
  }
  Bytes joined() const {
    std::lock_guard lock(mutex_);
    Bytes all;
    for (const auto& b : batches_) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  bool any_empty() const {
    std::lock_guard lock(mutex_);
    return std::any_of(batches_.begin(), batches_.end(), [](const Bytes& b) { return b.empty(); });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Bytes> batches_;
};

class SerialLinkTest : public ::testing::Test {
 protected:
  SerialLinkTest() : client(pty.path()) {}

  test::PtyPair pty;
  SerialPortClient client;
};

TEST_F(SerialLinkTest, ConnectToAMissingPortIsCannotOpenSerialPort) {
  SerialPortClient missing("/dev/qfu-no-such-port");
  EXPECT_EQ(failure_text([&] { missing.connect(0.2); }), "cannot open serial port");
  EXPECT_FALSE(missing.is_connected());
}

TEST_F(SerialLinkTest, ASettingThePortRefusesFailsWithThePortsOwnText) {
  struct Case {
    const char* baud;
    const char* bytesize;
    const char* parity;
    const char* stopbits;
    const char* text;
  };
  const Case cases[] = {
      {"abc", "8", "N", "1", "invalid baud rate: 'abc'"},
      {"115200", "8", "X", "1", "invalid parity: 'X' (expected N, E, O, M or S)"},
      {"115200", "8", "N", "7", "invalid stop bits: 7 (expected 1 or 2)"},
      {"115200", "9", "N", "1", "invalid data bits: 9 (expected 5, 6, 7 or 8)"},
      {"12345", "8", "N", "1", "unsupported baud rate: 12345"},
  };
  for (const auto& c : cases) {
    SerialPortClient refused(pty.path(), serial_line_from_text(c.baud, c.parity, c.bytesize, c.stopbits));
    EXPECT_EQ(failure_text([&] { refused.connect(0.2); }), c.text);
    EXPECT_FALSE(refused.is_connected());
    ASSERT_NE(refused.serial(), nullptr);
    EXPECT_FALSE(refused.serial()->is_open());
  }
}

TEST_F(SerialLinkTest, DisconnectClosesAndKeepsThePortASecondOneFails) {
  client.connect(0.2);
  ASSERT_TRUE(client.is_connected());
  auto port = client.serial();
  ASSERT_TRUE(port && port->is_open());
  client.disconnect();
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(client.serial(), port);
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(failure_text([&] { client.disconnect(); }), "no serial port connected");
}

TEST_F(SerialLinkTest, ReconnectOnAConnectedClientClosesAndOpensAFreshPort) {
  client.connect(0.2);
  auto old = client.serial();
  client.reconnect();
  EXPECT_TRUE(client.is_connected());
  EXPECT_FALSE(old->is_open());
  ASSERT_NE(client.serial(), old);
  EXPECT_TRUE(client.serial()->is_open());
  client.write("c");
  EXPECT_EQ(pty.read(1), Bytes{0x63});
}

TEST_F(SerialLinkTest, WriteSendsUtf8BytesOnlyWhileConnected) {
  client.write("c");  // never connected: nothing, no failure
  client.connect(0.2);
  client.write("c");
  client.write("1，");
  EXPECT_EQ(pty.read(5), (Bytes{0x63, 0x31, 0xEF, 0xBC, 0x8C}));
  client.disconnect();
  EXPECT_NO_THROW(client.write("c"));
  EXPECT_TRUE(pty.read(1, 200ms).empty());
}

TEST_F(SerialLinkTest, ListenerHandsOverEveryByteInOrderAndNeverAnEmptyBatch) {
  client.connect(0.2);
  Batches batches;
  client.start_on_data_received(batches.sink());
  Bytes sent;
  for (int chunk = 0; chunk < 300; ++chunk) {
    Bytes part(1 + (chunk * 37) % 300);
    for (std::size_t i = 0; i < part.size(); ++i) part[i] = static_cast<std::uint8_t>((sent.size() + i) * 13);
    pty.write(part);
    sent.insert(sent.end(), part.begin(), part.end());
    if (chunk % 50 == 0) std::this_thread::sleep_for(2ms);  // let batches split at different places
  }
  ASSERT_TRUE(eventually([&] { return batches.joined().size() >= sent.size(); }));
  client.stop_on_data_received();
  EXPECT_EQ(batches.joined(), sent);
  EXPECT_FALSE(batches.any_empty());
  EXPECT_GT(batches.count(), 1u);

  // The thread has ended: nothing more is handed over, and the port is still the client's.
  std::size_t before = batches.count();
  pty.write("late");
  EXPECT_EQ(to_string(client.serial()->read(4)), "late");
  EXPECT_EQ(batches.count(), before);
  EXPECT_TRUE(client.is_connected());
}

TEST_F(SerialLinkTest, OwnerWritesWhileTheListenerDrains) {
  client.connect(0.2);
  Batches batches;
  client.start_on_data_received(batches.sink());
  std::string keys(64 * 1024, 'c');
  auto arrived = std::async(std::launch::async, [&] { return pty.read(keys.size(), 30s); });
  client.write(keys);
  EXPECT_EQ(to_string(arrived.get()), keys);
  client.stop_on_data_received();
}

TEST_F(SerialLinkTest, HangUpWhileListeningLeavesTheClientWithoutPort) {
  client.connect(0.2);
  auto held = client.serial();  // as a sender would hold it
  Batches batches;
  client.start_on_data_received(batches.sink());
  pty.write("boot");
  ASSERT_TRUE(eventually([&] { return batches.joined().size() == 4; }));
  pty.close_master();
  ASSERT_TRUE(eventually([&] { return !client.is_connected() && client.serial() == nullptr; }));
  client.stop_on_data_received();
  EXPECT_EQ(to_string(batches.joined()), "boot");
  EXPECT_FALSE(held->is_open());
  EXPECT_EQ(failure_text([&] { held->read(1); }), "serial port is not open");
  EXPECT_EQ(failure_text([&] { client.disconnect(); }), "no serial port connected");
  EXPECT_NO_THROW(client.write("c"));
}

TEST_F(SerialLinkTest, AFailingCallbackEndsTheListenerAndDropsThePort) {
  client.connect(0.2);
  std::atomic<int> calls{0};
  client.start_on_data_received([&](const Bytes&) {
    ++calls;
    throw std::runtime_error("handler broke");
  });
  pty.write("x");
  ASSERT_TRUE(eventually([&] { return client.serial() == nullptr; }));
  EXPECT_FALSE(client.is_connected());
  pty.write("y");
  client.stop_on_data_received();
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(SerialLinkTest, DisconnectFromAnotherThreadEndsAReadInProgress) {
  client.connect(30);
  auto port = client.serial();
  auto reader = std::async(std::launch::async, [&] { return failure_text([&] { port->read(10); }); });
  ASSERT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  std::thread watcher([&] { client.disconnect(); });
  watcher.join();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), "serial port was closed");
  EXPECT_EQ(failure_text([&] { client.serial()->readline(); }), "serial port is not open");
}

TEST_F(SerialLinkTest, DisconnectWhileTheListenerRunsEndsItQuietly) {
  client.connect(0.2);
  Batches batches;
  client.start_on_data_received(batches.sink());
  std::thread watcher([&] { client.disconnect(); });
  watcher.join();
  EXPECT_FALSE(client.is_connected());
  client.stop_on_data_received();
  EXPECT_EQ(batches.count(), 0u);
}

TEST_F(SerialLinkTest, DestroyingAClientWithARunningListenerStopsIt) {
  std::atomic<int> calls{0};
  {
    SerialPortClient doomed(pty.path());
    doomed.connect(0.2);
    doomed.start_on_data_received([&](const Bytes&) { ++calls; });
    pty.write("z");
    ASSERT_TRUE(eventually([&] { return calls.load() > 0; }));
  }
  EXPECT_EQ(calls.load(), 1);
}

// The listener on its own: the pause gate and stop.
class ListenerTest : public SerialLinkTest {};

TEST_F(ListenerTest, APausedListenerDeliversNothingUntilResumedAndStopWakesIt) {
  client.connect(0.2);
  Batches batches;
  SerialPortListener listener(&client, batches.sink());
  listener.start();
  pty.write("a");
  ASSERT_TRUE(eventually([&] { return batches.joined().size() == 1; }));

  listener.pause();
  std::this_thread::sleep_for(50ms);  // a pass already past the gate may still deliver; let it end
  std::size_t before = batches.joined().size();
  pty.write("bc");
  std::this_thread::sleep_for(200ms);  // what is checked is that nothing comes
  EXPECT_EQ(batches.joined().size(), before);

  listener.resume();
  ASSERT_TRUE(eventually([&] { return batches.joined().size() == 3; }));
  EXPECT_EQ(to_string(batches.joined()), "abc");

  listener.pause();
  auto joined = std::async(std::launch::async, [&] {
    listener.stop();
    listener.join();
  });
  EXPECT_EQ(joined.wait_for(10s), std::future_status::ready);
}

TEST_F(ListenerTest, StopOnDataReceivedEndsAPausedOrNeverDeliveringListener) {
  // Not connected: the listener waits without a port and still stops.
  Batches batches;
  client.start_on_data_received(batches.sink());
  auto stopped = std::async(std::launch::async, [&] { client.stop_on_data_received(); });
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(batches.count(), 0u);
}

}  // namespace
}  // namespace qfu
