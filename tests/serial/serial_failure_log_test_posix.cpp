// A failing call of the termios port tells the diagnostic log, at debug level, which call failed
// and where it was made; the failure keeps that place, and the user's text stays as it was.

#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "serial/port_open_failure.h"
#include "serial/pty_port.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

// The one "debug <call> failed: ... (<file>:<line>)" line of the log, or a test failure.
struct LoggedCall {
  std::string reason;
  std::string file;
  unsigned line = 0;
};

LoggedCall logged_call(const std::string& log, const std::string& call) {
  const std::regex pattern("(^|\\n)debug " + std::regex_replace(call, std::regex(R"([()])"), R"(\$&)") +
                           R"( failed: ([^\n]*) \((src/serial/[a-z_]+\.cpp):([0-9]+)\)\n)");
  std::smatch found;
  if (!std::regex_search(log, found, pattern)) {
    ADD_FAILURE() << "no line for " << call << " in the log:\n" << log;
    return {};
  }
  return {found[2], found[3], static_cast<unsigned>(std::stoul(found[4]))};
}

// The failure's place is the caller's, the port's own call, and the log names the same line.
void expect_caller_place(const Failure& failure, const LoggedCall& logged) {
  EXPECT_EQ(source_place(failure.where()), logged.file + ":" + std::to_string(logged.line));
  EXPECT_EQ(logged.file, "src/serial/serial_port_posix.cpp");
  EXPECT_THAT(failure.where().function_name(), ::testing::Not(::testing::HasSubstr("fail_")));
}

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
    expect_caller_place(failure, logged);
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
      expect_caller_place(failure, logged);
      EXPECT_THAT(failure.where().function_name(), ::testing::HasSubstr("open"));
    }
  }
}

}  // namespace
}  // namespace qfu
