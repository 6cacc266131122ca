// The sample catalogue's archives, as the build makes them: each exists, holds the members its
// details name, and the member a remote upgrade would flash is the kind its details promise and
// holds what the flow of that kind takes.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/firmware_archive.h"
#include "engine/firmware_classifier.h"
#include "engine/firmware_content_check.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

// The archive's first member that a remote upgrade flashes: a target whose name is an image's.
std::optional<std::string> flashed_member(const std::vector<std::string>& members) {
  for (const auto& m : members) {
    const auto extension = firmware_extension(firmware_file_name(m));
    if (is_target_member(m) && extension && (*extension == ".bin" || *extension == ".hex" || *extension == ".HEX"))
      return m;
  }
  return std::nullopt;
}

// Every line an Intel HEX record with a good checksum, the last one the end-of-file record.
bool is_intel_hex(const std::string& text) {
  std::istringstream lines(text);
  std::string line, last;
  int records = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0) return false;
    unsigned sum = 0;
    for (std::size_t i = 1; i < line.size(); i += 2) sum += std::stoul(line.substr(i, 2), nullptr, 16);
    if (sum % 256 != 0) return false;
    last = line;
    ++records;
  }
  return records > 1 && last == ":00000001FF";
}

TEST(SampleArchives, EachHoldsWhatItsDetailsSayAndFlashesThatKind) {
  struct Sample {
    std::string name;
    std::vector<std::string> members;
    std::optional<std::string> flashed;
    std::string image;
    FirmwareKind kind;
  };
  const Sample samples[] = {
      {"Model_M_V2.1", {"readme.txt", "Model_M_V2.1.bin"}, "Model_M_V2.1.bin", "Model_M_V2.1.bin",
       FirmwareKind::mainboard_bin},
      {"Model_Screen_V2.2", {"readme.txt", "Model_Screen_V2.2.bin"}, std::nullopt, "Model_Screen_V2.2.bin",
       FirmwareKind::screen_bin},
      {"Model_G_V2.3", {"readme.txt", "Model_G_V2.3.hex"}, "Model_G_V2.3.hex", "Model_G_V2.3.hex",
       FirmwareKind::mainboard_hex},
  };
  const auto catalogue =
      nlohmann::json::parse(std::ifstream(fs::path(QFU_SOURCE_DIR) / "tools/news-server/sample-catalogue.json"));
  ASSERT_EQ(catalogue["firmwares"].size(), std::size(samples));
  const fs::path unpacked = fs::temp_directory_path() / ("qfu-samples-" + std::to_string(::getpid()));

  for (std::size_t i = 0; i < std::size(samples); ++i) {
    const Sample& s = samples[i];
    const auto& entry = catalogue["firmwares"][i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(entry["name"], s.name);
    EXPECT_EQ(entry["url"], "{base}/" + s.name + ".zip");
    const std::string details = entry["details"].dump();
    for (const auto& member : s.members) EXPECT_NE(details.find(member), std::string::npos) << member;

    const fs::path file = fs::path(QFU_APP_DIR) / "Firmware/samples" / (s.name + ".zip");
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    FirmwareArchive archive(file);
    std::vector<std::string> members;
    for (std::size_t m = 0; m < archive.member_count(); ++m) members.push_back(archive.member_name(m));
    EXPECT_EQ(members, s.members);
    EXPECT_EQ(flashed_member(members), s.flashed);
    EXPECT_EQ(classify_firmware(s.image), s.kind);

    const fs::path image = archive.extract(std::find(members.begin(), members.end(), s.image) - members.begin(), unpacked);
    std::ifstream in(image, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    // The flow takes it: what it holds is the image its name says.
    EXPECT_EQ(firmware_content_refusal(s.kind, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())),
              std::nullopt);
    if (s.kind == FirmwareKind::mainboard_hex) {
      EXPECT_TRUE(is_intel_hex(content));
    } else {
      EXPECT_GE(content.size(), 8u * 1024);
      EXPECT_LE(content.size(), 256u * 1024);
    }
  }
  fs::remove_all(unpacked);
}

}  // namespace
}  // namespace qfu
