// The command line's diagnostic log on standard error: a failure's trace, which names the
// program's source files, only with --verbose; without it, the failure's text alone.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

TEST(CliDiagnostics, AFailuresTraceReachesTheTerminalOnlyWithVerbose) {
  const fs::path folder = scratch_folder("qfu-cli-diagnostics-");
  const fs::path settings = folder / "default.conf";
  std::ofstream(settings) << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
  const fs::path text = folder / "Model_M_V2.bin";
  std::ofstream(text) << "not a firmware image, only words\n";
  PtyPair line;
  const std::vector<std::string> flash{"flash", "--port", line.path(), "--settings", settings.string(), text.string()};

  CliProgram quiet(flash);
  ASSERT_EQ(quiet.wait_for(30s), 5) << quiet.out() << quiet.err();
  EXPECT_THAT(quiet.err(), HasSubstr(" error Upgrading failed: " + text.string() + " is plain text, not a firmware image\n"));
  EXPECT_THAT(quiet.err(), Not(HasSubstr("Traceback")));
  EXPECT_THAT(quiet.err(), Not(HasSubstr(".cpp")));

  std::vector<std::string> verbose_flash = flash;
  verbose_flash.insert(verbose_flash.begin() + 1, "--verbose");
  CliProgram verbose(verbose_flash);
  ASSERT_EQ(verbose.wait_for(30s), 5) << verbose.out() << verbose.err();
  EXPECT_THAT(verbose.err(), HasSubstr(" debug Upgrading failed\nTraceback:\n  File \""));
  EXPECT_THAT(verbose.err(), ::testing::ContainsRegex("/src/engine/[a-z_]+\\.cpp\", line [0-9]+"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qfu::test
