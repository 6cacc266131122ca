// A failing call of the Win32 port tells the diagnostic log, at debug level, which call failed
// and where it was made; the failure keeps that place, and the user's text stays as it was.

#include <windows.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serial/logged_call.h"
#include "serial/port_open_failure.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"

namespace qfu {
namespace {

TEST(Win32SerialFailureLog, AnOpenThatFailsNamesTheCallAndItsPlace) {
  auto port = make_serial_port();
  port->set_port("COM199");
  test::LogCapture log;
  try {
    port->open();
    FAIL() << "COM199 opened";
  } catch (const PortOpenFailure& failure) {
    const std::string opening = "cannot open COM199: ";
    ASSERT_THAT(failure.what(), ::testing::StartsWith(opening));
    const test::LoggedCall logged = test::logged_call(log.text(), "CreateFileW");
    EXPECT_EQ(logged.reason, "COM199: " + std::string(failure.what()).substr(opening.size()));
    test::expect_caller_place(failure, logged, "src/serial/serial_port_win32.cpp");
    EXPECT_THAT(failure.where().function_name(), ::testing::HasSubstr("open"));
  }
}

}  // namespace
}  // namespace qfu
