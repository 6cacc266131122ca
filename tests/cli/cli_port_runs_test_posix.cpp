// Several ports at once: eight simulated machines flashed by one `flash`, each run on its own,
// each port's lines led by the port, a line per port at the end, and one machine that goes away
// in the middle of its transfer failing alone.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "machine_sim.h"
#include "serial/extra_ports.h"
#include "serial/port_lister.h"
#include "support/offered_machine.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CliPortRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qfu-cli-ports-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    settings = folder / "default.conf";
    std::ofstream(settings) << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
    image = patterned_image<Bytes>(8 * 1024);
    file = folder / "Model_M_V2.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  void TearDown() override { fs::remove_all(folder); }

  std::unique_ptr<sim::MachineSim> machine(sim::Faults faults = {}) {
    sim::MachineSimOptions options;
    options.c_interval = 100ms;
    options.faults = faults;
    auto m = std::make_unique<sim::MachineSim>(options);
    m->start();
    return m;
  }

  fs::path folder, settings, file;
  Bytes image;
};

TEST_F(CliPortRuns, EightPortsAreFlashedAtOnceAndAnUnpluggedOneFailsAlone) {
  constexpr std::size_t kPorts = 8, kUnplugged = 3;
  std::vector<std::unique_ptr<sim::MachineSim>> machines;
  std::vector<std::string> args{"flash", "--settings", settings.string()};
  for (std::size_t i = 0; i < kPorts; ++i) {
    sim::Faults faults;
    if (i == kUnplugged) faults.hangup_after = 3;  // its line is closed for good halfway
    machines.push_back(machine(faults));
    args.insert(args.end(), {"--port", machines.back()->port_path()});
  }
  args.push_back(file.string());
  CliProgram run(args);
  const auto status = run.wait_for(180s);
  ASSERT_TRUE(status) << run.out() << run.err();

  const std::string unplugged = machines[kUnplugged]->port_path();
  std::vector<std::string> summary;
  for (const auto& line : lines_of(run.out())) {
    if (line.rfind("[", 0) == 0) {
      // A port's own line: led by one of the ports.
      const auto port = line.substr(1, line.find("] ") - 1);
      EXPECT_TRUE(std::any_of(machines.begin(), machines.end(), [&](const auto& m) { return m->port_path() == port; }))
          << line;
    } else {
      summary.push_back(line);
    }
  }
  ASSERT_EQ(summary.size(), kPorts) << run.out();
  for (std::size_t i = 0; i < kPorts; ++i) {
    const std::string port = machines[i]->port_path();
    SCOPED_TRACE(port);
    if (i == kUnplugged) {
      // The status is the failed port's, as its summary line says.
      const std::regex failed("\u2718 " + port + " failed \\(exit status ([0-9]+), [a-z_]+\\): .+");
      std::smatch match;
      ASSERT_TRUE(std::regex_match(summary[i], match, failed)) << summary[i];
      EXPECT_EQ(*status, std::stoi(match[1])) << run.out();
      EXPECT_NE(*status, 0);
      EXPECT_EQ(machines[i]->mainboard_transfers(), 0);
      continue;
    }
    EXPECT_EQ(summary[i], "\u2714 " + port + " upgraded");
    EXPECT_NE(run.out().find("[" + port + "] \u2714 Mainboard upgraded successfully!\n"), std::string::npos);
    ASSERT_EQ(machines[i]->mainboard_transfers(), 1);
    const Bytes received = machines[i]->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
  }
  // Each port's progress is its own: a line per tenth, never rewritten in place.
  EXPECT_EQ(run.out().find('\r'), std::string::npos);
  EXPECT_NE(run.out().find("[" + machines[0]->port_path() + "] \u27A2 Upgrading... 100% \n"), std::string::npos);
}

// --all-ports: every listed port but the skipped ones; here the system's own ports are skipped too,
// so that no real serial port hears the boot keys.
TEST_F(CliPortRuns, AllPortsFlashesEveryListedPortButTheSkippedOnes) {
  std::vector<std::unique_ptr<sim::MachineSim>> machines;
  for (int i = 0; i < 3; ++i) machines.push_back(machine());
  std::vector<std::string> args{"flash", "--all-ports", "--settings", settings.string()};
  for (const auto& port : make_system_port_lister()->list_ports()) args.insert(args.end(), {"--skip-port", port});
  args.insert(args.end(), {"--skip-port", machines[1]->port_path(), file.string()});
  const std::string extra = machines[0]->port_path() + ":" + machines[1]->port_path() + ":" + machines[2]->port_path();
  ::setenv(extra_ports_variable, extra.c_str(), 1);
  CliProgram run(args);
  ::unsetenv(extra_ports_variable);
  ASSERT_EQ(run.wait_for(120s), 0) << run.out() << run.err();
  EXPECT_EQ(machines[0]->mainboard_transfers(), 1);
  EXPECT_EQ(machines[1]->mainboard_transfers(), 0);
  EXPECT_EQ(machines[2]->mainboard_transfers(), 1);
  EXPECT_EQ(run.out().find(machines[1]->port_path()), std::string::npos) << run.out();
}

// Ctrl-C stops every port's run, each at its next block, and the program ends with 130.
TEST_F(CliPortRuns, CtrlCStopsEveryPortsRun) {
  const auto big = patterned_image<Bytes>(64 * 1024);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), big.size());
  std::vector<std::unique_ptr<sim::MachineSim>> machines;
  std::vector<std::string> args{"flash", "--settings", settings.string()};
  for (int i = 0; i < 2; ++i) {
    sim::MachineSimOptions options;
    options.c_interval = 100ms;
    options.baud = 115200;  // about 11 KB a second: the transfers still run when the signal comes
    machines.push_back(std::make_unique<sim::MachineSim>(options));
    machines.back()->start();
    args.insert(args.end(), {"--port", machines.back()->port_path()});
  }
  args.push_back(file.string());
  CliProgram run(args);
  for (const auto& m : machines)
    ASSERT_TRUE(run.wait_for_output("[" + m->port_path() + "] \u27A2 Upgrading... ", 30s)) << run.out() << run.err();
  run.signal(SIGINT);
  ASSERT_EQ(run.wait_for(20s), 130) << run.out() << run.err();
  for (const auto& m : machines) {
    EXPECT_NE(run.out().find("[" + m->port_path() + "] \u2718 Upgrading interrupted! Details: stopped by Ctrl-C\n"),
              std::string::npos)
        << run.out();
    EXPECT_EQ(m->mainboard_transfers(), 0);
  }
  EXPECT_EQ(run.out().find("100%"), std::string::npos) << run.out();
}

TEST_F(CliPortRuns, OnePortNamedTwiceIsRefused) {
  auto m = machine();
  CliProgram run({"flash", "--port", m->port_path(), "--port", m->port_path(), file.string()});
  ASSERT_EQ(run.wait_for(20s), 2) << run.out() << run.err();
  EXPECT_EQ(run.err(), "quorlen-upgrador: port " + m->port_path() + " is named twice (see 'quorlen-upgrador --help')\n");
  EXPECT_EQ(m->mainboard_transfers(), 0);
}

}  // namespace
}  // namespace qfu
