// The termios port on pseudo-terminal pairs: settings refused or applied on the line, read time-outs
// counted from the call, whole writes, and closes or hang-ups that end reads and writes in progress.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "serial/serial_port.h"
#include "serial/pty_port.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using test::failure_text;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PtyPair;

using test::seconds_since;

class SerialPortTest : public ::testing::Test {
 protected:
  std::shared_ptr<SerialPort> open_port(double timeout) { return test::open_pty_port(pty, timeout); }

  PtyPair pty;
};

struct Refusal {
  const char* what;
  std::function<void(SerialPort&)> set;
  const char* text;
};

// Hands the port a line of the given texts.
void set_line(SerialPort& p, const char* baudrate, const char* parity = "N", const char* bytesize = "8",
              const char* stopbits = "1") {
  p.set_line(serial_line_from_text(baudrate, parity, bytesize, stopbits));
}

TEST(SerialPortSettings, RefusesValuesItCannotTakeWithItsOwnText) {
  const Refusal cases[] = {
      {"letters as baud rate", [](SerialPort& p) { set_line(p, "abc"); }, "invalid baud rate: 'abc'"},
      {"decimal baud rate", [](SerialPort& p) { set_line(p, "9600.0"); }, "invalid baud rate: '9600.0'"},
      {"empty baud rate", [](SerialPort& p) { set_line(p, ""); }, "invalid baud rate: ''"},
      {"zero baud rate", [](SerialPort& p) { set_line(p, "0"); }, "invalid baud rate: '0'"},
      {"negative baud rate", [](SerialPort& p) { set_line(p, "-9600"); }, "invalid baud rate: '-9600'"},
      {"odd baud rate", [](SerialPort& p) { set_line(p, "12345"); }, "unsupported baud rate: 12345"},
      {"unknown parity", [](SerialPort& p) { set_line(p, "115200", "X"); }, "invalid parity: 'X' (expected N, E, O, M or S)"},
      {"lower-case parity", [](SerialPort& p) { set_line(p, "115200", "n"); }, "invalid parity: 'n' (expected N, E, O, M or S)"},
      {"parity word", [](SerialPort& p) { set_line(p, "115200", "None"); }, "invalid parity: 'None' (expected N, E, O, M or S)"},
      {"4 data bits", [](SerialPort& p) { set_line(p, "115200", "N", "4"); }, "invalid data bits: 4 (expected 5, 6, 7 or 8)"},
      {"9 data bits", [](SerialPort& p) { set_line(p, "115200", "N", "9"); }, "invalid data bits: 9 (expected 5, 6, 7 or 8)"},
      {"0 stop bits", [](SerialPort& p) { set_line(p, "115200", "N", "8", "0"); }, "invalid stop bits: 0 (expected 1 or 2)"},
      {"7 stop bits", [](SerialPort& p) { set_line(p, "115200", "N", "8", "7"); }, "invalid stop bits: 7 (expected 1 or 2)"},
      {"negative time-out", [](SerialPort& p) { p.set_timeout(-1); }, "invalid read time-out: -1"},
  };
  for (const auto& refusal : cases) {
    auto port = make_serial_port();
    EXPECT_EQ(failure_text([&] { refusal.set(*port); }), refusal.text) << refusal.what;
  }
}

termios attributes_of(const std::string& path) {
  termios tio{};
  int probe = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (probe < 0 || ::tcgetattr(probe, &tio) != 0) ADD_FAILURE() << "cannot read the attributes of " << path;
  if (probe >= 0) ::close(probe);
  return tio;
}

