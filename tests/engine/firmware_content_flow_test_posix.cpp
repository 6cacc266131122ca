// Content before name, through the real flows: a file that cannot be the image its name says is
// refused with its Detail line before the machine is touched (not one byte on the line, not even
// the boot keys, and avrdude never started); what can be one goes to the simulated machine whole.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/firmware_classifier.h"
#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "machine_sim.h"
#include "small_zip.h"
#include "support/firmware_images.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;
namespace fs = std::filesystem;

const std::string typical_profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text_bytes(std::string_view text) { return to_bytes(text); }
std::string program_text(std::size_t size) {
  const Bytes image = avr_image(size);
  return {image.begin(), image.end()};
}

const std::string not_firmware = ", not a firmware image";
const std::string unpack_or_remote = ": unpack it, or use \"Upgrade from remote\"";

struct Refusal {
  std::string name;
  std::string file;  // the file's name, which picks the flow
  Bytes content;
  std::string detail;  // after "<path> is "
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ContentRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ContentRefusal, IsTheDetailLineAndNothingReachesTheMachineOrAvrdude) {
  const auto& c = GetParam();
  TempFolder folder;
  PtyPair line;
  // An avrdude that leaves a mark when it is started at all.
  fs::create_directories(folder.path() / "app");
  const fs::path avrdude = folder.path() / "app" / "avrdude", started = folder.path() / "avrdude-started";
  std::ofstream(avrdude) << "#!/bin/sh\ntouch '" << started.string() << "'\n";
  ::chmod(avrdude.c_str(), 0755);
  const std::string path = folder.file(c.file, c.content);
  RecordingPanel panel;
  UpdatorOptions options;
  options.normal_drain = options.normal_quiet = 10ms;
  options.avrdude_folder = folder.path() / "app";
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), line.path(), path);
  updator.wait_for_run_end();

  std::vector<PanelCall> expected;
  switch (classify_firmware(path)) {
    case FirmwareKind::mainboard_bin:
      expected.push_back(append("success", "Detected mainboard bin file!\n"));
      expected.push_back(append("info", "Initializing Global Configuration...\n"));
      break;
    case FirmwareKind::screen_bin:
      expected.push_back(append("success", "Detected LCD bin file!\n"));
      expected.push_back(append("info", "Initializing Global Configuration...\n"));
      break;
    default:
      expected.push_back(append("success", "Detected mainboard hex file!\n"));
  }
  expected.push_back(append("error", "Upgrading failed! Detail: " + path + " is " + c.detail + "\n"));
  EXPECT_EQ(panel.calls(), expected);
  EXPECT_EQ(verdict_cause(panel), FailureCause::refused_image);
  EXPECT_FALSE(updator.has_serial_client()) << "the port was opened";
  EXPECT_TRUE(line.read(1, 50ms).empty()) << "a byte reached the port";
  EXPECT_FALSE(fs::exists(started)) << "avrdude was started";
}

const Bytes hex_program = text_bytes(intel_hex_text(avr_image(64)));
const Bytes apple_double = text_bytes(std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24)) + Bytes(4072, 0);
const Bytes apple_single = text_bytes(std::string("\x00\x05\x16\x00\x00\x02\x00\x00", 8)) + Bytes(600, 0);
const Bytes error_page = text_bytes("<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
                                    "<center><h1>404 Not Found</h1></center>\r\n</body>\r\n</html>\r\n");
