// The Win32 port under Wine, on pseudo-terminals that Wine's Ports key gives COM names
// (tests/support/wine_com_ports.sh): COM2 and COM3 are the two ends of one line, COM1 is the
// simulated machine. Open, line reads, read time-outs, a close from another thread, a discard, a
// write that the line stops taking, a missing port, and a YModem transfer to the machine that
// arrives byte for byte.

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "protocol/ymodem.h"
#include "serial/port_lister.h"
#include "serial/port_open_failure.h"
#include "serial/serial_port.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::failure_text;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<SerialPort> open_port(const std::string& name, double timeout) {
  auto port = make_serial_port();
  port->set_port(name);
  port->set_line(serial_line_from_text("115200", "N", "8", "1"));
  port->set_timeout(timeout);
  port->open();
  return port;
}

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Win32SerialPort, LinesTimeOutsAndAWholeWriteAcrossOneLine) {
  auto port = open_port("COM2", 1);
  auto peer = open_port("COM3", 1);
  ASSERT_TRUE(port->is_open());

  peer->write(bytes("hello\nwor"));
  EXPECT_EQ(port->readline(), bytes("hello\n"));
  ASSERT_TRUE(test::eventually([&] { return port->in_waiting() == 3; }, 5s));
  auto start = Clock::now();
  EXPECT_EQ(port->readline(), bytes("wor"));  // the line does not complete: what came, at the time-out
  EXPECT_GE(seconds_since(start), 0.9);

  start = Clock::now();
  EXPECT_TRUE(port->read(5).empty());
  double waited = seconds_since(start);
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);

  Bytes block(64 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  port->close();
  port->set_timeout(10);
  port->open();
  std::thread writer([&] { peer->write(block); });
  Bytes received = port->read(block.size());
  writer.join();
  EXPECT_EQ(received, block);
}

TEST(Win32SerialPort, CloseFromAnotherThreadEndsAReadAndThePortOpensAgain) {
  auto port = open_port("COM2", 30);
  auto peer = open_port("COM3", 1);
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    port->close();
  });
  auto start = Clock::now();
  EXPECT_EQ(failure_text([&] { port->read(1); }), "serial port was closed");
  closer.join();
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(failure_text([&] { port->read(1); }), "serial port is not open");

  port->set_timeout(5);
  port->open();
  peer->write(bytes("x"));
  EXPECT_EQ(port->read(1), bytes("x"));
}

TEST(Win32SerialPort, DiscardDropsWhatArrivedAndNothingThatComesLater) {
  auto port = open_port("COM2", 1);
  auto peer = open_port("COM3", 1);
  peer->write(bytes("stale"));
  ASSERT_TRUE(test::eventually([&] { return port->in_waiting() == 5; }, 5s));
  port->discard_input();
  EXPECT_EQ(port->in_waiting(), 0u);
  peer->write(bytes("fresh"));
  EXPECT_EQ(port->read(5), bytes("fresh"));
}

// The other end is open and never read: the line fills up and takes no more.
TEST(Win32SerialPort, AWriteTheLineStopsTakingFailsAfterTheDeadlineAndThePortOpensAgain) {
  auto port = open_port("COM2", 1);
  auto peer = open_port("COM3", 0.5);
  auto start = Clock::now();
  auto writer = std::async(std::launch::async, [&] { return failure_text([&] { port->write(Bytes(4 << 20, 0x42)); }); });
  if (writer.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the write waits for ever";
    port->close();  // ends it, so that the test fails rather than hangs
  }
  const double waited = seconds_since(start);
  EXPECT_EQ(writer.get(), "serial port stopped accepting data");
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 30.0);

  port->close();
  while (!peer->read(64 * 1024).empty()) {
  }
  port->open();
  port->write(bytes("again"));
  EXPECT_EQ(peer->read(5), bytes("again"));
}

// What the user is told to do depends on the problem. (A port held by another program is refused
// by Windows with "access denied"; Wine lets a second opener in, so that case is not seen here.)
TEST(Win32SerialPort, AMissingPortFailsWithTheSystemsReasonAsMissing) {
  try {
    open_port("COM9", 1);
    ADD_FAILURE() << "COM9 opened";
  } catch (const PortOpenFailure& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot open COM9: ", 0), 0u) << e.what();
    EXPECT_EQ(e.problem(), PortOpenProblem::missing);
  }
}

TEST(Win32PortLister, ListsThePortsThatTheRegistryAnnounces) {
  std::vector<std::string> ports = make_system_port_lister()->list_ports();
  std::vector<std::string> ours;
  for (const auto& name : ports)
    if (name == "COM1" || name == "COM2" || name == "COM3") ours.push_back(name);
  EXPECT_EQ(ours, (std::vector<std::string>{"COM1", "COM2", "COM3"})) << testing::PrintToString(ports);
}

TEST(Win32SerialPort, YModemTransferToTheSimulatedMachineArrivesByteForByte) {
  const char* out = std::getenv("QFU_SIM_MAINBOARD_OUT");
  ASSERT_NE(out, nullptr) << "run through tests/support/wine_com_ports.sh";
  std::string image(20000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);

  auto port = open_port("COM1", 2);
  port->write(bytes("c"));
  std::this_thread::sleep_for(100ms);
  port->write(bytes("1"));
  YModem sender([&](std::size_t n) { return port->read(n); }, [&](const Bytes& data) { port->write(data); });
  std::istringstream stream(image);
  sender.send(stream, image.size(), [](const std::string&) {});
  port->close();

  std::string received;
  ASSERT_TRUE(test::eventually(
      [&] {
        std::ifstream file(std::filesystem::u8path(out), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(file), {});
        return received.size() >= image.size();
      },
      10s));
  EXPECT_EQ(received.substr(0, image.size()), image);
  EXPECT_EQ(received.find_first_not_of('\x1A', image.size()), std::string::npos);
}

}  // namespace
}  // namespace qfu
