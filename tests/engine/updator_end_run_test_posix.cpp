// The end of a run from another thread, as an interrupt of the command line ends it: the port is
// closed and its exclusive flag cleared before end_run returns, and the run opens it no more,
// whichever step it is at.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Whether the device's exclusive flag is set (root opens it all the same, so it is asked for).
bool exclusive_flag(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  int held = 0;
  const bool read = ::ioctl(fd, TIOCGEXCL, &held) == 0;
  ::close(fd);
  return !read || held != 0;
}

class UpdatorEndRun : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string profile_ = folder_.file("default.conf", "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n");
  PtyPair pty_;
};

TEST_F(UpdatorEndRun, ClosesAnOpenPortAndRefusesEveryLaterOpen) {
  RecordingPanel panel;
  FirmwareUpdator updator(panel);
  updator.initialize_serial_configuration(profile_, pty_.path());
  updator.open_serial();
  ASSERT_TRUE(updator.serial_connected());
  ASSERT_TRUE(exclusive_flag(pty_.path()));

  updator.end_run();
  EXPECT_FALSE(updator.serial_connected());
  EXPECT_FALSE(exclusive_flag(pty_.path()));
  EXPECT_EQ(failure_text([&] { updator.open_serial(); }), "the run was ended");
  EXPECT_EQ(failure_text([&] { updator.reconnect_serial(); }), "the run was ended");
  EXPECT_FALSE(updator.serial_connected());
  EXPECT_FALSE(exclusive_flag(pty_.path()));
  updator.end_run();  // a second end finds nothing to close
}

// Ended just before the step that opens the port: the flow fails there, and not a byte reaches
// the machine.
TEST_F(UpdatorEndRun, ARunEndedBeforeItOpensThePortNeverTouchesTheMachine) {
  struct Case {
    std::string file, step, failure;
  } cases[] = {
      {"Model_M_V2.bin", "Entering Boot Mode...\n", "Upgrading failed! Detail: the run was ended\n"},
      {"Model_S.bin", "Entering Normal Mode...\n", "Upgrading failed! Detail: cannot make serial port object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    HookPanel panel;
    FirmwareUpdator updator(panel);
    panel.on(c.step, [&] { updator.end_run(); });
    updator.update_firmware(profile_, pty_.path(), folder_.file(c.file, random_image(3000)));
    EXPECT_EQ(panel.last_message(), c.failure);
    EXPECT_EQ(verdict_cause(panel), FailureCause::interrupted);
    EXPECT_FALSE(updator.serial_connected());
    EXPECT_TRUE(pty_.read(1, 100ms).empty()) << "bytes reached the machine";
  }
}

}  // namespace
}  // namespace qfu
