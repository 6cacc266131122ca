// The termios port when the line holds stale input or stops taking output: a discard drops what
// has arrived (also what the driver has not handed on yet) and nothing that comes later; a write
// that the device stops taking fails after the write deadline with its own text, leaving a port
// that closes and opens again; a write that keeps moving, however slowly, is never cut off.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "serial/serial_port.h"
#include "serial/pty_port.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::failure_text;
using test::PtyPair;

using test::seconds_since;

class SerialPortFlow : public ::testing::Test {
 protected:
  std::shared_ptr<SerialPort> open_port(double timeout) { return test::open_pty_port(pty, timeout); }
  // Reads and drops everything the port has written to the master by now.
  void drain_master() {
    while (!pty.read(64 * 1024, 50ms).empty()) {
    }
  }

  PtyPair pty;
};

TEST_F(SerialPortFlow, DiscardDropsWhatArrivedAndNothingThatComesLater) {
  auto port = open_port(1);
  pty.write("stale");
  ASSERT_TRUE(test::eventually([&] { return port->in_waiting() == 5; }));
  pty.write("just now");  // written, and perhaps not yet handed on to the line's queue
  port->discard_input();
  EXPECT_EQ(port->in_waiting(), 0u);
  pty.write("fresh");
  EXPECT_EQ(to_string(port->read(5)), "fresh");
  EXPECT_EQ(port->in_waiting(), 0u);
  port->close();
  EXPECT_EQ(failure_text([&] { port->discard_input(); }), "serial port is not open");
}

TEST_F(SerialPortFlow, AWriteTheLineStopsTakingFailsAfterTheDeadlineAndThePortOpensAgain) {
  EXPECT_EQ(serial_write_deadline, 5s);
  auto port = open_port(2);
  // Nobody reads the master: the line fills up and takes no more.
  auto start = Clock::now();
  auto writer = std::async(std::launch::async, [&] { return failure_text([&] { port->write(Bytes(4 << 20, 0x42)); }); });
  if (writer.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the write waits for ever";
    port->close();  // ends it, so that the test fails rather than hangs
  }
  const double waited = seconds_since(start);
  EXPECT_EQ(writer.get(), "serial port stopped accepting data");
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 15.0);

  auto closer = std::async(std::launch::async, [&] { port->close(); });
  ASSERT_EQ(closer.wait_for(10s), std::future_status::ready) << "the close waits for the unsent bytes";
  drain_master();
  port->open();
  port->write(to_bytes("again"));
  EXPECT_EQ(to_string(pty.read(5)), "again");
}

// The device takes the write in parts, seconds apart (as a slow line or a busy device would), for
// longer than the deadline in all: the deadline counts from the last part taken.
TEST_F(SerialPortFlow, AWriteThatKeepsMovingIsNeverCutOff) {
  // Output of the line is held (as XOFF would), and let go once per period until the device took a
  // part: a part at most as large as the line holds, so the write below takes two parts or more.
  int line = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(line, 0);
  std::size_t holds = 0;
  for (bool more = true; more; std::this_thread::sleep_for(100ms)) {  // room can come late
    more = false;
    for (std::uint8_t chunk[256] = {}; ::write(line, chunk, sizeof chunk) > 0; more = true) holds += sizeof chunk;
  }
  ASSERT_GT(holds, 0u);
  drain_master();
  ASSERT_EQ(::tcflow(line, TCOOFF), 0);
  auto port = open_port(2);
  const Bytes data(holds * 3 / 2, 0x5A);

  constexpr auto period = 3s;  // well within the deadline
  auto start = Clock::now();
  auto writer = std::async(std::launch::async, [&] { return failure_text([&] { port->write(data); }); });
  while (writer.wait_for(period) == std::future_status::timeout && seconds_since(start) < 20) {
    ASSERT_EQ(::tcflow(line, TCOON), 0);
    pollfd p{pty.master(), POLLIN, 0};
    ::poll(&p, 1, 10000);  // the device takes a part, and some time to take more
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(::tcflow(line, TCOOFF), 0);
    drain_master();
  }
  const double took = seconds_since(start);
  if (writer.wait_for(0s) != std::future_status::ready) {
    ADD_FAILURE() << "the write never ended";
    port->close();
  }
  EXPECT_EQ(writer.get(), "(no failure)");
  EXPECT_GT(took, 5.0) << "the write ended before the deadline could have cut it off";
  ::tcflow(line, TCOON);
  ::close(line);
}

}  // namespace
}  // namespace qfu
