// The binary flows end to end over a pseudo-terminal whose machine misbehaves on the line: it
// answers every frame twice (the second answer already waits when the tool reads the first) and
// refuses one block or chunk once, or it stops taking what the tool writes. The tool writes the
// refused one again and the machine ends up holding every byte, or the run fails; a line that
// takes nothing more fails the run after the write deadline, and the next run gets the port.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>

#include "engine/firmware_updator.h"
#include "engine_test_support.h"
#include "protocol/crc16.h"
#include "protocol/ymodem.h"
#include "support/pty_pair.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using namespace test;
using Clock = std::chrono::steady_clock;

const std::string typical_profile = "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n";
const std::string mainboard_upgraded = "Mainboard upgraded successfully!\n";
const std::string screen_upgraded = "LCD upgraded successfully! You may restart your machine manually.\n";
constexpr int blocks = 24;

struct Behaviour {
  bool twice = false;   // every frame answered a second time, in the same write
  int refused = 0;      // the block or chunk (from 1) whose first copy is refused
  int stop_after = 0;   // the line stops taking output once this many blocks were acknowledged
};

// What the machine received, and when its line stopped taking output.
struct Received {
  std::map<std::size_t, Bytes> kept;  // by block number or chunk offset
  bool ended = false;                 // the EOT, or the last chunk, was taken
  Clock::time_point stopped{};
  std::string problem;
};

// The boot loader: waits for the keys "c" and "1", asks with C (again and again until the tool
// writes, as the listener of the boot keys may read the first), answers block 0 with ACK C,
// refuses the first EOT as standard receivers do. `line` is a descriptor of the tool's end of the
// line, for stopping its output.
Received play_boot_loader(const PtyPair& pty, int line, Behaviour b) {
  Received r;
  auto give_up = [&](const std::string& why) {
    r.problem = why;
    return r;
  };
  if (pty.read(2, 10s) != to_bytes("c1")) return give_up("no boot keys");
  Bytes head;
  for (int asked = 0; head.empty() && asked < 50; ++asked) {  // C until the first frame comes
    pty.write("C");
    head = pty.read(1, 200ms);
  }
  int refusals = 0, eots = 0, acknowledged = 0;
  for (bool first = true;; first = false) {
    if (!first) head = pty.read(1, 10s);
    if (head.empty()) return give_up("the tool fell silent");
    Bytes reply;
    if (head[0] == YModem::EOT) {
      r.ended = eots++ > 0;
      reply = {r.ended ? YModem::ACK : YModem::NAK};
    } else if (head[0] == YModem::SOH || head[0] == YModem::STX) {
      const std::size_t rest = head[0] == YModem::SOH ? 132 : 1028;
      const Bytes body = pty.read(rest, 10s);
      if (body.size() != rest || crc16_xmodem(Bytes(body.begin() + 2, body.end())) != 0)
        return give_up("a broken frame");
      if (head[0] == YModem::SOH) {
        reply = {YModem::ACK, YModem::CRC};
      } else if (body[0] == b.refused && refusals++ == 0) {
        reply = {YModem::NAK};
      } else {
        r.kept[body[0]] = Bytes(body.begin() + 2, body.end() - 2);
        reply = {YModem::ACK};
        if (++acknowledged == b.stop_after) {
          ::tcflow(line, TCOOFF);
          r.stopped = Clock::now();
        }
      }
    } else {
      return give_up("a stray byte " + std::to_string(head[0]));
    }
    if (b.twice) reply.push_back(YModem::ACK);
    pty.write(reply);
    if (r.ended || r.stopped != Clock::time_point{}) return r;
  }
}

// The running firmware: answers the opening line with "fail", each chunk with "success" (the
// refused one with "fail" first), and is done with the chunk that reaches `size`.
Received play_firmware(const PtyPair& pty, std::size_t size, Behaviour b) {
  Received r;
  auto give_up = [&](const std::string& why) {
    r.problem = why;
    return r;
  };
  int refusals = 0;
  for (;;) {
    std::string line;
    for (Bytes c; line.empty() || line.back() != '\n'; line += to_string(c))
      if ((c = pty.read(1, 10s)).empty()) return give_up("the tool fell silent");
    std::string reply;
    std::size_t offset = 0, length = 0;
    if (line == "M2100\n") {
      reply = "fail\n";
    } else if (std::sscanf(line.c_str(), "M2100 SD1 LCD.bin;%zu;%zu;", &offset, &length) == 2) {
      const Bytes rest = pty.read(length + 3, 10s);
      if (rest.size() != length + 3) return give_up("a short chunk");
      Bytes covered = to_bytes(line);
      covered.insert(covered.end(), rest.begin(), rest.end() - 3);
      if (crc16_genibus(covered) != (rest[length] << 8 | rest[length + 1]) || rest.back() != '\n')
        return give_up("a broken chunk");
      if (static_cast<int>(offset / 1024) + 1 == b.refused && refusals++ == 0) {
        reply = "fail\n";
      } else {
        r.kept[offset] = Bytes(rest.begin(), rest.end() - 3);
        r.ended = offset + length == size;
        reply = "success\n";
      }
    } else {
      return give_up("a stray line " + line);
    }
    if (b.twice) reply += "success\n";
    pty.write(reply);
    if (r.ended) return r;
  }
}

