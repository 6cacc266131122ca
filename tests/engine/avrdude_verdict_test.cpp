// How avrdude's end becomes the run's verdict: only an avrdude that exited by itself with code 0
// upgraded the mainboard; every other end is a failure (avrdude_exit) that says what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/avrdude_runner.h"
#include "platform/child_process.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// The verdict as its detail: empty for success; a failure must be avrdude's, told as a failure.
std::string detail_of(const RunVerdict& verdict) {
  if (verdict.succeeded()) return "";
  EXPECT_EQ(verdict.failure->cause, FailureCause::avrdude_exit);
  EXPECT_EQ(verdict.failure->line, FailureLine::upgrading_failed);
  EXPECT_EQ(verdict.failure->advice, "");
  return verdict.failure->detail;
}

TEST(AvrdudeVerdict, OnlyExitCodeZeroOfANormalEndIsSuccess) {
  struct Case {
    const char* name;
    ChildExit exit;
    bool silenced;
    std::string detail;  // empty: success
  };
  const Case cases[] = {
      {"exit 0", ChildExit::exited_with(0), false, ""},
      {"exit 1", ChildExit::exited_with(1), false, "avrdude exited with code 1"},
      {"exit 255", ChildExit::exited_with(255), false, "avrdude exited with code 255"},
      {"a negative code", ChildExit::exited_with(-1), false, "avrdude exited with code -1"},
      {"a crash status read as an int", ChildExit::exited_with(-1073741819), false,
       "avrdude exited with code -1073741819"},
      {"SIGTERM", ChildExit::signalled_by(15), false, "avrdude was ended by signal 15"},
      {"SIGSEGV", ChildExit::signalled_by(11), false, "avrdude was ended by signal 11"},
      {"signal 0", ChildExit::signalled_by(0), false, "avrdude was ended by signal 0"},
      {"an access violation", ChildExit::crashed_with(0xC0000005), false,
       "avrdude ended with status 0xC0000005"},
      {"a breakpoint", ChildExit::crashed_with(0x80000003), false, "avrdude ended with status 0x80000003"},
      {"a crash status 0", ChildExit::crashed_with(0), false, "avrdude ended with status 0x00000000"},
      {"a failed wait", ChildExit::unread_because("No child processes"), false,
       "avrdude's end could not be read: No child processes"},
      {"a failed wait after code 0", {ChildExit::Way::unread, 0, 0, ""}, false,
       "avrdude's end could not be read: "},
      {"no known way", {static_cast<ChildExit::Way>(99), 0, 0, ""}, false,
       "avrdude's end could not be read: it ended in no known way"},
      {"silenced, then exit 0", ChildExit::exited_with(0), true, "avrdude wrote nothing for 60 s and was ended"},
      {"silenced, then killed", ChildExit::signalled_by(9), true,
       "avrdude wrote nothing for 60 s and was ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail_of(avrdude_verdict(c.exit, c.silenced, 60s)), c.detail);
  }
  EXPECT_EQ(detail_of(avrdude_verdict(ChildExit::exited_with(0), true, 300ms)),
            "avrdude wrote nothing for 300 ms and was ended");
}

// Windows hands over a crash as the process's exit code: read as such, it is never success.
TEST(AvrdudeVerdict, AWindowsCrashStatusIsShownInHex) {
  EXPECT_EQ(detail_of(avrdude_verdict(windows_child_exit(0xC0000005), false, 60s)),
            "avrdude ended with status 0xC0000005");
  EXPECT_EQ(detail_of(avrdude_verdict(windows_child_exit(0xC0000409), false, 60s)),
            "avrdude ended with status 0xC0000409");
  EXPECT_TRUE(avrdude_verdict(windows_child_exit(0), false, 60s).succeeded());
  EXPECT_EQ(detail_of(avrdude_verdict(windows_child_exit(1), false, 60s)), "avrdude exited with code 1");
}

}  // namespace
}  // namespace qfu
