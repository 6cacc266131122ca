// The settings step of an upgrade when default.conf is no small regular file (a FIFO, an endless
// device, a huge or over-long file, a folder): the run ends with "broken profile" in bounded time
// and memory, before the port is opened; a file of exactly the limit is read and the image sent.

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "machine_sim.h"
#include "support/side_file_cases.h"

namespace qfu {
namespace {

using namespace test;

TEST(SettingsSideFile, ADefaultConfThatIsNoSmallRegularFileIsABrokenProfile) {
  TempFolder folder;
  sim::MachineSim machine;
  machine.start();
  const Bytes image = random_image(1024);
  const std::string firmware = folder.file("Model_M_V2.bin", image);
  int transfers = 0;
  for (const auto& c : side_file_cases("baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n")) {
    SCOPED_TRACE(c.name);
    const auto profile = folder.path() / "default.conf";
    std::filesystem::remove_all(profile);
    c.make(profile);
    RecordingPanel panel;
    FirmwareUpdator updator(panel);
    bounded_call([&] { updator.update_firmware(profile.string(), machine.port_path(), firmware); });
    ASSERT_FALSE(panel.messages().empty());
    if (c.good) {
      EXPECT_EQ(panel.messages().back(), "Mainboard upgraded successfully!\n");
      ASSERT_TRUE(machine.wait_for_mainboard_transfers(++transfers, std::chrono::seconds(10)));
      EXPECT_EQ(machine.mainboard_image(), image);
    } else {
      EXPECT_EQ(panel.messages().back(), "Upgrading failed! Detail: broken profile\n");
      EXPECT_FALSE(updator.has_serial_client()) << "the port was opened";
      EXPECT_EQ(machine.mainboard_transfers(), transfers);
    }
  }
}

}  // namespace
}  // namespace qfu
