// The command line's side files when they are no small regular file (a FIFO, an endless device, a
// huge or over-long file, a folder): `catalogue` without --server says the network profile is
// broken and `ports` lists the system's ports alone, each in bounded time and memory; a file of
// exactly the limit is read.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "serial/port_lister.h"
#include "support/pty_pair.h"
#include "support/side_file_cases.h"
#include "support/test_helpers.h"
#include "support/tool_process.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Ended {
  std::optional<int> status;  // nothing: it did not end in time or grew too large, and was killed
  std::string out;
};

// Runs the program with `args` and its standard error into `err`; a run that lasts more than 20 s
// or grows beyond 256 MiB is ended.
Ended run_bounded(const std::vector<std::string>& args, const fs::path& err) {
  ToolProcess run(args, err.string());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::optional<int> status;
  while (!(status = run.wait_for(10ms))) {
    std::size_t pages = 0, resident = 0;
    std::ifstream("/proc/" + std::to_string(run.pid()) + "/statm") >> pages >> resident;
    const bool too_large = resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) > 256u * 1024 * 1024;
    if (too_large || std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << (too_large ? "the program grew beyond 256 MiB" : "the program did not end");
      ::kill(run.pid(), SIGKILL);
      run.wait_for(10s);
      return {};
    }
  }
  Ended ended{status, {}};
  while (auto line = run.line_starting("", 1s)) ended.out += *line + "\n";
  return ended;
}

class CliSideFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = scratch_folder("qfu-cli-side-");
    fs::create_directories(root / "program");
    fs::copy_file(kProgram, program());
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path program() const { return root / "program" / "quorlen-upgrador"; }
  // The side file `name` of the program folder made anew for the case.
  fs::path fresh(const std::string& name) const {
    fs::remove_all(root / "program" / name);
    return root / "program" / name;
  }

  fs::path root;
};

TEST_F(CliSideFile, CatalogueWithANetConfThatIsNoSmallRegularFileSaysTheProfileIsBroken) {
  for (const auto& c : side_file_cases(R"({"news": null})")) {
    SCOPED_TRACE(c.name);
    c.make(fresh("net.conf"));
    const Ended run = run_bounded({program().string(), "catalogue"}, root / "err.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.good ? "\u2718 Subthread error! Details: no configuration file\n"
                              : "\u2718 Network manager setup failed! Details: broken network profile\n");
  }
}

TEST_F(CliSideFile, PortsWithAnExtraPortsConfThatIsNoSmallRegularFileListsTheSystemsPorts) {
  std::string system;
  for (const auto& name : make_system_port_lister()->list_ports()) system += name + "\n";
  PtyPair line;
  for (const auto& c : side_file_cases(line.path() + "\n")) {
    SCOPED_TRACE(c.name);
    c.make(fresh("extra-ports.conf"));
    const Ended run = run_bounded({program().string(), "ports"}, root / "err.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.good ? system + line.path() + "\n" : system);
  }
}

}  // namespace
}  // namespace qfu::test