Bytes windows_program() {
  Bytes pe(0x200, 0);
  pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x80, pe[0x80] = 'P', pe[0x81] = 'E';
  return pe;
}
// A HEX image with one record changed.
std::string hex_with(std::size_t line_index, const std::string& record) {
  std::string text = intel_hex_text(avr_image(64));
  std::size_t at = 0;
  for (std::size_t i = 0; i < line_index; ++i) at = text.find('\n', at) + 1;
  return text.replace(at, text.find('\n', at) - at, record);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentRefusal,
    ::testing::Values(
        // The downloaded archive itself: its name has the type letter M.
        Refusal{"mainboard_firmware_archive", "Model_M_V2.1.zip",
                small_zip({{"readme.txt", "read me"}, {"Model_M_V2.1.bin", program_text(4000)}}, true),
                "a ZIP archive" + not_firmware + unpack_or_remote},
        Refusal{"mainboard_gzip", "Model_M_V2.1.bin.gz", text_bytes("\x1F\x8B\x08") + Bytes(40, 1),
                "a gzip-compressed file" + not_firmware},
        Refusal{"mainboard_7z", "Model_M_V2.1.7z", text_bytes("7z\xBC\xAF\x27\x1C") + Bytes(40, 0),
                "a 7z archive" + not_firmware},
        Refusal{"mainboard_rar", "Model_M_V2.1.rar", text_bytes("Rar!\x1A\x07") + Bytes(40, 0),
                "a RAR archive" + not_firmware},
        Refusal{"mainboard_hex_text", "Model_M_V2.1.bin", hex_program,
                "Intel HEX text" + not_firmware + ": rename it to end in .hex"},
        Refusal{"mainboard_error_page", "Model_M_V2.1.bin", error_page, "an HTML page" + not_firmware},
        Refusal{"mainboard_xml", "Model_M_V2.1.bin",
                text_bytes("<?xml version=\"1.0\"?>\n<Error><Code>AccessDenied</Code></Error>\n"),
                "an XML document" + not_firmware},
        Refusal{"mainboard_pdf", "Model_M_Manual.bin", text_bytes("%PDF-1.4\n") + Bytes(40, 0),
                "a PDF document" + not_firmware},
        Refusal{"mainboard_png", "Model_M_V2.1.bin", text_bytes("\x89PNG\r\n\x1A\n") + Bytes(40, 0),
                "a PNG picture" + not_firmware},
        Refusal{"mainboard_jpeg", "Model_M_V2.1.bin", text_bytes("\xFF\xD8\xFF\xE1") + Bytes(40, 0),
                "a JPEG picture" + not_firmware},
        Refusal{"mainboard_gif", "Model_M_V2.1.bin", text_bytes("GIF89a") + Bytes(40, 0), "a GIF picture" + not_firmware},
        Refusal{"mainboard_zstd", "Model_M_V2.1.bin.zst", text_bytes("\x28\xB5\x2F\xFD\x24\x10") + Bytes(40, 1),
                "a zstd-compressed file" + not_firmware},
        Refusal{"mainboard_elf", "Model_M_V2.1.bin", text_bytes("\x7F" "ELF\x01\x01\x01") + Bytes(40, 0),
                "an ELF program" + not_firmware},
        Refusal{"mainboard_windows", "Model_M_V2.1.bin", windows_program(), "a Windows program" + not_firmware},
        // A Mac's resource fork of the image, as unpacked from __MACOSX/ or beside it.
        Refusal{"mainboard_apple_double", "._Model_M_V2.1.bin", apple_double,
                "an AppleDouble resource file" + not_firmware},
        Refusal{"mainboard_apple_single", "Model_M_V2.1.bin", apple_single, "an AppleSingle file" + not_firmware},
        Refusal{"mainboard_text", "Model_M_V2.1.bin", text_bytes("hello\n"), "plain text" + not_firmware},
        // As Windows' editors save "Unicode" text.
        Refusal{"mainboard_utf16_text", "Model_M_V2.1.bin", utf16_text("Model_M_V2.1: read me first\r\n"),
                "plain text" + not_firmware},
        // The screen refuses only what cannot be its maker's image.
        Refusal{"screen_archive_of_its_image", "Model_Screen_V2.2.zip",
                small_zip({{"readme.txt", "read me"}, {"Model_Screen_V2.2.bin", program_text(3000)}}),
                "a ZIP archive" + not_firmware + ": unpack it"},
        Refusal{"screen_error_page", "Model_S.bin", error_page, "an HTML page" + not_firmware},
        Refusal{"screen_hex_text", "Model_S.bin", hex_program, "Intel HEX text" + not_firmware},
        Refusal{"screen_utf16_error_page", "Model_S.bin",
                utf16_text(std::string(error_page.begin(), error_page.end())), "an HTML page" + not_firmware},
        Refusal{"screen_apple_double", "Model_Screen_V2.2.bin", apple_double,
                "an AppleDouble resource file" + not_firmware},
        Refusal{"screen_apple_single", "Model_S.bin", apple_single, "an AppleSingle file" + not_firmware},
        // A HEX image is read record by record before avrdude starts.
        Refusal{"hex_archive", "Model_G_V2.3.zip", small_zip({{"Model_G_V2.3.hex", intel_hex_text(avr_image(64))}}),
                "a ZIP archive" + not_firmware + unpack_or_remote},
        Refusal{"hex_apple_double", "._Model_G_V2.3.hex", apple_double, "an AppleDouble resource file" + not_firmware},
        Refusal{"hex_bad_checksum", "Model_G_V2.3.hex", text_bytes(hex_with(2, ":0400200001020304D3")),
                "not a valid Intel HEX image: line 3: checksum is 0xD2, the record says 0xD3"},
        Refusal{"hex_bad_syntax", "Model_G_V2.3.hex", text_bytes(hex_with(1, ":100010000C94x")),
                "not a valid Intel HEX image: line 2: column 14 is not a hex digit"},
        Refusal{"hex_no_end_record", "Model_G_V2.3.hex", text_bytes(hex_with(4, "")),
                "not a valid Intel HEX image: line 4: the file ends after this record without an end-of-file record"},
        Refusal{"hex_beyond_the_flash", "Model_G_V2.3.hex",
                text_bytes(":020000040004F6\n:0400000001020304F2\n:00000001FF\n"),
                "not a valid Intel HEX image: line 2: data from 0x40000 to 0x40003 lies beyond the 256 KiB flash"},
        Refusal{"hex_binary", "Model_G_V2.3.hex", avr_image(2000),
                "not a valid Intel HEX image: line 1: does not start with ':'"}),
    [](const auto& info) { return info.param.name; });

