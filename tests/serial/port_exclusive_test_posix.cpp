// A port is opened for this program alone: the exclusive flag is set on the device while it is
// open (read back with TIOCGEXCL, since the kernel lets root past it), a second opener is refused
// with a reason that says why, and both end with the close. The device's lock is exclusive too.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "serial/port_open_failure.h"
#include "serial/serial_port.h"
#include "serial/serial_port_client.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using test::failure_text;
using test::PtyPair;

// The device's exclusive flag, or -1 when it cannot be opened to look (refused as busy counts as
// set: a user other than root gets that answer while the flag is on).
int exclusive_flag(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY ? 1 : -1;
  int flag = -1;
  if (::ioctl(fd, TIOCGEXCL, &flag) != 0) flag = -1;
  ::close(fd);
  return flag;
}

TEST(PortExclusive, HeldForThisProgramAloneUntilClosed) {
  PtyPair pty;
  SerialPortClient client(pty.path());
  client.connect();
  EXPECT_EQ(exclusive_flag(pty.path()), 1);

  // A second opener, even one the kernel lets past the flag, is refused and told why.
  SerialPortClient second(pty.path());
  try {
    second.connect();
    ADD_FAILURE() << "a second opener got the port";
  } catch (const PortOpenFailure& e) {
    EXPECT_STREQ(e.what(), "cannot open serial port");
    EXPECT_EQ(e.problem(), PortOpenProblem::busy);
    EXPECT_EQ(port_open_advice(e), "The serial port " + pty.path() +
                                       " could not be opened: it is in use by another program. Close the other "
                                       "program that uses the port, then try again.\n");
  }
  EXPECT_FALSE(second.is_connected());

  // The flag goes with the close, although the test's own end keeps the device open.
  client.disconnect();
  EXPECT_EQ(exclusive_flag(pty.path()), 0);
  EXPECT_EQ(failure_text([&] { second.connect(); }), "(no failure)");
  EXPECT_EQ(exclusive_flag(pty.path()), 1);
  second.disconnect();
}

// A port that another holder has for itself is refused as busy, also where the kernel lets root
// past the exclusive flag, and the refused opener changes nothing on the holder's line.
TEST(PortExclusive, AHeldPortIsRefusedAndItsLineLeftAlone) {
  struct Holder {
    const char* name;
    std::function<std::function<void()>(const std::string&)> take;  // takes the port, yields its release
  };
  const Holder holders[] = {
      {"this program",
       [](const std::string& path) -> std::function<void()> {
         auto client = std::make_shared<SerialPortClient>(path);
         client->connect();
         return [client] { client->disconnect(); };
       }},
      {"another program with the exclusive flag",
       [](const std::string& path) -> std::function<void()> {
         int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
         if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ADD_FAILURE() << "cannot hold " << path;
         return [fd] {
           ::ioctl(fd, TIOCNXCL);
           ::close(fd);
         };
       }},
      {"another program with a lock on the device and no flag",
       [](const std::string& path) -> std::function<void()> {
         int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
         if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot lock " << path;
         return [fd] { ::close(fd); };
       }},
  };
  for (const auto& h : holders) {
    SCOPED_TRACE(h.name);
    PtyPair pty;
    auto release = h.take(pty.path());
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.master(), &before), 0);
    SerialLine other;
    other.baudrate = 9600L;
    other.stopbits = 2;  // a pseudo-terminal takes no parity and only 8 data bits
    SerialPortClient second(pty.path(), other);
    try {
      second.connect();
      ADD_FAILURE() << "a second opener got the port";
    } catch (const PortOpenFailure& e) {
      EXPECT_EQ(e.problem(), PortOpenProblem::busy);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.master(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    release();
    EXPECT_EQ(failure_text([&] { second.connect(); }), "(no failure)");
    second.disconnect();
  }
}

// The lock this program takes on the device is its alone: another holder of the device (here one
// that opened it before the exclusive flag was set, as a privileged user can at any time) gets no
// lock of its own meanwhile, not even a shared one, and gets one once the port is closed.
TEST(PortExclusive, TheLockOnTheDeviceIsExclusive) {
  PtyPair pty;
  int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  SerialPortClient client(pty.path());
  client.connect();
  EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0) << "a shared lock was granted beside the port's";
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  client.disconnect();
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  ::close(other);
}

TEST(PortExclusive, TheReasonOfAFailedOpenAndItsFix) {
  struct Case {
    int error;
    PortOpenProblem problem;
    std::string fix;
  };
  const Case cases[] = {
      {ENOENT, PortOpenProblem::missing, " Check the cable and choose the port again."},
      {EACCES, PortOpenProblem::permission, " Add your user to the dialout group, then log in again."},
      {EBUSY, PortOpenProblem::busy, " Close the other program that uses the port, then try again."},
      {EIO, PortOpenProblem::other, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(port_open_problem(c.error), c.problem);
    PortOpenFailure failure("cannot open serial port", "/dev/ttyUSB0", "the reason", c.problem);
    EXPECT_EQ(port_open_advice(failure), "The serial port /dev/ttyUSB0 could not be opened: the reason." + c.fix + "\n");
    EXPECT_EQ(failure.retold("cannot make serial port object").port(), "/dev/ttyUSB0");
  }
}

TEST(PortExclusive, AMissingDeviceSaysSo) {
  SerialPortClient client("/dev/qfu-no-such-port");
  try {
    client.connect();
    ADD_FAILURE() << "opened";
  } catch (const PortOpenFailure& e) {
    EXPECT_STREQ(e.what(), "cannot open serial port");
    EXPECT_EQ(e.problem(), PortOpenProblem::missing);
    EXPECT_EQ(e.reason(), "No such file or directory");
  }
}

}  // namespace
}  // namespace qfu
