// The command line (the console twin, quorlen-upgrador.com) in a program folder whose path holds
// a letter of the system's code page, a blank, or letters outside every code page, as a user's
// unzipped folder may: flash takes a firmware file and a settings file named with them and sends
// the image through COM1 to the host's simulated machine (tests/support/wine_com_ports.sh);
// catalogue and remote read the folder's net.conf, and remote downloads into the folder's Firmware
// folder, under its lock, and flashes; the trusted keys of the folder's trusted-keys/ are read
// and check a signature beside the file.

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <gtest/gtest.h>
#include <zip.h>

#include "support/windows_process.h"
#include "news_server.h"
#include "platform/path_text.h"
#include "support/firmware_images.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Off a console, one progress line per tenth: four blocks.
const std::vector<std::string> kMainboardLines{
    "\u2714 Detected mainboard bin file!",     "\u263C Initializing Global Configuration...",
    "\u263C Entering Boot Mode...",            "\u263C Start to Upgrade Mainboard...",
    "\u27A2 Upgrading... 25% ",                "\u27A2 Upgrading... 50% ",
    "\u27A2 Upgrading... 75% ",                "\u27A2 Upgrading... 100% ",
    "\u263C Restart System...",                "\u2714 Mainboard upgraded successfully!",
};

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string image_of(unsigned seed) {
  const auto image = avr_image(4000, seed);
  return std::string(image.begin(), image.end());
}

void write_zip(const fs::path& file, const std::string& member, const std::string& content) {
  int error = 0;
  zip_t* z = zip_open(path_text(file).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  ASSERT_GE(zip_file_add(z, member.c_str(), zip_source_buffer(z, content.data(), content.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);
}

class CliUnicodePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* machine_out = std::getenv("QFU_SIM_MAINBOARD_OUT");
    ASSERT_NE(machine_out, nullptr) << "run through tests/support/wine_com_ports.sh";
    machine_image = fs::path(std::u8string(machine_out, machine_out + std::strlen(machine_out)));
    root = scratch_folder("qfu paths ");
    fs::create_directories(root / "archives");
    write_zip(root / "archives" / "remote.zip", "Remote_M_V2.bin", image_of(99));
    NewsServerOptions options;
    options.archives = root / "archives";
    options.catalogue = Json::parse(R"({"news": [], "firmwares": [
        {"name": "Remote_M_V2", "tag": [], "url": "{base}/remote.zip", "details": []}]})");
    server = std::make_unique<NewsServer>(options);
    server->start();
  }
  void TearDown() override {
    server->stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The twin and its side files in `folder`, as a user unzips them there.
  fs::path lay_out(const fs::path& folder) {
    fs::create_directories(folder / "Firmware" / "origin");
    fs::copy_file(fs::path(QFU_APP_DIR) / "quorlen-upgrador.com", folder / "quorlen-upgrador.com");
    fs::copy_file(fs::path(QFU_APP_DIR) / "default.conf", folder / "default.conf");
    write_file(folder / "net.conf", Json{{"news", {{"server", server->ws_server()}}}}.dump());
    return folder / "quorlen-upgrador.com";
  }

  WindowsProcess run(const fs::path& program, const std::vector<std::string>& arguments) {
    return WindowsProcess(program, arguments, StartedWith::pipes, {{L"LOCALAPPDATA", (root / "user").wstring()}});
  }

  fs::path machine_image, root;
  std::unique_ptr<NewsServer> server;
};

TEST_F(CliUnicodePaths, FlashCatalogueAndRemoteTakePathsOutsideTheCodePage) {
  struct Case {
    const char8_t* folder;
    const char8_t* firmware;
  } cases[] = {
      {u8"Zo\u00eb\\Desktop", u8"Zo\u00eb_M_V2.bin"},
      {u8"fw tool", u8"fw tool_M_V2.bin"},
      {u8"\u56fa\u4ef6 \u5de5\u5177", u8"\u56fa\u4ef6\u3001\u00e9t\u00e9_M_V2.bin"},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    const fs::path folder = root / fs::path(c.folder);
    const std::string trace = path_text(folder);
    SCOPED_TRACE(trace);
    const fs::path program = lay_out(folder);
    const fs::path firmware = folder / fs::path(c.firmware);
    const std::string image = image_of(++seed);
    write_file(firmware, image);
    const fs::path settings = folder / fs::path(u8"r\u00e9glages \u8a2d\u5b9a.conf");
    fs::copy_file(folder / "default.conf", settings);

    {
      auto flash = run(program, {"flash", "--port", "COM1", "--settings", path_text(settings), path_text(firmware)});
      ASSERT_EQ(flash.wait_for(120s), 0) << flash.out() << flash.err();
      EXPECT_EQ(windows_lines(flash.out()), kMainboardLines) << flash.out();
      EXPECT_EQ(flash.err(), "");
      EXPECT_EQ(read_file(machine_image).substr(0, image.size()), image) << "the machine did not get the file";
    }
    {
      auto catalogue = run(program, {"catalogue"});
      ASSERT_EQ(catalogue.wait_for(60s), 0) << catalogue.out() << catalogue.err();
      EXPECT_EQ(windows_lines(catalogue.out()).front(), "0 Remote_M_V2") << catalogue.out();
    }
    {
      auto remote = run(program, {"remote", "--port", "COM1", "Remote_M_V2"});
      ASSERT_EQ(remote.wait_for(120s), 0) << remote.out() << remote.err();
      EXPECT_EQ(windows_lines(remote.out()).back(), kMainboardLines.back()) << remote.out();
      EXPECT_TRUE(fs::is_regular_file(folder / "Firmware" / "origin" / "firmware.zip"));
      EXPECT_TRUE(fs::is_regular_file(folder / "Firmware" / ".lock"));
      EXPECT_EQ(read_file(machine_image).substr(0, 4000), image_of(99)) << "the machine did not get the remote image";
    }
    {
      // A trusted key of the folder's checks the signature beside the file, which is another's.
      fs::create_directories(folder / "trusted-keys");
      const fs::path material = QFU_TEST_SIGNATURES;
      fs::copy_file(material / "maker.pub", folder / "trusted-keys" / "maker.pub");
      fs::copy_file(material / "archive.ed.minisig", fs::path(firmware) += ".minisig");
      auto refused = run(program, {"flash", "--port", "COM1", path_text(firmware)});
      ASSERT_EQ(refused.wait_for(60s), 6) << refused.out() << refused.err();
      EXPECT_NE(refused.out().find("the file's signature does not match it"), std::string::npos) << refused.out();
    }
  }
}

}  // namespace
}  // namespace qfu::test
