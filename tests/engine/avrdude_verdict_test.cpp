// How avrdude's end becomes the run's last line: only an avrdude that exited by itself with
// code 0 upgraded the mainboard; every other end is a failure that says what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/avrdude_runner.h"
#include "platform/child_process.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

TEST(AvrdudeVerdict, OnlyExitCodeZeroOfANormalEndIsSuccess) {
  struct Case {
    const char* name;
    ChildExit exit;
    bool silenced;
    std::string line;
  };
  const std::string failed = "Upgrading failed! Detail: ";
  const Case cases[] = {
      {"exit 0", ChildExit::exited_with(0), false, "Mainboard upgraded successfully!\n"},
      {"exit 1", ChildExit::exited_with(1), false, failed + "avrdude exited with code 1\n"},
      {"exit 255", ChildExit::exited_with(255), false, failed + "avrdude exited with code 255\n"},
      {"a negative code", ChildExit::exited_with(-1), false, failed + "avrdude exited with code -1\n"},
      {"a crash status read as an int", ChildExit::exited_with(-1073741819), false,
       failed + "avrdude exited with code -1073741819\n"},
      {"SIGTERM", ChildExit::signalled_by(15), false, failed + "avrdude was ended by signal 15\n"},
      {"SIGSEGV", ChildExit::signalled_by(11), false, failed + "avrdude was ended by signal 11\n"},
      {"signal 0", ChildExit::signalled_by(0), false, failed + "avrdude was ended by signal 0\n"},
      {"an access violation", ChildExit::crashed_with(0xC0000005), false,
       failed + "avrdude ended with status 0xC0000005\n"},
      {"a breakpoint", ChildExit::crashed_with(0x80000003), false, failed + "avrdude ended with status 0x80000003\n"},
      {"a crash status 0", ChildExit::crashed_with(0), false, failed + "avrdude ended with status 0x00000000\n"},
      {"a failed wait", ChildExit::unread_because("No child processes"), false,
       failed + "avrdude's end could not be read: No child processes\n"},
      {"a failed wait after code 0", {ChildExit::Way::unread, 0, 0, ""}, false,
       failed + "avrdude's end could not be read: \n"},
      {"no known way", {static_cast<ChildExit::Way>(99), 0, 0, ""}, false,
       failed + "avrdude's end could not be read: it ended in no known way\n"},
      {"silenced, then exit 0", ChildExit::exited_with(0), true, failed + "avrdude wrote nothing for 60 s and was ended\n"},
      {"silenced, then killed", ChildExit::signalled_by(9), true,
       failed + "avrdude wrote nothing for 60 s and was ended\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(avrdude_verdict(c.exit, c.silenced, 60s), c.line);
  }
  EXPECT_EQ(avrdude_verdict(ChildExit::exited_with(0), true, 300ms),
            failed + "avrdude wrote nothing for 300 ms and was ended\n");
}

// Windows hands over a crash as the process's exit code: read as such, it is never success.
TEST(AvrdudeVerdict, AWindowsCrashStatusIsShownInHex) {
  EXPECT_EQ(avrdude_verdict(windows_child_exit(0xC0000005), false, 60s),
            "Upgrading failed! Detail: avrdude ended with status 0xC0000005\n");
  EXPECT_EQ(avrdude_verdict(windows_child_exit(0xC0000409), false, 60s),
            "Upgrading failed! Detail: avrdude ended with status 0xC0000409\n");
  EXPECT_EQ(avrdude_verdict(windows_child_exit(0), false, 60s), "Mainboard upgraded successfully!\n");
  EXPECT_EQ(avrdude_verdict(windows_child_exit(1), false, 60s),
            "Upgrading failed! Detail: avrdude exited with code 1\n");
}

}  // namespace
}  // namespace qfu
