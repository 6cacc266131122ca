// The boot loader's first C, heard while the boot-mode keys are typed, starts the transfer: the
// flow against machine-sim sending a single C, and against a scripted boot loader on a
// pseudo-terminal that prints text around its keys.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "machine_sim.h"
#include "protocol/ymodem.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;

const std::string typical_profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
const std::string upgraded = "Mainboard upgraded successfully!\n";

// A machine whose boot loader says C once, as it comes up, and not again within the test: the
// sender must take that C, which arrives while the keys' listener drains the port.
TEST(BootRequest, TheSingleCOfMachineSimStartsTheTransfer) {
  sim::MachineSimOptions sim_options;
  sim_options.c_interval = std::chrono::hours(1);
  sim::MachineSim machine(sim_options);
  machine.start();
  TempFolder folder;
  const Bytes image = random_image(3000);
  RecordingPanel panel;
  UpdatorOptions options;
  options.reply_tick = 50ms;  // a sender that waits for a second C gives up at once
  FirmwareUpdator updator(panel, options);
  updator.update_firmware(folder.file("default.conf", typical_profile), machine.port_path(),
                          folder.file("Model_M_V2.bin", image));
  EXPECT_EQ(panel.last_message(), upgraded);
  ASSERT_EQ(machine.mainboard_transfers(), 1);
  Bytes sent = image;
  sent.resize(3072, 0x1A);
  EXPECT_EQ(machine.mainboard_image(), sent);
}

struct LoaderCase {
  const char* what;
  std::string after_c;    // what the board prints when the key "c" arrives
  std::string after_one;  // what it prints when the key "1" arrives
  bool request;           // whether that counts as the boot loader's request
};

// What the scripted boot loader saw: block 0 before it asked with a C of its own, and the data
// blocks taken.
struct LoaderSaw {
  bool block0_unasked = false;
  int blocks = 0;
};

// Reads the keys, prints the case's texts, then waits for block 0: a request is answered with
// block 0 without another C; otherwise block 0 must not come until the loader asks. Then it takes
// the blocks and the EOT.
LoaderSaw play_loader(const PtyPair& pty, const LoaderCase& c) {
  auto expect = [&](std::size_t n, std::chrono::milliseconds within) {
    auto got = pty.read(n, within);
    if (got.size() != n) throw std::runtime_error("the tool stopped sending");
    return got;
  };
  for (std::uint8_t key = 0; key != 'c';) key = expect(1, 10s)[0];
  if (!c.after_c.empty()) pty.write(c.after_c);
  for (std::uint8_t key = 0; key != '1';) key = expect(1, 10s)[0];
  if (!c.after_one.empty()) pty.write(c.after_one);
  LoaderSaw saw;
  // Taken, block 0 follows once the keys' tail ends; not taken, it never comes unasked.
  auto first = pty.read(1, c.request ? 10s : 500ms);
  if (first.empty()) {
    pty.write(Bytes{YModem::CRC});
    first = expect(1, 10s);
  } else {
    saw.block0_unasked = true;
  }
  if (first[0] != YModem::SOH) throw std::runtime_error("block 0 expected");
  expect(132, 10s);
  pty.write(Bytes{YModem::ACK, YModem::CRC});
  for (;;) {
    const auto start = expect(1, 10s)[0];
    if (start == YModem::EOT) break;
    expect(1028, 10s);
    ++saw.blocks;
    pty.write(Bytes{YModem::ACK});
  }
  pty.write(Bytes{YModem::ACK});
  return saw;
}

TEST(BootRequest, OnlyAFinalCAfterTheLastKeyIsTakenForTheRequest) {
  const LoaderCase cases[] = {
      {"the boot loader's C", "", "C", true},
      {"the key echoed, a line end, then C", "", "1\r\nC", true},
      {"a menu line that holds a C", "", "Command: send the image\r\n", false},
      {"a C answering the key c, nothing after the key 1", "C", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyPair pty;
    auto loader = std::async(std::launch::async, [&] { return play_loader(pty, c); });
    TempFolder folder;
    RecordingPanel panel;
    UpdatorOptions options;
    options.boot_key_gap = 300ms;  // so that what answers "c" is heard well before "1"
    options.reply_tick = 3s;       // the loader that was not taken asks well within the first C's wait
    FirmwareUpdator updator(panel, options);
    updator.update_firmware(folder.file("default.conf", typical_profile), pty.path(),
                            folder.file("Model_M_V2.bin", random_image(2048)));
    const LoaderSaw saw = loader.get();
    EXPECT_EQ(panel.last_message(), upgraded);
    EXPECT_EQ(saw.block0_unasked, c.request);
    EXPECT_EQ(saw.blocks, 2);
  }
}

}  // namespace
}  // namespace qfu
