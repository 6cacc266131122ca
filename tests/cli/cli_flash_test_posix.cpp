// `flash` on the command line against the simulated machine: the window's lines and outcome,
// the image byte-exact at the machine, the exit status, the progress line on a terminal and off
// it, and Ctrl-C or SIGTERM in the middle of a transfer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "support/offered_machine.h"
#include "machine_sim.h"
#include "serial/extra_ports.h"
#include "serial/port_lister.h"
#include "serial/preferred_port.h"
#include "support/pty_pair.h"
#include "support/firmware_images.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::string> kMainboardLines{
    "\u2714 Detected mainboard bin file!",     "\u263C Initializing Global Configuration...",
    "\u263C Entering Boot Mode...",            "\u263C Start to Upgrade Mainboard...",
    "\u27A2 Upgrading... 100% ",               "\u263C Restart System...",
    "\u2714 Mainboard upgraded successfully!",
};

// What keeps the port from being taken as the tool takes it (the exclusive flag left on the
// device, a lock on it), or "" when it is free. Root passes the flag when it opens the device,
// so the flag itself is asked for.
std::string port_taken(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("it cannot be opened: ") + std::strerror(errno);
  std::string why;
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) != 0)
    why = std::string("its exclusive flag cannot be read: ") + std::strerror(errno);
  else if (exclusive)
    why = "its exclusive flag is still set";
  else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    why = std::string("it is locked: ") + std::strerror(errno);
  ::close(fd);
  return why;
}

class CliFlash : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qfu-cli-flash-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    settings = folder / "default.conf";
    std::ofstream(settings) << "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
  }
  void TearDown() override { fs::remove_all(folder); }

  void start_machine(sim::MachineSimOptions options = {}) {
    options.c_interval = 100ms;  // the boot loader asks for block 0 at once, not after a second
    machine = std::make_unique<sim::MachineSim>(options);
    machine->start();
  }

  fs::path write_image(const std::string& name, std::size_t size) {
    image = patterned_image<Bytes>(size);
    auto file = folder / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return file;
  }

  std::vector<std::string> flash_args(const fs::path& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"flash", "--port", machine->port_path(), "--settings", settings.string()};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(file.string());
    return args;
  }

  // The received mainboard image is the sent one, filled up to whole blocks.
  void expect_mainboard_image() {
    Bytes received = machine->mainboard_image();
    ASSERT_GE(received.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
  }

  // Interrupts a mainboard transfer with `signal_number` a few times in a row. Each time the
  // process ends with `status` and its last line, and at that moment the port is already free: the
  // process released it before it ended, not the system after. The transfer was cancelled, not
  // left hanging: the machine is back in its running firmware.
  void interrupt_transfers(int signal_number, int status, const std::string& last_line) {
    sim::MachineSimOptions options;
    options.baud = 115200;  // about 11 KB a second: the transfer is still running when the signal comes
    start_machine(options);
    auto big = write_image("Model_M_V2.bin", 64 * 1024);
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      CliProgram run(flash_args(big), Stdout::pipe);
      ASSERT_TRUE(run.wait_for_output("\u27A2 Upgrading... ", 30s)) << run.out() << run.err();
      run.signal(signal_number);
      ASSERT_EQ(run.wait_for(20s), status) << run.out() << run.err();
      ASSERT_EQ(port_taken(machine->port_path()), "");
      auto lines = lines_of(run.out());
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), last_line) << run.out();
      EXPECT_EQ(run.out().find("100%"), std::string::npos);
      ASSERT_TRUE(eventually([&] { return !machine->in_boot_mode(); }, 5s));
    }
    EXPECT_EQ(machine->mainboard_transfers(), 0);

    auto small = write_image("Model_M_V3.bin", 3000);
    CliProgram again(flash_args(small), Stdout::pipe);
    ASSERT_EQ(again.wait_for(30s), 0) << again.out() << again.err();
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(1, 10s));
    expect_mainboard_image();
  }

  fs::path folder, settings;
  Bytes image;
  std::unique_ptr<sim::MachineSim> machine;
};

