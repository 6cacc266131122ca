// Both senders against the simulated machine on a pseudo-terminal, with and without faults,
// and the machine's own answers.

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "machine_sim.h"
#include "platform/failure.h"
#include "protocol/gmodem.h"
#include "protocol/scripted_channel.h"
#include "protocol/tty_channel.h"
#include "protocol/ymodem.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using sim::Faults;
using sim::MachineSim;
using sim::MachineSimOptions;
using test::TtyChannel;

// Short reply-timer ticks and read time-outs keep the silent cases quick; a machine that answers
// within a fraction of a millisecond never comes near them.
constexpr auto tick = 100ms;
constexpr auto read_timeout = 100ms;
constexpr std::size_t image_size = 256 * 1024;

enum class Sender { ymodem, gmodem };

struct Outcome {
  std::string error;  // empty: success
  std::vector<std::string> traces;
};

// Runs one sender over a fresh connection to the machine; for YModem the keys "c" and "1" bring
// up its boot loader first, as the mainboard update does.
Outcome transfer(Sender sender, const std::string& port, const Bytes& image) {
  TtyChannel ch(port, read_timeout);
  Outcome out;
  auto trace = [&](const std::string& t) { out.traces.push_back(t); };
  std::istringstream stream(to_string(image));
  try {
    if (sender == Sender::ymodem) {
      ch.write(to_bytes("c"));
      ch.write(to_bytes("1"));
      YModem(ch.getc(), ch.putc(), 0x00, 0x1A, tick).send(stream, image.size(), trace);
    } else {
      GModem(ch.getl(), ch.putc(), tick).send(stream, image.size(), trace);
    }
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

long count_of(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

struct SimCase {
  std::string name;
  Sender sender;
  Faults faults;
  std::string error;
  std::string trace_seen;  // a trace that must appear
  long refusals;           // "<<< NAK" or "<<< fail" traces
};

void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

Faults refuse(std::map<int, int> r, bool first_eot = false) {
  Faults f;
  f.refuse = std::move(r);
  f.refuse_first_eot = first_eot;
  return f;
}
Faults fault(std::optional<int> Faults::*which, int k) {
  Faults f;
  f.*which = k;
  return f;
}

std::vector<SimCase> sim_cases() {
  return {
      {"ymodem clean", Sender::ymodem, Faults{}, "", ">>> Packet 0", 0},
      {"ymodem refusals and a refused EOT", Sender::ymodem, refuse({{3, 2}, {100, 8}}, true), "", ">>> EOT", 10},
      {"ymodem garbage before an answer", Sender::ymodem, fault(&Faults::garbage_at, 4), "",
       "Error, expected ACK\u3001NAK or CAN, but received 3F", 0},
      {"ymodem ninth refusal", Sender::ymodem, refuse({{7, 9}}), "Reached to max tried!", "", 9},
      {"ymodem cancel", Sender::ymodem, fault(&Faults::cancel_at, 5), "Remote end stop the process", "<<< CAN", 0},
      {"ymodem silence", Sender::ymodem, fault(&Faults::silent_after, 2), "Received timeout!", "", 0},
      {"ymodem line closed", Sender::ymodem, fault(&Faults::hangup_after, 3), "serial line closed", "", 0},
      {"gmodem clean", Sender::gmodem, Faults{}, "", ">>> Packet 0", 0},
      {"gmodem refusals", Sender::gmodem, refuse({{3, 2}, {200, 8}}), "", "", 10},
      {"gmodem garbage before an answer", Sender::gmodem, fault(&Faults::garbage_at, 4), "",
       "Error, expected success or fail, but received echo: busy\n", 0},
      {"gmodem ninth refusal", Sender::gmodem, refuse({{2, 9}}), "Reach to max tried!", "", 9},
      {"gmodem silence", Sender::gmodem, fault(&Faults::silent_after, 2), "Received timeout!", "", 0},
      {"gmodem line closed", Sender::gmodem, fault(&Faults::hangup_after, 3), "serial line closed", "", 0},
  };
}

class SendToMachine : public ::testing::TestWithParam<SimCase> {};

TEST_P(SendToMachine, ImageArrivesWholeOrTheFailureIsTheExpectedOne) {
  const SimCase& c = GetParam();
  MachineSimOptions options;
  options.faults = c.faults;
  MachineSim machine(options);
  machine.start();
  const Bytes image = test::test_image(image_size);

  const Outcome out = transfer(c.sender, machine.port_path(), image);
  EXPECT_EQ(out.error, c.error);
  if (!c.trace_seen.empty()) {
    EXPECT_THAT(out.traces, ::testing::Contains(c.trace_seen));
  }
  EXPECT_EQ(count_of(out.traces, c.sender == Sender::ymodem ? "<<< NAK" : "<<< fail"), c.refusals);
  if (!c.error.empty()) return;
  if (c.sender == Sender::ymodem) {
    ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
    EXPECT_TRUE(machine.mainboard_image() == image) << "mainboard image differs";
  } else {
    EXPECT_TRUE(machine.screen_image() == image) << "screen image differs";
    EXPECT_EQ(machine.screen_chunks(), static_cast<int>(image_size / 1024));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, SendToMachine, ::testing::ValuesIn(sim_cases()), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(MachineSim, MainboardThenScreenAcrossAReconnectWritesBothFiles) {
  const auto folder = std::filesystem::temp_directory_path() / ("qfu-sim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  MachineSimOptions options;
  options.mainboard_out = folder / "mainboard.bin";
  options.screen_out = folder / "screen.bin";
  MachineSim machine(options);
  machine.start();
  const Bytes mainboard = test::test_image(5000), screen = test::test_image(3000);

  EXPECT_EQ(transfer(Sender::ymodem, machine.port_path(), mainboard).error, "");  // closes the port
  ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
  EXPECT_FALSE(machine.in_boot_mode()) << "a completed transfer returns to normal mode";
  EXPECT_EQ(transfer(Sender::gmodem, machine.port_path(), screen).error, "");  // the port reopened

  Bytes padded = mainboard;
  padded.resize(5120, 0x1A);  // block 0 named only: every data block is kept whole
  EXPECT_EQ(read_file(options.mainboard_out), padded);
  EXPECT_EQ(read_file(options.screen_out), screen);
  machine.stop();
  std::filesystem::remove_all(folder);
}

TEST(MachineSim, BootLoaderKeepsAskingWithC) {
  MachineSimOptions options;
  options.start_in_boot_mode = true;
  options.c_interval = 10ms;
  MachineSim machine(options);
  machine.start();
  TtyChannel ch(machine.port_path(), 5s);
  EXPECT_EQ(ch.read(3), to_bytes("CCC"));
  EXPECT_TRUE(machine.in_boot_mode());
}

TEST(MachineSim, NormalModeAnswersCommandLinesOnly) {
  MachineSim machine;
  machine.start();
  TtyChannel ch(machine.port_path(), 10s);  // longer than the machine's own 2 s byte time-out
  ch.write(to_bytes("hello\nc2\n"));  // not a command, and not the boot keys
  ch.write(to_bytes("M2100\n"));
  EXPECT_THAT(to_string(ch.read_line()), ::testing::HasSubstr("fail"));

  Bytes broken = GModem::make_frame(0, to_bytes("abc"));
  broken[24] ^= 0x01;  // one data bit flipped
  ch.write(broken);
  EXPECT_EQ(to_string(ch.read_line()), "fail\n");
  Bytes cut = GModem::make_send_header(0, 5);  // claims more data than follows before the next frame
  ch.write(cut);
  ch.write(to_bytes("ab"));
  EXPECT_EQ(to_string(ch.read_line()), "fail\n");  // after the machine's own byte time-out
  ch.write(GModem::make_frame(0, to_bytes("abc")));
  EXPECT_EQ(to_string(ch.read_line()), "success\n");
  EXPECT_EQ(machine.screen_image(), to_bytes("abc"));
  EXPECT_FALSE(machine.in_boot_mode());
}

TEST(MachineSim, PacedLineCarriesBothTransfersWhole) {
  MachineSimOptions options;
  options.baud = 460800;
  MachineSim machine(options);
  machine.start();
  const Bytes image = test::test_image(6000);
  EXPECT_EQ(transfer(Sender::ymodem, machine.port_path(), image).error, "");
  ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
  Bytes padded = image;
  padded.resize(6144, 0x1A);
  EXPECT_EQ(machine.mainboard_image(), padded);
  EXPECT_EQ(transfer(Sender::gmodem, machine.port_path(), image).error, "");
  EXPECT_EQ(machine.screen_image(), image);
}

TEST(MachineSim, StopEndsAPacedTransferPromptly) {
  MachineSimOptions options;
  options.baud = 300;  // a 1029-byte block would take over half a minute
  MachineSim machine(options);
  machine.start();
  TtyChannel ch(machine.port_path(), 2s);
  ch.write(GModem::make_frame(0, Bytes(1024, 0x55)));
  machine.stop();  // bounded by the test's own time limit
  EXPECT_EQ(machine.screen_chunks(), 0);
}

}  // namespace
}  // namespace qfu
