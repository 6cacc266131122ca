#include "engine/firmware_classifier.h"

#include <gtest/gtest.h>

namespace qfu {
namespace {

struct Case {
  const char* path;
  std::optional<char> letter;
  std::optional<std::string_view> extension;
  FirmwareKind kind;
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class Classification : public ::testing::TestWithParam<Case> {};

TEST_P(Classification, LetterExtensionAndOutcome) {
  const auto& c = GetParam();
  auto name = firmware_file_name(c.path);
  EXPECT_EQ(firmware_type_letter(name), c.letter);
  EXPECT_EQ(firmware_extension(name), c.extension);
  EXPECT_EQ(classify_firmware(c.path), c.kind);
}

constexpr auto hex = FirmwareKind::mainboard_hex;
constexpr auto bin = FirmwareKind::mainboard_bin;
constexpr auto lcd = FirmwareKind::screen_bin;
constexpr auto none = FirmwareKind::unrecognized;

INSTANTIATE_TEST_SUITE_P(WorkedExamples, Classification, ::testing::Values(
    Case{"C:/fw/Model_M_V2.bin", 'M', ".bin", bin},
    Case{"C:/fw/Model_S_V2.bin", 'S', ".bin", bin},  // the marker wins before the letter S is looked at
    Case{"C:/fw/Model_S.bin", 'S', ".bin", lcd},
    Case{"C:/fw/Model_SD1.bin", 'S', ".bin", lcd},
    Case{"C:/fw/Model_G_V2.bin", 'G', ".bin", hex},
    Case{"C:/fw/Model_M_V2.HEX", 'M', ".HEX", hex},
    Case{"C:/fw/firmware.hex", std::nullopt, ".hex", hex},
    Case{"C:/fw/firmware.Hex", std::nullopt, ".Hex", none},
    Case{"C:/fw/Model_m_V2.bin", 'm', ".bin", none},
    Case{"C:/Work_M_/firmware.bin", std::nullopt, ".bin", lcd},
    Case{"", std::nullopt, std::nullopt, none}));

INSTANTIATE_TEST_SUITE_P(NamesAndMarkers, Classification, ::testing::Values(
    // mixed-case extensions with no letter and no marker
    Case{"/fw/image.hEx", std::nullopt, ".hEx", none},
    Case{"/fw/image.HEx", std::nullopt, ".HEx", none},
    // backslashes separate folders too; only the last component is the file name
    Case{"C:\\fw_G_x\\firmware.bin", std::nullopt, ".bin", none},
    Case{"C:\\fw\\Model_G.bin", 'G', ".bin", hex},
    Case{"/a_b/c\\Model_S", 'S', std::nullopt, lcd},
    // names without "_": judged by extension and markers alone; markers count in folder names
    Case{"/fw/firmware.bin", std::nullopt, ".bin", none},
    Case{"/fw/Work_S_/firmware.bin", std::nullopt, ".bin", bin},
    Case{"/x_S_/y_M_/firmware.bin", std::nullopt, ".bin", bin},
    Case{"/fw/Work_M_/Model_G.bin", 'G', ".bin", hex},
    // a letter in a folder name does not count: only the file name gives the letter
    Case{"/Model_M/firmware.bin", std::nullopt, ".bin", none},
    // empty second field, a single "_", a leading "_"
    Case{"/fw/Model__M.bin", std::nullopt, ".bin", none},
    Case{"/fw/Model_", std::nullopt, std::nullopt, none},
    Case{"/fw/_M.bin", 'M', ".bin", bin},
    Case{"/fw/Model_Sfirmware", 'S', std::nullopt, lcd},
    // a dot only at the start is no extension; the last dot decides otherwise
    Case{"/fw/.hex", std::nullopt, std::nullopt, none},
    Case{"/fw/a.hex.bin", std::nullopt, ".bin", none},
    Case{"/fw.hex/firmware", std::nullopt, std::nullopt, none},
    Case{"/fw/Model_M_V2.bin.hex", 'M', ".hex", hex}));

}  // namespace
}  // namespace qfu
