#pragma once
// What the serial ports' failure tests read in the diagnostic log: the line that names the call
// that failed and its place in the source.

#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"

namespace qfu::test {

// The one "debug <call> failed: ... (<file>:<line>)" line of the log, or a test failure.
struct LoggedCall {
  std::string reason;
  std::string file;
  unsigned line = 0;
};

inline LoggedCall logged_call(const std::string& log, const std::string& call) {
  const std::regex pattern("(^|\\n)debug " + std::regex_replace(call, std::regex(R"([()])"), R"(\$&)") +
                           R"( failed: ([^\n]*) \((src/serial/[a-z_0-9]+\.cpp):([0-9]+)\)\n)");
  std::smatch found;
  if (!std::regex_search(log, found, pattern)) {
    ADD_FAILURE() << "no line for " << call << " in the log:\n" << log;
    return {};
  }
  return {found[2], found[3], static_cast<unsigned>(std::stoul(found[4]))};
}

// The failure's place is the caller's, the port's own call, and the log names the same line.
inline void expect_caller_place(const Failure& failure, const LoggedCall& logged, const std::string& file) {
  EXPECT_EQ(source_place(failure.where()), logged.file + ":" + std::to_string(logged.line));
  EXPECT_EQ(logged.file, file);
  EXPECT_THAT(failure.where().function_name(), ::testing::Not(::testing::HasSubstr("fail_")));
}

}  // namespace qfu::test
