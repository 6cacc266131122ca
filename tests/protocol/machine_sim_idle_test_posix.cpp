// The simulated machine back to idle after bytes that are not its protocol: what a wrong port's
// sender leaves behind (avrdude's STK500v2 sign-on, HEX text cut short) is dropped after the
// line's silence, said in one notice, and the next upgrade's keys are answered.

#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "machine_sim.h"
#include "protocol/scripted_channel.h"
#include "protocol/tty_channel.h"
#include "protocol/ymodem.h"
#include "support/firmware_images.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// A machine whose notices are kept for the test.
class NoticedMachine {
 public:
  explicit NoticedMachine(sim::MachineSimOptions options = {}) {
    options.c_interval = 100ms;
    options.notice = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      notices_.push_back(line);
    };
    machine_ = std::make_unique<sim::MachineSim>(options);
    machine_->start();
  }
  sim::MachineSim& operator*() { return *machine_; }
  sim::MachineSim* operator->() { return machine_.get(); }
  std::vector<std::string> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // Waits (bounded) until a notice came and returns the first one, or "" when none came.
  std::string first_notice() const {
    test::eventually([&] { return !notices().empty(); });
    const auto all = notices();
    return all.empty() ? "" : all.front();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> notices_;
  std::unique_ptr<sim::MachineSim> machine_;
};

// The mainboard upgrade's part on the line: the keys "c" and "1", then the image by YModem.
std::string upgrade(const std::string& port, const Bytes& image) {
  test::TtyChannel ch(port, 100ms);
  ch.write(to_bytes("c"));
  ch.write(to_bytes("1"));
  std::istringstream stream(to_string(image));
  try {
    YModem(ch.getc(), ch.putc(), 0x00, 0x1A, 100ms).send(stream, image.size(), [](const std::string&) {});
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// avrdude's STK500v2 sign-on requests as it sends them while no programmer answers: ESC, the
// sequence number, the size 1, TOKEN, CMD_SIGN_ON and the XOR of them all.
std::string sign_on_requests(int count) {
  std::string out;
  for (int seq = 1; seq <= count; ++seq) {
    std::string frame{'\x1b', static_cast<char>(seq), '\x00', '\x01', '\x0e', '\x01'};
    char sum = 0;
    for (char c : frame) sum = static_cast<char>(sum ^ c);
    out += frame + sum;
  }
  return out;
}

std::string dropped_notice(std::size_t count, int ms = 250) {
  return std::to_string(count) + (count == 1 ? " byte that is not a command was" : " bytes that are not a command were") +
         " dropped after " + std::to_string(ms) + " ms of silence; back to idle";
}

struct Junk {
  std::string name;
  std::string bytes;
};

void PrintTo(const Junk& junk, std::ostream* os) { *os << junk.name; }

class MachineSimIdle : public ::testing::TestWithParam<Junk> {};

TEST_P(MachineSimIdle, JunkIsDroppedAfterSilenceAndTheNextUpgradeIsAnswered) {
  NoticedMachine machine;
  {
    test::TtyChannel wrong_sender(machine->port_path());
    wrong_sender.write(to_bytes(GetParam().bytes));
  }
  EXPECT_EQ(machine.first_notice(), dropped_notice(GetParam().bytes.size()));

  const Bytes image = test::test_image(5000);
  EXPECT_EQ(upgrade(machine->port_path(), image), "");
  ASSERT_TRUE(machine->wait_for_mainboard_transfers(1, 10s));
  Bytes padded = image;
  padded.resize(5120, 0x1A);
  EXPECT_EQ(machine->mainboard_image(), padded);
  EXPECT_EQ(machine.notices().size(), 1u) << "the upgrade itself is all protocol";
}

const std::string hex_text = test::intel_hex_text(test::test_image(300), "\r\n");

INSTANTIATE_TEST_SUITE_P(
    Junk, MachineSimIdle,
    ::testing::Values(Junk{"avrdude_sign_on", sign_on_requests(3)},
                      Junk{"avrdude_sign_on_past_a_line_feed", sign_on_requests(11)},  // sequence 10 is '\n'
                      Junk{"hex_text_cut_mid_record", hex_text.substr(0, 100)},
                      Junk{"hex_text_whole", hex_text},
                      Junk{"a_lone_c", "c"}),
    [](const auto& info) { return info.param.name; });

// The tool's keys, 0.1 s apart, are a command and not junk that falls silent.
TEST(MachineSimIdleKeys, TheToolsKeysBringUpTheBootLoader) {
  NoticedMachine machine;
  test::TtyChannel ch(machine->port_path(), 5s);
  ch.write(to_bytes("c"));
  std::this_thread::sleep_for(100ms);  // the tool's gap between the keys
  ch.write(to_bytes("1"));
  EXPECT_EQ(ch.read(1), to_bytes("C"));
  EXPECT_TRUE(machine->in_boot_mode());
  EXPECT_EQ(machine.notices(), std::vector<std::string>{});
}

// Until the line has been silent for the idle time the held bytes stay, and keys after them do
// not start a line; the idle time is the option's.
TEST(MachineSimIdleKeys, KeysBehindHeldJunkCountOnlyOnceTheJunkIsDropped) {
  sim::MachineSimOptions options;
  options.idle_after = 3s;
  NoticedMachine machine(options);
  test::TtyChannel ch(machine->port_path(), 500ms);
  const std::string junk = sign_on_requests(2);
  ch.write(to_bytes(junk + "c1"));
  EXPECT_EQ(ch.read(1), Bytes{});
  EXPECT_FALSE(machine->in_boot_mode());
  EXPECT_EQ(machine.first_notice(), dropped_notice(junk.size() + 2, 3000));

  ch.write(to_bytes("c1"));
  EXPECT_EQ(ch.read(1), to_bytes("C"));
  EXPECT_TRUE(machine->in_boot_mode());
}

}  // namespace
}  // namespace qfu
