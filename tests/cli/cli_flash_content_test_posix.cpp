// `flash` on the command line with a file that is not the image its name says: the downloaded
// archive itself (its name has the type letter M) ends the run with exit status 1 and the Detail
// line, and not one byte reaches the port.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CliFlashContent, TheDownloadedArchiveIsRefusedBeforeTheMachineHearsAByte) {
  const fs::path folder = scratch_folder("qfu-cli-content-");
  const fs::path settings = folder / "default.conf";
  std::ofstream(settings) << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
  // The sample catalogue's archive, as a browser saves it.
  const fs::path archive = folder / "Model_M_V2.1.zip";
  fs::copy_file(fs::path(QFU_APP_DIR) / "Firmware/samples/Model_M_V2.1.zip", archive);
  PtyPair line;

  CliProgram run({"flash", "--port", line.path(), "--settings", settings.string(), archive.string()});
  ASSERT_EQ(run.wait_for(30s), 5) << run.out() << run.err();
  EXPECT_EQ(lines_of(run.out()),
            (std::vector<std::string>{"\u2714 Detected mainboard bin file!", "\u263C Initializing Global Configuration...",
                                      "\u2718 Upgrading failed! Detail: " + archive.string() +
                                          " is a ZIP archive, not a firmware image: unpack it, or use \"Upgrade from "
                                          "remote\""}));
  EXPECT_TRUE(line.read(1, 50ms).empty()) << "a byte reached the port";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qfu::test
