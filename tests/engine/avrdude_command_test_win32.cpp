// avrdude's command line as a real Windows program receives it: a stand-in "avrdude.exe" in a
// folder with blanks (tests/platform/echo_arguments_win32.cpp) writes back each argument that
// Windows' own parser finds, so every port name and firmware path must arrive as one argument.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/avrdude_runner.h"
#include "platform/program_folder.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

TEST(AvrdudeCommandOnWindows, PortAndPathArriveWholeWhateverTheyHold) {
  const fs::path folder = test::scratch_folder("qfu avrdude ");
  fs::copy_file(program_folder() / ".." / "platform" / "qfu_echo_arguments.exe", folder / "avrdude.exe");
  struct Case {
    std::string com, firmware;
  };
  const Case cases[] = {
      {"COM3", "C:/fw/Model_G_V2.bin"},
      {"Empty", "C:/my firmware/Model V2.hex"},
      {"CO M3", "C:/fw/say \"hi\".hex"},
      {"COM3\\", "C:\\fw\\dir\\"},
      {"a\"b", "C:/fw/\\\"x\\\\.hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com + " " + c.firmware);
    auto child = start_avrdude(folder / "avrdude.exe", c.com, c.firmware);
    std::vector<std::string> received;
    for (Bytes line = child->read_error_line(); !line.empty(); line = child->read_error_line())
      received.emplace_back(line.begin(), line.end() - 1);
    auto expected = avrdude_arguments(folder / "avrdude.exe", c.com, c.firmware);
    expected.erase(expected.begin());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(child->wait(), static_cast<int>(expected.size()));
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qfu
