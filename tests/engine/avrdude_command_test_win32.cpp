// avrdude's command line as a real Windows program receives it: a stand-in "avrdude.exe" in a
// folder with blanks (tests/platform/echo_arguments_win32.cpp) writes back each argument that
// Windows' own parser finds, so every port name and firmware path must arrive as one argument;
// and the avrdude.conf beside it, in a folder whose name holds letters beyond ASCII, is named to it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/avrdude_runner.h"
#include "platform/path_text.h"
#include "platform/program_folder.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

class AvrdudeCommandOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu avrdude ");
    folder = root / path_from_text("fw tool Zo\u00eb \u4e2d");
    fs::create_directories(folder);
    fs::copy_file(program_folder() / ".." / "platform" / "qfu_echo_arguments.exe", folder / "avrdude.exe");
  }
  void TearDown() override { fs::remove_all(root); }

  // The arguments after the program's name that the stand-in received.
  std::vector<std::string> received(const std::string& com, const std::string& firmware) {
    auto child = start_avrdude(folder / "avrdude.exe", com, firmware);
    std::vector<std::string> lines;
    for (Bytes line = child->read_error_line(); !line.empty(); line = child->read_error_line())
      lines.emplace_back(line.begin(), line.end() - 1);
    EXPECT_EQ(child->wait(), static_cast<int>(lines.size()));
    return lines;
  }

  fs::path root, folder;
};

TEST_F(AvrdudeCommandOnWindows, PortAndPathArriveWholeWhateverTheyHold) {
  struct Case {
    std::string com, firmware;
  };
  const Case cases[] = {
      {"COM3", "C:/fw/Model_G_V2.bin"},
      {"Empty", "C:/my firmware/Model V2.hex"},
      {"CO M3", "C:/fw/say \"hi\".hex"},
      {"COM3\\", "C:\\fw\\dir\\"},
      {"a\"b", "C:/fw/\\\"x\\\\.hex"},
      {"COM3", "C:/fw tool Zo\u00eb \u4e2d/Model_G_V2.hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com + " " + c.firmware);
    auto expected = avrdude_arguments(folder / "avrdude.exe", c.com, c.firmware);
    expected.erase(expected.begin());
    EXPECT_EQ(received(c.com, c.firmware), expected);
  }
}

TEST_F(AvrdudeCommandOnWindows, TheConfigurationBesideItIsNamedWhenItIsAFile) {
  const std::vector<std::string> plain = {"-D", "-P", "COM3", "-c", "wiring", "-p", "atmega2560", "-U", "flash:w:C:/fw/a.hex:i"};
  EXPECT_EQ(received("COM3", "C:/fw/a.hex"), plain);

  fs::create_directory(folder / "avrdude.conf");
  EXPECT_EQ(received("COM3", "C:/fw/a.hex"), plain) << "a folder named avrdude.conf";
  fs::remove(folder / "avrdude.conf");

  std::ofstream(folder / "avrdude.conf") << "# avrdude's definitions\n";
  auto named = plain;
  named.insert(named.begin(), {"-C", path_text(folder / "avrdude.conf")});
  EXPECT_EQ(received("COM3", "C:/fw/a.hex"), named);
  EXPECT_NE(named[1].find("Zo\u00eb \u4e2d"), std::string::npos);
}

}  // namespace
}  // namespace qfu
