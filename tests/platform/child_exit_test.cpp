// How Windows' exit code of a process is read: a value with its top bit set is a status of the
// system's (a crash), any other the program's own exit code.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/child_process.h"
#include "support/child_exit_print.h"

namespace qfu {
namespace {

TEST(WindowsChildExit, ATopBitStatusIsACrashAnythingElseAnExitCode) {
  struct Case {
    std::uint32_t code;
    ChildExit exit;
  };
  const Case cases[] = {
      {0, ChildExit::exited_with(0)},
      {1, ChildExit::exited_with(1)},
      {259, ChildExit::exited_with(259)},  // STILL_ACTIVE's value, once the process has ended
      {0x7FFFFFFF, ChildExit::exited_with(0x7FFFFFFF)},
      {0x80000000, ChildExit::crashed_with(0x80000000)},
      {0x80000003, ChildExit::crashed_with(0x80000003)},  // a breakpoint
      {0xC0000005, ChildExit::crashed_with(0xC0000005)},  // an access violation
      {0xC0000409, ChildExit::crashed_with(0xC0000409)},  // a stack buffer overrun
      {0xFFFFFFFF, ChildExit::crashed_with(0xFFFFFFFF)},  // exit(-1)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(windows_child_exit(c.code), c.exit);
  }
}

}  // namespace
}  // namespace qfu
