// What the diagnostic log is told of a failure: its text at error level, for whoever reads the log;
// its trace, with the source's paths, at debug level only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "support/log_capture.h"

namespace qfu {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string logged_at(spdlog::level::level_enum level) {
  test::LogCapture log;
  spdlog::default_logger()->set_level(level);
  try {
    throw Failure("port gone");
  } catch (...) {
    log_current_failure("Upgrading failed");
  }
  return log.text();
}

TEST(FailureLog, TheTextIsAnErrorAndTheTraceWithItsSourcePathOnlyDebug) {
  const std::string debug = logged_at(spdlog::level::debug);
  EXPECT_THAT(debug, HasSubstr("error Upgrading failed: port gone\n"));
  EXPECT_THAT(debug, HasSubstr("debug Upgrading failed\nTraceback:\n  File \""));
  EXPECT_THAT(debug, HasSubstr("failure_log_test.cpp\", line "));

  // As the command line logs without --verbose: warnings and up.
  const std::string warnings = logged_at(spdlog::level::warn);
  EXPECT_EQ(warnings, "error Upgrading failed: port gone\n");
}

TEST(FailureLog, AFailedCallIsLoggedAtDebugWithTheCallersPlace) {
  test::LogCapture log;
  const auto here = std::source_location::current();
  log_failed_call("ioctl(TIOCMGET)", "Inappropriate ioctl for device", here);
  EXPECT_EQ(log.text(), "debug ioctl(TIOCMGET) failed: Inappropriate ioctl for device (" + source_place(here) + ")\n");
  EXPECT_THAT(source_place(here), ::testing::EndsWith("failure_log_test.cpp:" + std::to_string(here.line())));
}

}  // namespace
}  // namespace qfu
