// The command line in a console, as cmd or PowerShell runs it: the console twin
// (quorlen-upgrador.com) shares its starter's console, writes the window's lines there with every
// symbol, the progress line counting up in place, and ends with the run's exit code; the window
// program (quorlen-upgrador.exe) started with a command and without a console writes to the
// console of the program that started it. Under a display only: Wine gives a console a screen
// buffer only there (scripts/windows runs the tests under Xvfb).

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/version.h"
#include "support/windows_process.h"
#include "platform/path_text.h"
#include "support/firmware_images.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kTwin = fs::path(QFU_APP_DIR) / "quorlen-upgrador.com";
const fs::path kWindowProgram = fs::path(QFU_APP_DIR) / "quorlen-upgrador.exe";

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CliConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(console.usable()) << "the console has no screen buffer: run under a display (xvfb-run)";
    root = scratch_folder("qfu console ");
    environment = {{L"LOCALAPPDATA", (root / "user").wstring()}};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  TestConsole console;
  fs::path root;
  std::map<std::wstring, std::wstring> environment;
};

TEST_F(CliConsole, TheTwinFlashesInItsStartersConsoleAndEndsWithTheRunsExitCode) {
  const char* machine_out = std::getenv("QFU_SIM_MAINBOARD_OUT");
  ASSERT_NE(machine_out, nullptr) << "run through tests/support/wine_com_ports.sh";
  const auto bytes = avr_image(4000, 11);
  const std::string image(bytes.begin(), bytes.end());
  const fs::path firmware = root / "Model_M_V2.bin";
  std::ofstream(firmware, std::ios::binary) << image;

  WindowsProcess flash(kTwin, {"flash", "--port", "COM1", path_text(firmware)}, StartedWith::console, environment,
                       &console, root);
  ASSERT_EQ(flash.wait_for(120s), 0) << console.screen();
  // Each symbol shows as itself and no control code shows: a console that reads them (Windows')
  // has the progress line rewritten in place, one that would show them (Wine's) gets none and a
  // progress line for each tenth, as a pipe does.
  const std::string screen = console.screen();
  EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
  std::vector<std::string> rows = windows_lines(screen);
  ASSERT_GE(rows.size(), 7u) << screen;
  const std::vector<std::string> head(rows.begin(), rows.begin() + 4), tail(rows.end() - 2, rows.end());
  EXPECT_EQ(head, (std::vector<std::string>{"\u2714 Detected mainboard bin file!", "\u263C Initializing Global Configuration...",
                                            "\u263C Entering Boot Mode...", "\u263C Start to Upgrade Mainboard..."}))
      << screen;
  for (auto row = rows.begin() + 4; row != rows.end() - 2; ++row) EXPECT_EQ(row->rfind("\u27A2 Upgrading... ", 0), 0u) << *row;
  EXPECT_EQ(rows[rows.size() - 3], "\u27A2 Upgrading... 100%") << screen;
  EXPECT_EQ(tail, (std::vector<std::string>{"\u263C Restart System...", "\u2714 Mainboard upgraded successfully!"}))
      << screen;
  EXPECT_EQ(read_file(fs::path(std::u8string(machine_out, machine_out + std::strlen(machine_out)))).substr(0, image.size()),
            image);

  // A failed run and a usage error have their own codes, and standard error is the console too.
  console.clear();
  const fs::path missing = root / fs::path(u8"Zo\u00eb_M_V2.bin");
  WindowsProcess usage(kTwin, {"flash", path_text(missing)}, StartedWith::console, environment, &console, root);
  ASSERT_EQ(usage.wait_for(60s), 2) << console.screen();
  EXPECT_EQ(console.screen(), "quorlen-upgrador: no such file: " + path_text(missing) +
                                  " (see 'quorlen-upgrador --help')\n");
  WindowsProcess failed(kTwin, {"flash", "--port", "COM9", path_text(firmware)}, StartedWith::console, environment,
                        &console, root);
  ASSERT_EQ(failed.wait_for(60s), 3) << console.screen();  // no such port
  EXPECT_NE(console.screen().find("\u2718 "), std::string::npos) << console.screen();
}

// The window program started with a command by a script that names the .exe: no console of its
// own, no standard streams; it writes to the console of its starter.
TEST_F(CliConsole, TheWindowProgramWithACommandWritesToItsStartersConsole) {
  WindowsProcess version(kWindowProgram, {"--version"}, StartedWith::detached, environment, nullptr, root);
  ASSERT_EQ(version.wait_for(60s), 0) << console.screen();
  EXPECT_EQ(console.screen(), std::string("quorlen-upgrador ") + kProgramVersion + "\n");
  WindowsProcess usage(kWindowProgram, {"flash", "--zo\u00eb"}, StartedWith::detached, environment, nullptr, root);
  ASSERT_EQ(usage.wait_for(60s), 2) << console.screen();
  EXPECT_NE(console.screen().find("quorlen-upgrador: unknown option '--zo\u00eb' for flash"), std::string::npos)
      << console.screen();
}

}  // namespace
}  // namespace qfu::test
