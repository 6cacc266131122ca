// A failing call of the termios port tells the diagnostic log, at debug level, which call failed
// and where it was made; the failure keeps that place, and the user's text stays as it was.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/logged_call.h"
#include "serial/port_open_failure.h"
#include "serial/pty_port.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

using test::expect_caller_place;
using test::logged_call;
using test::LoggedCall;

constexpr const char* kPortFile = "src/serial/serial_port_posix.cpp";

TEST(SerialFailureLog, AReadOnAHungUpLineNamesTheReadAndItsPlace) {
  test::PtyPair pty;
  auto port = test::open_pty_port(pty, 5);
  pty.close_master();
  test::LogCapture log;
  try {
    port->read(10);
    FAIL() << "the read did not fail";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "serial port disconnected");
    const LoggedCall logged = logged_call(log.text(), "read");
    EXPECT_EQ(logged.reason, "Input/output error");
    expect_caller_place(failure, logged, kPortFile);
    EXPECT_THAT(failure.where().function_name(), ::testing::HasSubstr("read"));
  }
}

TEST(SerialFailureLog, AnOpenThatFailsNamesTheCallThatRefusedIt) {
  struct Case {
    const char* path;
    const char* call;
    const char* text;
  } cases[] = {
      {"/nonexistent/ttyQFU", "open", "cannot open /nonexistent/ttyQFU: No such file or directory"},
      {"/dev/null", "ioctl(TIOCEXCL)", "cannot open /dev/null: Inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto port = make_serial_port();
    port->set_port(c.path);
    test::LogCapture log;
    try {
      port->open();
      ADD_FAILURE() << "the port opened";
    } catch (const PortOpenFailure& failure) {
      EXPECT_STREQ(failure.what(), c.text);
      const LoggedCall logged = logged_call(log.text(), c.call);
      EXPECT_THAT(logged.reason, ::testing::StartsWith(std::string(c.path) + ": "));
      expect_caller_place(failure, logged, kPortFile);
      EXPECT_THAT(failure.where().function_name(), ::testing::HasSubstr("open"));
    }
  }
}

}  // namespace
}  // namespace qfu