TEST_F(CliFlash, MainboardOnATerminalShowsTheWindowsLinesWithTheProgressRewrittenInPlace) {
  start_machine();
  auto file = write_image("Model_M_V2.bin", 5000);

  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "--plain" : "coloured");
    CliProgram run(flash_args(file, plain ? std::vector<std::string>{"--plain"} : std::vector<std::string>{}),
                   Stdout::terminal);
    ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
    EXPECT_EQ(terminal_lines(run.out()), kMainboardLines) << run.out();
    // Five blocks: one progress line, rewritten four times in place.
    EXPECT_EQ(lines_of(run.out()).size(), kMainboardLines.size()) << run.out();
    EXPECT_NE(run.out().find("20% \r\033[K"), std::string::npos) << run.out();
    const bool coloured = run.out().find("\033[32m\u2714\033[0m Mainboard upgraded successfully!") != std::string::npos;
    EXPECT_EQ(coloured, !plain) << run.out();
    if (plain) {
      EXPECT_EQ(run.out().find("\033[3"), std::string::npos) << run.out();
    }
    EXPECT_EQ(run.err(), "");  // warnings and up only, and there are none
    ASSERT_TRUE(machine->wait_for_mainboard_transfers(plain ? 2 : 1, 10s));
    expect_mainboard_image();
  }
}

TEST_F(CliFlash, OffATerminalTheProgressTakesAtMostOneLinePerTenthAndNoControlCode) {
  start_machine();
  auto file = write_image("Model_M_V2.bin", 40 * 1024);  // 40 blocks, 2.5% each

  CliProgram run(flash_args(file), Stdout::pipe);
  ASSERT_EQ(run.wait_for(60s), 0) << run.out() << run.err();
  EXPECT_EQ(run.out().find('\033'), std::string::npos);
  EXPECT_EQ(run.out().find('\r'), std::string::npos);

  std::vector<int> percents;
  std::vector<std::string> others;
  for (const auto& line : lines_of(run.out())) {
    if (line.rfind("\u27A2 Upgrading... ", 0) == 0)
      percents.push_back(std::stoi(line.substr(std::string("\u27A2 Upgrading... ").size())));
    else
      others.push_back(line);
  }
  EXPECT_EQ(percents, (std::vector<int>{2, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100})) << run.out();
  std::vector<std::string> expected_others = kMainboardLines;
  expected_others.erase(expected_others.begin() + 4);
  EXPECT_EQ(others, expected_others);
  ASSERT_TRUE(machine->wait_for_mainboard_transfers(1, 10s));
  expect_mainboard_image();
}

TEST_F(CliFlash, ScreenImageArrivesWholeAfterTheNormalModeWait) {
  start_machine();
  auto file = write_image("Model_S.bin", 2500);  // three chunks, the last one short

  CliProgram run(flash_args(file), Stdout::pipe);
  ASSERT_EQ(run.wait_for(90s), 0) << run.out() << run.err();
  EXPECT_EQ(lines_of(run.out()), (std::vector<std::string>{
                                     "\u2714 Detected LCD bin file!",
                                     "\u263C Initializing Global Configuration...",
                                     "\u263C Entering Normal Mode...",
                                     "\u263C Start to Upgrade LCD...",
                                     "\u27A2 Upgrading... 33% ",
                                     "\u27A2 Upgrading... 66% ",
                                     "\u27A2 Upgrading... 100% ",
                                     "\u2714 LCD upgraded successfully! You may restart your machine manually.",
                                 }));
  EXPECT_EQ(machine->screen_image(), image);
}

