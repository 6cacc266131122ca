// Paths reach the update engine as UTF-8 text (from a drop, the dialog or the program folder): a
// folder whose name is not ASCII holds the settings and the image all the same.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/firmware_updator.h"
#include "platform/path_text.h"
#include "support/firmware_images.h"
#include "support/recording_panel.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const std::string kNoSuchPort = "COM9";
#else
const std::string kNoSuchPort = "/nonexistent/qfu-port";
#endif

TEST(UpdatorPaths, SettingsAndImageAreReadFromAFolderWithANonAsciiName) {
  const fs::path scratch = scratch_folder("qfu-paths-");
  const fs::path folder = scratch / fs::path(u8"Zoë Ünïcode 测试");
  fs::create_directories(folder);
  std::ofstream(folder / "default.conf") << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
  const fs::path image = folder / fs::path(u8"Model_M_Zoë.bin");
  const auto bytes = avr_image(2048);
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  RecordingPanel panel;
  FirmwareUpdator updator(panel);
  updator.update_firmware(path_text(folder / "default.conf"), kNoSuchPort, path_text(image));
  const auto messages = panel.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Entering Boot Mode...\n"), messages.end())
      << "last: " << panel.last_message();
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace qfu::test