// ---- what goes through ----

struct Accepted {
  std::string name;
  std::string file;
  Bytes content;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class ContentAccepted : public ::testing::TestWithParam<Accepted> {};

// What the tool does not know is never refused on a guess: it reaches the machine byte for byte.
TEST_P(ContentAccepted, ReachesTheMachineWhole) {
  const auto& c = GetParam();
  TempFolder folder;
  sim::MachineSim machine;
  machine.start();
  const std::string path = folder.file(c.file, c.content);
  RecordingPanel panel;
  UpdatorOptions options;
  options.normal_drain = 10ms;
  options.normal_quiet = 50ms;
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), machine.port_path(), path);
  if (classify_firmware(path) == FirmwareKind::screen_bin) {
    ASSERT_EQ(panel.last_message(), "LCD upgraded successfully! You may restart your machine manually.\n");
    EXPECT_EQ(machine.screen_image(), c.content);
  } else {
    ASSERT_EQ(panel.last_message(), "Mainboard upgraded successfully!\n");
    Bytes sent = c.content;
    sent.resize((sent.size() + 1023) / 1024 * 1024, 0x1A);
    EXPECT_EQ(machine.mainboard_image(), sent);
  }
  EXPECT_EQ(verdict_cause(panel), std::nullopt);
}

const Bytes screen_archive = small_zip({{"readme.txt", "r"}, {"Model_Screen_V2.2.bin", program_text(3000)}});

INSTANTIATE_TEST_SUITE_P(
    Table, ContentAccepted,
    ::testing::Values(
        Accepted{"mainboard_program", "Model_M_V2.1.bin", avr_image(5000)},
        Accepted{"mainboard_unknown_binary", "Model_M_V2.1.bin", random_image(3000)},
        Accepted{"mainboard_near_apple_double", "Model_M_V2.1.bin",
                 text_bytes(std::string("\x00\x05\x16\x07\x00\x09\x00\x00", 8)) + random_image(1000)},
        Accepted{"screen_unknown_binary", "Model_S.bin", random_image(2500)},
        Accepted{"screen_program", "Model_S.bin", avr_image(2000)},
        Accepted{"screen_picture", "Model_S.bin", text_bytes("\x89PNG\r\n\x1A\n") + random_image(1500)},
        Accepted{"screen_gzip", "Model_S.bin", text_bytes("\x1F\x8B\x08") + random_image(1500)},
        Accepted{"screen_windows_program", "Model_S.bin", windows_program()},
        Accepted{"screen_text", "Model_S.bin", text_bytes("font table 1\nfont table 2\n")},
        // A ZIP archive without a member named like a screen image may be the maker's own format.
        Accepted{"screen_archive_of_resources", "Model_S.bin",
                 small_zip({{"fonts/latin.fnt", "f"}, {"pictures/logo.png", "p"}})},
        // A cut archive lists nothing: it is not refused on what its first bytes suggest.
        Accepted{"screen_cut_archive_of_its_image", "Model_S.bin",
                 Bytes(screen_archive.begin(), screen_archive.end() - 1)}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qfu
