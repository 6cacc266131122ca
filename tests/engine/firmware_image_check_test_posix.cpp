// The firmware file is judged and read whole before the machine is touched: a file that cannot be
// flashed is refused before "Entering Boot Mode..." / "Entering Normal Mode...", and not one byte
// reaches the port.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "machine_sim.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;

const std::string typical_profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";

struct RefusalCase {
  std::string name;
  std::string file;                                         // the firmware file's name
  std::function<void(const std::filesystem::path&)> make;  // makes it (nothing: missing)
  std::string why;                                          // after "the firmware file <path> "
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ImageRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImageRefusal, IsReportedBeforeTheMachineIsTouched) {
  const auto& c = GetParam();
  TempFolder folder;
  PtyPair line;
  const auto path = folder.path() / c.file;
  if (c.make) c.make(path);
  RecordingPanel panel;
  UpdatorOptions options;
  options.normal_drain = options.normal_quiet = 10ms;
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), line.path(), path.string());

  const bool screen = c.file.find("_S.") != std::string::npos;
  EXPECT_EQ(panel.calls(),
            (std::vector<PanelCall>{append("success", screen ? "Detected LCD bin file!\n" : "Detected mainboard bin file!\n"),
                                    append("info", "Initializing Global Configuration...\n"),
                                    append("error", "Upgrading failed! Detail: the firmware file " + path.string() +
                                                        " " + c.why + "\n")}));
  EXPECT_EQ(verdict_cause(panel), FailureCause::refused_image);
  EXPECT_FALSE(updator.has_serial_client()) << "the port was opened";
  EXPECT_TRUE(line.read(1, 50ms).empty()) << "a byte reached the port";
}

void write_size(const std::filesystem::path& p, std::size_t size) {
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageRefusal,
    ::testing::Values(
        RefusalCase{"missing", "Model_M_V2.bin", {}, "does not exist"},
        RefusalCase{"folder", "Model_M_V2.bin", [](const auto& p) { std::filesystem::create_directory(p); },
                    "is a folder"},
        RefusalCase{"fifo", "Model_M_V2.bin", [](const auto& p) { ::mkfifo(p.c_str(), 0600); },
                    "is not a regular file"},
        RefusalCase{"empty", "Model_M_V2.bin", [](const auto& p) { write_size(p, 0); }, "is empty"},
        RefusalCase{"larger_than_the_flash", "Model_M_V2.bin",
                    [](const auto& p) { write_size(p, 256 * 1024 + 1); },  // the ATmega2560's flash
                    "is larger than the mainboard's 256 KiB flash"},
        RefusalCase{"screen_missing", "Model_S.bin", {}, "does not exist"},
        RefusalCase{"screen_fifo", "Model_S.bin", [](const auto& p) { ::mkfifo(p.c_str(), 0600); },
                    "is not a regular file"},
        RefusalCase{"screen_empty", "Model_S.bin", [](const auto& p) { write_size(p, 0); }, "is empty"},
        RefusalCase{"screen_larger_than_64_MiB", "Model_S.bin",
                    [](const auto& p) { write_size(p, 64 * 1024 * 1024 + 1); }, "is larger than 64 MiB"}),
    [](const auto& info) { return info.param.name; });

TEST(ImageCheck, AnImageAsLargeAsTheFlashIsTaken) {
  TempFolder folder;
  RecordingPanel panel;
  FirmwareUpdator updator(panel);
  auto path = folder.file("Model_M_V2.bin", random_image(mainboard_flash_size));
  EXPECT_EQ(failure_text([&] { updator.load_firmware_image(path, mainboard_flash_size, "the flash"); }),
            "(no failure)");
  // The flow takes an image that fills the ATmega2560's flash: it goes on to the boot mode, where
  // the missing port ends it.
  RecordingPanel flow_panel;
  FirmwareUpdator flow(flow_panel);
  flow.update_firmware(folder.file("default.conf", typical_profile), "/dev/qfu-no-such-port",
                       folder.file("Model_M_V2.bin", random_image(256 * 1024)));
  EXPECT_THAT(flow_panel.messages(),
              ::testing::IsSupersetOf({std::string("Entering Boot Mode...\n"),
                                       std::string("Upgrading failed! Detail: cannot open serial port\n")}));
}

// A screen image of 64 MiB, the most that is read, is taken: the flow goes on to the normal mode,
// where the missing port ends it.
TEST(ImageCheck, AScreenImageOf64MiBIsTaken) {
  TempFolder folder;
  RecordingPanel panel;
  FirmwareUpdator flow(panel);
  flow.update_firmware(folder.file("default.conf", typical_profile), "/dev/qfu-no-such-port",
                       folder.file("Model_S.bin", random_image(64 * 1024 * 1024)));
  EXPECT_THAT(panel.messages(),
              ::testing::IsSupersetOf({std::string("Entering Normal Mode...\n"),
                                       std::string("Upgrading failed! Detail: cannot make serial port object\n")}));
}

// What is sent is what was read before the boot mode: a file changed meanwhile changes nothing.
TEST(ImageCheck, TheImageReadBeforeTheBootModeIsTheOneSent) {
  TempFolder folder;
  sim::MachineSim machine;
  machine.start();
  const Bytes image = random_image(3000);
  const auto path = folder.file("Model_M_V2.bin", image);
  HookPanel panel;
  panel.on("Entering Boot Mode...\n", [&] { folder.file("Model_M_V2.bin", random_image(9000, 99)); });
  FirmwareUpdator updator(panel);
  updator.update_firmware(folder.file("default.conf", typical_profile), machine.port_path(), path);
  ASSERT_EQ(panel.last_message(), "Mainboard upgraded successfully!\n");
  Bytes sent = image;
  sent.resize(3072, 0x1A);
  EXPECT_EQ(machine.mainboard_image(), sent);
}

}  // namespace
}  // namespace qfu

namespace qfu {
namespace {

using namespace test;

// A name that marks no board is refused with its one line, and the file is not even read.
TEST(ImageName, ANameThatMarksNoBoardIsARefusedImage) {
  TempFolder folder;
  PtyPair line;
  RecordingPanel panel;
  FirmwareUpdator updator(panel);
  updator.update_firmware(folder.file("default.conf", typical_profile), line.path(), (folder.path() / "firmware.Hex").string());
  EXPECT_EQ(panel.calls(), (std::vector<PanelCall>{append("error", "Unrecognized file!\n")}));
  EXPECT_EQ(verdict_cause(panel), FailureCause::refused_image);
  EXPECT_FALSE(updator.has_serial_client()) << "the port was opened";
}

// A signature that is required and missing refuses the file for its signature, before the
// machine is touched.
TEST(ImageSignature, ARequiredSignatureThatIsMissingRefusesTheFile) {
  TempFolder folder;
  PtyPair line;
  RecordingPanel panel;
  UpdatorOptions options;
  options.local_signature.required = true;
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), line.path(),
                          folder.file("Model_M_V2.bin", random_image(100)));
  EXPECT_EQ(panel.last_message(), "Upgrading failed! Detail: the file is not signed\n");
  EXPECT_EQ(verdict_cause(panel), FailureCause::signature);
  EXPECT_FALSE(updator.has_serial_client()) << "the port was opened";
}

}  // namespace
}  // namespace qfu