Bytes joined(const std::map<std::size_t, Bytes>& kept) {
  Bytes out;
  for (const auto& [key, data] : kept) out.insert(out.end(), data.begin(), data.end());
  return out;
}

UpdatorOptions short_waits() {
  UpdatorOptions o;
  o.boot_key_lead = o.boot_key_gap = o.boot_key_tail = 20ms;
  o.normal_drain = 100ms;
  o.normal_quiet = 300ms;
  return o;
}

class LineFaults : public ::testing::Test {
 protected:
  TempFolder folder_;
  std::string profile_ = folder_.file("default.conf", typical_profile);
  PtyPair pty_;
  RecordingPanel panel_;
};

TEST_F(LineFaults, EveryBlockAnsweredTwiceAndOneRefusedStillArrivesWhole) {
  const Bytes image = random_image(blocks * 1024 - 300);
  const std::string path = folder_.file("Model_M_V2.bin", image);
  auto machine = std::async(std::launch::async, [&] { return play_boot_loader(pty_, -1, {true, 7, 0}); });
  FirmwareUpdator updator(panel_, short_waits());
  updator.update_firmware(profile_, pty_.path(), path);
  const Received r = machine.get();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(panel_.last_message(), mainboard_upgraded);
  EXPECT_EQ(verdict_cause(panel_), std::nullopt);
  EXPECT_TRUE(r.ended);
  Bytes expected = image;
  expected.resize(blocks * 1024, 0x1A);
  EXPECT_EQ(r.kept.size(), static_cast<std::size_t>(blocks));
  EXPECT_TRUE(joined(r.kept) == expected) << "the machine holds other bytes";
}

TEST_F(LineFaults, EveryChunkAnsweredTwiceAndOneRefusedStillArrivesWhole) {
  const Bytes image = random_image(blocks * 1024 - 300);
  const std::string path = folder_.file("Model_SD1.bin", image);
  auto machine = std::async(std::launch::async, [&] { return play_firmware(pty_, image.size(), {true, 7, 0}); });
  FirmwareUpdator updator(panel_, short_waits());
  updator.update_firmware(profile_, pty_.path(), path);
  const Received r = machine.get();
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(panel_.last_message(), screen_upgraded);
  EXPECT_EQ(verdict_cause(panel_), std::nullopt);
  EXPECT_EQ(r.kept.size(), static_cast<std::size_t>(blocks));
  EXPECT_TRUE(joined(r.kept) == image) << "the firmware holds other bytes";
}

TEST_F(LineFaults, ALineThatStopsTakingOutputFailsTheRunAfterTheWriteDeadlineAndTheNextRunGetsThePort) {
  const Bytes image = random_image(blocks * 1024);
  const std::string path = folder_.file("Model_M_V2.bin", image);
  int line = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(line, 0);
  FirmwareUpdator updator(panel_, short_waits());

  auto machine = std::async(std::launch::async, [&] { return play_boot_loader(pty_, line, {false, 0, 5}); });
  auto run = std::async(std::launch::async, [&] {
    updator.update_firmware(profile_, pty_.path(), path);
    return Clock::now();
  });
  if (run.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the write waits for ever";
    updator.serial_client()->disconnect();  // ends it, so that the test fails rather than hangs
  }
  const auto failed_at = run.get();
  const Received stopped = machine.get();
  ASSERT_EQ(stopped.problem, "");
  ASSERT_NE(stopped.stopped, Clock::time_point{});
  EXPECT_EQ(panel_.last_message(), "Upgrading failed! Detail: serial port stopped accepting data\n");
  EXPECT_EQ(verdict_cause(panel_), FailureCause::port);
  const double waited = std::chrono::duration<double>(failed_at - stopped.stopped).count();
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 15.0);

  // The machine takes output again; what reached it of the stalled block is dropped.
  ::tcflow(line, TCOON);
  while (!pty_.read(64 * 1024, 100ms).empty()) {
  }
  machine = std::async(std::launch::async, [&] { return play_boot_loader(pty_, line, {}); });
  updator.update_firmware(profile_, pty_.path(), path);
  const Received next = machine.get();
  EXPECT_EQ(next.problem, "");
  EXPECT_EQ(panel_.last_message(), mainboard_upgraded);
  ASSERT_EQ(panel_.verdicts().size(), 2u);
  EXPECT_TRUE(panel_.verdicts().back().succeeded());
  EXPECT_TRUE(joined(next.kept) == image);
  ::close(line);
}

}  // namespace
}  // namespace qfu