TEST_F(CliFlash, ARefusalStormFailsWithTheWindowsErrorText) {
  sim::MachineSimOptions options;
  options.faults.refuse = {{3, 100}};  // block 3 is refused more often than the sender retries
  start_machine(options);
  auto file = write_image("Model_M_V2.bin", 5000);

  CliProgram run(flash_args(file), Stdout::pipe);
  ASSERT_EQ(run.wait_for(60s), 1) << run.out() << run.err();
  auto lines = lines_of(run.out());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "\u2718 Upgrading failed! Detail: Reached to max tried!") << run.out();
  EXPECT_EQ(run.out().find("successfully"), std::string::npos);
  // The flow's trace is on standard error, at the error level.
  EXPECT_NE(run.err().find(" error Upgrading failed"), std::string::npos) << run.err();
}

TEST_F(CliFlash, UnrecognisedFileAndMissingOrBusyPortFailWithTheirStatus) {
  start_machine();
  // Another program holds this one, as the tool holds a port it opens.
  PtyPair held;
  const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  struct Case {
    std::string name, port, failure_line;
    int status;
  } cases[] = {
      {"firmware.Hex", machine->port_path(), "\u2718 Unrecognized file!", 5},
      {"Model_M_V2.bin", (folder / "no-such-port").string(),
       "\u2718 Upgrading failed! Detail: cannot open serial port", 3},
      {"Model_M_V2.bin", held.path(), "\u2718 Upgrading failed! Detail: cannot open serial port", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " on " + c.port);
    auto file = write_image(c.name, 100);
    CliProgram run({"flash", "--port", c.port, "--settings", settings.string(), file.string()});
    ASSERT_EQ(run.wait_for(30s), c.status) << run.out() << run.err();
    auto lines = lines_of(run.out());
    // The failure line ends the run; only an "info" line with the system's reason may follow it.
    auto failure = std::find(lines.begin(), lines.end(), c.failure_line);
    ASSERT_NE(failure, lines.end()) << run.out();
    for (auto after = failure + 1; after != lines.end(); ++after) EXPECT_EQ(after->rfind("\u263C ", 0), 0u) << *after;
  }
  ::close(holder);
  EXPECT_EQ(machine->mainboard_transfers(), 0);
}

// Without --port the port is the one QFU_PORT names when `ports` lists it, here a link to the
// machine listed after another extra port; else the one listed, and several are refused with
// their names. The file is no firmware, so that no run opens a port: a wrong choice must not send
// the boot keys to a real serial port.
TEST_F(CliFlash, WithoutPortThePreferredPortOrTheOnlyOneIsTakenAndSeveralAreRefused) {
  start_machine();
  const fs::path link = folder / "machine-sim";
  fs::create_symlink(machine->port_path(), link);
  PtyPair decoy;
  const auto system = make_system_port_lister()->list_ports();
  auto notes = write_image("notes.txt", 10);
  // The port the run chose, as its diagnostic log says, or its refusal's line.
  auto chosen_with = [&](const std::string& preferred, const std::string& extra) {
    ::setenv(extra_ports_variable, extra.c_str(), 1);
    ::setenv(preferred_port_variable, preferred.c_str(), 1);
    CliProgram run({"--verbose", "flash", "--settings", settings.string(), notes.string()});
    ::unsetenv(preferred_port_variable);
    ::unsetenv(extra_ports_variable);
    const auto status = run.wait_for(30s);
    if (status == 3) return lines_of(run.out()).back();
    EXPECT_EQ(status, 5) << run.out() << run.err();
    EXPECT_NE(run.out().find("\u2718 Unrecognized file!"), std::string::npos) << run.out();
    const std::string said = " flash " + notes.string() + " on ";
    const auto on = run.err().find(said);
    if (on == std::string::npos) return run.err();
    const auto port = on + said.size();
    return run.err().substr(port, run.err().find(" with ", port) - port);
  };
  const std::string both = decoy.path() + ":" + link.string();
  EXPECT_EQ(chosen_with(link.string(), both), link.string());
  EXPECT_EQ(chosen_with(machine->port_path(), both), link.string());  // the device it leads to
  std::string listed;
  for (const auto& name : system) listed += name + ", ";
  listed += decoy.path() + ", " + link.string();
  const std::string refused =
      "\u2718 " + std::to_string(system.size() + 2) + " ports are listed: " + listed + "; choose one with --port";
  EXPECT_EQ(chosen_with("/dev/qfu-no-such-port", both), refused);
  EXPECT_EQ(chosen_with("", both), refused);
  if (system.empty()) {
    EXPECT_EQ(chosen_with("", link.string()), link.string());  // the one listed
  }
  EXPECT_EQ(machine->mainboard_transfers(), 0);
}

