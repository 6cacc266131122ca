// Waiting for input on the termios port: it ends when bytes come, when the time runs out, when the
// line hangs up (which in_waiting() then reports), and with a failure when another thread closes
// the port.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "serial/serial_port.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::failure_text;

class SerialPortWaitTest : public ::testing::Test {
 protected:
  SerialPortWaitTest() : port(make_serial_port()) {
    port->set_port(pty.path());
    port->set_timeout(2);
    port->open();
  }

  test::PtyPair pty;
  std::shared_ptr<SerialPort> port;
};

TEST_F(SerialPortWaitTest, EndsWhenBytesComeOrTheTimeRunsOut) {
  EXPECT_FALSE(port->wait_for_input(0.05));
  auto waiting = std::async(std::launch::async, [&] { return port->wait_for_input(30); });
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  pty.write("C");
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(port->wait_for_input(0));  // the byte still waits
  EXPECT_EQ(port->in_waiting(), 1u);
}

TEST_F(SerialPortWaitTest, AHangUpEndsTheWaitAndTheCountReportsIt) {
  auto waiting = std::async(std::launch::async, [&] { return port->wait_for_input(30); });
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  pty.close_master();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(failure_text([&] { port->in_waiting(); }), "serial port disconnected");
}

TEST_F(SerialPortWaitTest, ACloseFromAnotherThreadEndsTheWaitWithAFailure) {
  auto waiting = std::async(std::launch::async, [&] { return failure_text([&] { port->wait_for_input(30); }); });
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  port->close();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "serial port was closed");
  EXPECT_EQ(failure_text([&] { port->wait_for_input(0); }), "serial port is not open");
}

}  // namespace
}  // namespace qfu
