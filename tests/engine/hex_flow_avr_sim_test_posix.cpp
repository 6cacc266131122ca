// The hex flow end to end: the real avrdude, started by the flow with the program's own command
// line, flashes a program (the blink program, and a larger one written with CR LF line ends) into
// the simulated ATmega2560 (tools/avr-sim) through its boot loader; avrdude's verify passes and
// the chip's flash, read back from avr-sim's file, holds the image byte for byte.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "support/firmware_images.h"
#include "support/recording_panel.h"
#include "support/tool_process.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t boot_section = 0x3E000;

// The bytes of an Intel HEX file by address (data, extended segment and linear address records;
// blank lines and CR LF line ends).
std::map<std::size_t, std::uint8_t> hex_image(const fs::path& file) {
  std::map<std::size_t, std::uint8_t> image;
  std::ifstream in(file);
  std::size_t base = 0;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto byte = [&](std::size_t at) { return static_cast<unsigned>(std::stoul(line.substr(1 + 2 * at, 2), nullptr, 16)); };
    const unsigned count = byte(0), address = byte(1) << 8 | byte(2), type = byte(3);
    if (type == 0)
      for (unsigned i = 0; i < count; ++i) image[base + address + i] = static_cast<std::uint8_t>(byte(4 + i));
    if (type == 2) base = (byte(4) << 8 | byte(5)) << 4;
    if (type == 4) base = (byte(4) << 8 | byte(5)) << 16;
  }
  return image;
}

// A HEX image the flow reads record by record before avrdude starts, and avrdude takes.
struct ChipCase {
  std::string name;
  std::function<void(const fs::path&)> write;
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class HexFlowOnSimulatedChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(HexFlowOnSimulatedChip, RealAvrdudeWritesAndVerifiesAndTheFlashHoldsTheImage) {
  const fs::path folder = fs::temp_directory_path() / ("qfu_avr_sim_" + std::to_string(::getpid()) + "_" + GetParam().name);
  fs::remove_all(folder);
  fs::create_directories(folder / "app");
  fs::create_symlink("/usr/bin/avrdude", folder / "app" / "avrdude");
  const fs::path firmware = folder / "Model_G_Blink.hex", flash = folder / "atmega2560.flash";
  GetParam().write(firmware);
  const auto image = hex_image(firmware);
  ASSERT_GT(image.size(), 100u);

  test::ToolProcess chip({std::string(QFU_BINARY_DIR) + "/tools/avr-sim/avr-sim", "--flash", flash.string()},
                         (folder / "avr-sim.err").string());
  const auto port_line = chip.line_starting("PORT ", 10s);
  ASSERT_TRUE(port_line) << "avr-sim printed no port";
  const std::string port = port_line->substr(5);

  test::RecordingPanel panel;
  UpdatorOptions options;
  options.avrdude_folder = folder / "app";
  FirmwareUpdator(panel, options).update_firmware("unused.conf", port, firmware.string());
  ASSERT_TRUE(test::await([&] { return test::ends_with_verdict(panel); }, 60s)) << "avrdude did not end";
  EXPECT_EQ(test::verdict_cause(panel), std::nullopt) << panel.last_message();

  std::string relayed;
  for (const auto& call : panel.calls())
    if (call.level == "progress") relayed += call.msg;
  EXPECT_NE(relayed.find("avrdude: " + std::to_string(image.size()) + " bytes of flash verified\n"), std::string::npos)
      << relayed;

  chip.terminate();
  ASSERT_TRUE(chip.wait_for(10s));
  std::ifstream in(flash, std::ios::binary);
  const std::string chip_flash{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(chip_flash.size(), 256u * 1024);
  std::size_t differing = 0, written_outside = 0;
  for (std::size_t at = 0; at < boot_section; ++at) {
    const auto it = image.find(at);
    const auto byte = static_cast<std::uint8_t>(chip_flash[at]);
    if (it != image.end()) differing += byte != it->second;
    else written_outside += byte != 0xFF;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(written_outside, 0u) << "bytes outside the image are no longer erased";
  fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Images, HexFlowOnSimulatedChip,
    ::testing::Values(ChipCase{"blink",
                               [](const fs::path& to) {
                                 fs::copy_file(fs::path(QFU_BINARY_DIR) / "tools/avr-sim/blink.hex", to);
                               }},
                      // A vector table, and code past the first 64 KiB after an extended linear
                      // address record, with CR LF line ends and blank lines.
                      ChipCase{"crlf_past_64_KiB",
                               [](const fs::path& to) {
                                 std::string text = test::intel_hex_text(test::avr_image(256), "\r\n");
                                 text.erase(text.rfind(":00000001FF"));
                                 text += "\r\n" + test::intel_hex_record(0x04, 0, {0x00, 0x01}) + "\r\n";
                                 const auto code = test::random_image(512, 3);
                                 for (std::size_t at = 0; at < code.size(); at += 32)
                                   text += test::intel_hex_record(
                                               0x00, static_cast<std::uint16_t>(0x2000 + at),
                                               std::vector<std::uint8_t>(code.begin() + static_cast<std::ptrdiff_t>(at),
                                                                         code.begin() + static_cast<std::ptrdiff_t>(at + 32))) +
                                           "\r\n";
                                 std::ofstream(to, std::ios::binary) << "\r\n" << text << ":00000001FF\r\n\r\n";
                               }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qfu