TEST_F(SerialPortTest, OpensTheLineRawWithItsSpeedAndStopBits) {
  struct Case {
    const char* baud;
    int stopbits;
    speed_t speed;
  };
  for (const Case& line : {Case{"115200", 1, B115200}, Case{"9600", 2, B9600}, Case{"230400", 1, B230400},
                           Case{"1200", 2, B1200}}) {
    SCOPED_TRACE(line.baud);
    auto port = make_serial_port();
    port->set_port(pty.path());
    port->set_line(serial_line_from_text(line.baud, "N", "8", std::to_string(line.stopbits)));
    port->open();
    ASSERT_TRUE(port->is_open());
    termios tio = attributes_of(pty.path());
    EXPECT_EQ(cfgetospeed(&tio), line.speed);
    EXPECT_EQ(cfgetispeed(&tio), line.speed);
    EXPECT_EQ(tio.c_cflag & CSTOPB, line.stopbits == 2 ? CSTOPB : 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    port->close();
    EXPECT_FALSE(port->is_open());
  }
}

TEST_F(SerialPortTest, OpenFailsWhenTheDeviceDoesNotKeepTheCharacterFormat) {
  // A pseudo-terminal always runs 8 data bits without parity, as some USB adapters do for formats
  // they lack; the port must not run silently with another format than the one asked for.
  termios tio = attributes_of(pty.path());
  if (tio.c_cflag & PARENB) GTEST_SKIP() << "this kernel's pseudo-terminals keep parity";
  auto port = make_serial_port();
  port->set_port(pty.path());
  port->set_line(serial_line_from_text("9600", "E", "7", "1"));
  EXPECT_THAT(failure_text([&] { port->open(); }), ::testing::StartsWith("cannot set up " + pty.path()));
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(failure_text([&] { port->write(to_bytes("c")); }), "serial port is not open");
}

TEST_F(SerialPortTest, PassesEveryByteValueUnchangedBothWays) {
  auto port = open_port(2);
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  port->write(all);
  EXPECT_EQ(pty.read(all.size()), all);
  pty.write(all);
  EXPECT_EQ(port->read(all.size()), all);
}

TEST_F(SerialPortTest, FailsToOpenWhatIsNoSerialPort) {
  for (const char* path : {"/dev/no-such-port", "/dev/null", ""}) {
    auto port = make_serial_port();
    port->set_port(path);
    EXPECT_THROW(port->open(), Failure) << path;
    EXPECT_FALSE(port->is_open()) << path;
  }
}

TEST_F(SerialPortTest, ReadingOrWritingAClosedPortFails) {
  auto never_opened = make_serial_port();
  auto closed = open_port(0.2);
  closed->close();
  closed->close();  // a second close does nothing
  for (auto* port : {never_opened.get(), closed.get()}) {
    EXPECT_EQ(failure_text([&] { port->read(1); }), "serial port is not open");
    EXPECT_EQ(failure_text([&] { port->readline(); }), "serial port is not open");
    EXPECT_EQ(failure_text([&] { port->write(to_bytes("c")); }), "serial port is not open");
    EXPECT_EQ(failure_text([&] { port->in_waiting(); }), "serial port is not open");
  }
}

TEST_F(SerialPortTest, SettingsOfAnOpenPortCannotChange) {
  auto port = open_port(0.2);
  EXPECT_THROW(port->set_line(SerialLine{}), Failure);
  EXPECT_THROW(port->set_timeout(1), Failure);
  EXPECT_THROW(port->open(), Failure);
  EXPECT_TRUE(port->is_open());
}

TEST_F(SerialPortTest, ReopensAfterClose) {
  auto port = open_port(0.2);
  port->close();
  port->open();
  port->write(to_bytes("again"));
  EXPECT_EQ(to_string(pty.read(5)), "again");
}

TEST_F(SerialPortTest, CountsTheBytesWaiting) {
  auto port = open_port(0.2);
  EXPECT_EQ(port->in_waiting(), 0u);
  pty.write("12345");
  auto deadline = Clock::now() + 5s;
  while (port->in_waiting() < 5 && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(port->in_waiting(), 5u);
  EXPECT_EQ(to_string(port->read(5)), "12345");
  EXPECT_EQ(port->in_waiting(), 0u);
}

TEST_F(SerialPortTest, ReadReturnsAsSoonAsAllBytesCame) {
  auto port = open_port(20);
  auto start = Clock::now();
  std::thread device([&] {
    std::this_thread::sleep_for(50ms);
    pty.write("abc");
  });
  auto data = port->read(3);
  device.join();
  EXPECT_EQ(to_string(data), "abc");
  EXPECT_LT(seconds_since(start), 10.0);
}

TEST_F(SerialPortTest, ReadReturnsWhatCameWhenTheTimeOutRanOut) {
  auto port = open_port(0.2);
  pty.write("abc");
  auto start = Clock::now();
  EXPECT_EQ(to_string(port->read(10)), "abc");
  EXPECT_GE(seconds_since(start), 0.19);
  EXPECT_LT(seconds_since(start), 3.0);

  start = Clock::now();
  EXPECT_TRUE(port->read(1).empty());
  EXPECT_GE(seconds_since(start), 0.19);
}

TEST_F(SerialPortTest, ReadTimeOutIsCountedFromTheCallNotFromTheLastByte) {
  auto port = open_port(0.3);
  std::atomic<bool> stop{false};
  std::thread device([&] {  // one byte every 20 ms for up to 3 s
    for (int i = 0; i < 150 && !stop; ++i) {
      pty.write("x");
      std::this_thread::sleep_for(20ms);
    }
  });
  auto start = Clock::now();
  auto data = port->read(1000);
  double took = seconds_since(start);
  stop = true;
  device.join();
  EXPECT_FALSE(data.empty());
  EXPECT_LT(data.size(), 1000u);
  EXPECT_GE(took, 0.29);
  EXPECT_LT(took, 2.0);
}

TEST_F(SerialPortTest, ReadlineEndsAtALineFeedOrWithAPartialLineAtTheTimeOut) {
  auto port = open_port(0.2);
  pty.write("M2100 ok\r\nsecond\nrest");
  EXPECT_EQ(to_string(port->readline()), "M2100 ok\r\n");
  EXPECT_EQ(to_string(port->readline()), "second\n");
  auto start = Clock::now();
  EXPECT_EQ(to_string(port->readline()), "rest");
  EXPECT_GE(seconds_since(start), 0.19);
  EXPECT_TRUE(port->readline().empty());
}

TEST_F(SerialPortTest, WritesEverythingEvenWhenTheLineBacksUp) {
  auto port = open_port(2);
  Bytes image(256 * 1024);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  auto received = std::async(std::launch::async, [&] { return pty.read(image.size(), 30s); });
  port->write(image);
  EXPECT_EQ(received.get(), image);
}

TEST_F(SerialPortTest, OneThreadReadsWhileAnotherWrites) {
  auto port = open_port(5);
  Bytes outgoing(64 * 1024, 0x55), incoming(64 * 1024, 0xAA);
  auto master_reads = std::async(std::launch::async, [&] { return pty.read(outgoing.size(), 30s); });
  auto master_writes = std::async(std::launch::async, [&] { pty.write(incoming); });
  auto port_reads = std::async(std::launch::async, [&] {
    Bytes got;
    while (got.size() < incoming.size()) {
      Bytes part = port->read(incoming.size() - got.size());
      if (part.empty()) break;
      got.insert(got.end(), part.begin(), part.end());
    }
    return got;
  });
  port->write(outgoing);
  EXPECT_EQ(master_reads.get(), outgoing);
  master_writes.get();
  EXPECT_EQ(port_reads.get(), incoming);
}

TEST_F(SerialPortTest, CloseFromAnotherThreadEndsAReadInProgress) {
  auto port = open_port(60);
  auto reader = std::async(std::launch::async, [&] { return failure_text([&] { port->read(10); }); });
  auto line_reader = std::async(std::launch::async, [&] { return failure_text([&] { port->readline(); }); });
  std::this_thread::sleep_for(100ms);  // let both calls block in their waits (they end either way)
  auto start = Clock::now();
  port->close();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(line_reader.wait_for(10s), std::future_status::ready);
  EXPECT_LT(seconds_since(start), 10.0);
  EXPECT_THAT(reader.get(), ::testing::StartsWith("serial port"));
  EXPECT_THAT(line_reader.get(), ::testing::StartsWith("serial port"));
  EXPECT_FALSE(port->is_open());
  EXPECT_EQ(failure_text([&] { port->read(1); }), "serial port is not open");
}

TEST_F(SerialPortTest, CloseFromAnotherThreadEndsAWriteThatIsStuck) {
  auto port = open_port(2);
  // Nobody reads the master: the write fills the line and then waits.
  auto writer = std::async(std::launch::async, [&] { return failure_text([&] { port->write(Bytes(4 << 20, 0x42)); }); });
  ASSERT_EQ(writer.wait_for(200ms), std::future_status::timeout);
  port->close();
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(writer.get(), "serial port was closed");
}

TEST_F(SerialPortTest, HangUpOfTheOtherEndFailsReadsCountsAndWrites) {
  auto port = open_port(5);
  auto reader = std::async(std::launch::async, [&] { return failure_text([&] { port->read(10); }); });
  std::this_thread::sleep_for(50ms);
  pty.close_master();
  ASSERT_EQ(reader.wait_for(4s), std::future_status::ready);
  EXPECT_EQ(reader.get(), "serial port disconnected");
  EXPECT_EQ(failure_text([&] { port->in_waiting(); }), "serial port disconnected");
  EXPECT_EQ(failure_text([&] { port->readline(); }), "serial port disconnected");
  EXPECT_EQ(failure_text([&] { port->write(to_bytes("c")); }), "serial port disconnected");
}

}  // namespace
}  // namespace qfu
