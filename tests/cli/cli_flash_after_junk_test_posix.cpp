// `flash` of a mainboard binary right after the machine's port got bytes that are not its
// protocol: a HEX image flashed to the wrong port (avrdude's STK500v2 requests, from avrdude
// itself, ended by Ctrl-C), or HEX text cut short. The machine drops them after its line's silence, and the next
// upgrade succeeds at once: the first, not the third.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "support/offered_machine.h"
#include "machine_sim.h"
#include "support/firmware_images.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CliFlashAfterJunk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch_folder("qfu-cli-junk-");
    settings = folder / "default.conf";
    std::ofstream(settings) << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
    sim::MachineSimOptions options;
    options.c_interval = 100ms;
    options.notice = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      notices.push_back(line);
    };
    machine = std::make_unique<sim::MachineSim>(options);
    machine->start();
  }
  void TearDown() override {
    machine.reset();
    fs::remove_all(folder);
  }

  std::vector<std::string> flash_args(const fs::path& file) {
    return {"flash", "--port", machine->port_path(), "--settings", settings.string(), file.string()};
  }

  // Flashes a mainboard binary and checks that the machine received it whole.
  void expect_mainboard_upgrade() {
    const Bytes image = patterned_image<Bytes>(5000);
    const auto file = folder / "Model_M_V2.1.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    CliProgram run(flash_args(file));
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    const auto lines = lines_of(run.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "\u2714 Mainboard upgraded successfully!") << run.out();
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(1, 10s));
    const Bytes received = machine->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
  }

  std::vector<std::string> noticed() {
    std::lock_guard lock(mutex);
    return notices;
  }

  fs::path folder, settings;
  std::unique_ptr<sim::MachineSim> machine;
  std::mutex mutex;
  std::vector<std::string> notices;
};

TEST_F(CliFlashAfterJunk, AHexImageFlashedToTheMachinesPortLeavesItReadyForTheNextUpgrade) {
  const auto hex = folder / "Model_G_V2.3.hex";
  std::ofstream(hex) << intel_hex_text(patterned_image<std::vector<std::uint8_t>>(288));
  {
    // avrdude finds no boot loader answering there and asks again and again, for about 30 s:
    // once its first requests were dropped, Ctrl-C ends the run (and avrdude) at once.
    CliProgram wrong(flash_args(hex));
    ASSERT_TRUE(eventually([&] { return !noticed().empty(); }, 60s)) << "avrdude's requests were never dropped";
    wrong.signal(SIGINT);
    ASSERT_EQ(wrong.wait_for(30s), 130) << wrong.out() << wrong.err();
    EXPECT_NE(wrong.out().find("Start to Upgrade Mainboard with avrdude!"), std::string::npos) << wrong.out();
  }
  EXPECT_NE(noticed().front().find(" dropped after 250 ms of silence; back to idle"), std::string::npos)
      << noticed().front();
  expect_mainboard_upgrade();
}

TEST_F(CliFlashAfterJunk, HexTextCutShortJustBeforeTheUpgradeIsDroppedBeforeItsKeys) {
  {
    const int fd = ::open(machine->port_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(fd, &raw), 0);
    cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    const std::string cut = intel_hex_text(patterned_image<std::vector<std::uint8_t>>(288)).substr(0, 150);
    ASSERT_EQ(::write(fd, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
    ::tcdrain(fd);
    ::close(fd);
  }
  // At once: the tool's 0.3 s before its first key outlast the machine's 0.25 s of silence.
  expect_mainboard_upgrade();
  EXPECT_EQ(noticed(), std::vector<std::string>{"150 bytes that are not a command were dropped after 250 ms of "
                                                "silence; back to idle"});
}

}  // namespace
}  // namespace qfu::test