TEST_F(CliFlash, CtrlCMidTransferExitsWith130AndTheNextFlashSucceedsAtOnce) {
  interrupt_transfers(SIGINT, 130, "\u2718 Upgrading interrupted! Details: stopped by Ctrl-C");
}

TEST_F(CliFlash, SigtermMidTransferExitsWith143AndLeavesThePortFree) {
  interrupt_transfers(SIGTERM, 143, "\u2718 Upgrading interrupted! Details: stopped by a termination request");
}

// Whether the process is gone or has ended (a zombie waiting for its new parent to reap it).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A program folder of its own, whose avrdude is a shell script that stands in for the real one.
fs::path program_with_avrdude(const fs::path& folder, const std::string& script) {
  const fs::path program_folder = folder / "program";
  fs::create_directories(program_folder);
  fs::copy_file(kProgram, program_folder / "quorlen-upgrador", fs::copy_options::overwrite_existing);
  std::ofstream(program_folder / "avrdude") << "#!/bin/sh\n" << script;
  fs::permissions(program_folder / "avrdude", fs::perms::owner_all);
  return program_folder / "quorlen-upgrador";
}

TEST_F(CliFlash, AHexRunWaitsForAvrdudesEndAndFailsWhenItFails) {
  auto program = program_with_avrdude(folder, "echo 'avrdude: cannot open port' >&2\nsleep 0.3\nexit 1\n");
  const fs::path file = folder / "Model_G_V2.hex";
  std::ofstream(file) << intel_hex_text(avr_image(64));

  CliProgram run({"flash", "--port", "/dev/null", file.string()}, Stdout::pipe, program);
  ASSERT_EQ(run.wait_for(30s), 1) << run.out() << run.err();
  const std::string out = run.out();
  auto relayed = out.find("\u27A2 avrdude: cannot open port\n");
  auto end = out.find("\u263C ----------AVRDUDE PROCESSING END----------\n");
  ASSERT_NE(relayed, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LT(relayed, end);
  EXPECT_EQ(out.find("successfully"), std::string::npos) << out;
}

TEST_F(CliFlash, CtrlCDuringAHexRunEndsAvrdude) {
  // It tells its process id and then waits for ever, as avrdude does on a port without a boot
  // loader.
  const fs::path pid_file = folder / "avrdude.pid";
  auto program = program_with_avrdude(
      folder, "echo $$ > '" + pid_file.string() + "'\necho 'avrdude: waiting' >&2\nexec sleep 300\n");
  const fs::path file = folder / "Model_G_V2.hex";
  std::ofstream(file) << intel_hex_text(avr_image(64));

  CliProgram run({"flash", "--port", "/dev/null", file.string()}, Stdout::pipe, program);
  ASSERT_TRUE(run.wait_for_output("avrdude: waiting", 30s)) << run.out() << run.err();
  pid_t avrdude = 0;
  ASSERT_TRUE(eventually([&] { return bool(std::ifstream(pid_file) >> avrdude); }));
  run.signal(SIGINT);
  ASSERT_EQ(run.wait_for(10s), 130) << run.out() << run.err();
  // Ended before the program itself, so that it holds the port no more.
  EXPECT_TRUE(process_ended(avrdude));
}

}  // namespace
}  // namespace qfu::test
