// Answers left waiting in the input never count for the frame written next. Receivers that
// answer every frame once too often, that asked twice before the first frame, or that answer late,
// each refusing some copies of one block or chunk: the transfer writes the refused one again and
// ends with the receiver holding every block byte-exact (or fails); never a success with one
// missing.
#include <cstdio>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "protocol/crc16.h"
#include "protocol/gmodem.h"
#include "protocol/scripted_channel.h"
#include "protocol/ymodem.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
using Answer = AnsweringChannel::Answer;

struct StaleCase {
  std::string name;
  bool gmodem;
  std::string waiting;  // in the input before the sender begins
  bool twice;           // every frame is answered once more
  int refused;          // the block or chunk (from 1) whose first `copies` copies are refused
  int copies;
  int opening_latency;  // in steps (read time-outs): block 0 and the opening line
  int frame_latency;    // data blocks and chunks (longer on the line)
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

constexpr int blocks = 24;

// The boot loader: asks with C (in `waiting`), answers block 0 with ACK C, refuses the first EOT
// as standard receivers do and keeps every data block that it acknowledged, by number.
class Loader {
 public:
  explicit Loader(const StaleCase& c) : c_(c) {}

  Answer operator()(const Bytes& w) {
    if (w == Bytes{YModem::CAN}) return {};
    if (w == Bytes{YModem::EOT}) {
      const bool refuse = eots_++ == 0;
      if (!refuse) ended = true;
      // At once: the sender reads once for each EOT and then writes the next.
      return answer({refuse ? YModem::NAK : YModem::ACK}, 0);
    }
    if (w.size() == 133 && w[0] == YModem::SOH && w[1] == 0) return answer({YModem::ACK, YModem::CRC}, c_.opening_latency);
    if (w.size() == 1029 && w[0] == YModem::STX && crc16_xmodem(Bytes(w.begin() + 3, w.end())) == 0) {
      const int number = w[1];
      if (number == c_.refused && refusals_ < c_.copies) {
        ++refusals_;
        return answer({YModem::NAK}, c_.frame_latency);
      }
      kept[number] = Bytes(w.begin() + 3, w.end() - 2);
      return answer({YModem::ACK}, c_.frame_latency);
    }
    ADD_FAILURE() << "a frame the loader cannot read, " << w.size() << " bytes";
    return {};
  }

  std::map<int, Bytes> kept;
  bool ended = false;  // the EOT was taken

 private:
  Answer answer(Bytes reply, int latency) const {
    // The second answer repeats the acknowledgement, whatever the first one was.
    if (c_.twice) reply.push_back(YModem::ACK);
    return {reply, latency};
  }
  const StaleCase& c_;
  int eots_ = 0;
  int refusals_ = 0;
};

// The running firmware: answers the opening line with "fail" and keeps every chunk that it
// answered with "success", by offset.
class Firmware {
 public:
  explicit Firmware(const StaleCase& c) : c_(c) {}

  Answer operator()(const Bytes& w) {
    if (w == to_bytes("M2100\n")) return answer("fail\n", c_.opening_latency);
    const std::string text = to_string(w);
    std::size_t offset = 0, length = 0;
    const auto header_end = text.find('\n');
    if (text.rfind("M2100 SD1 LCD.bin;", 0) == 0 && header_end != std::string::npos &&
        std::sscanf(text.c_str(), "M2100 SD1 LCD.bin;%zu;%zu;", &offset, &length) == 2 &&
        w.size() == header_end + 1 + length + 3 && GModem::calc_crc(Bytes(w.begin(), w.end() - 3)) ==
                                                      (w[w.size() - 3] << 8 | w[w.size() - 2])) {
      const int chunk = static_cast<int>(offset / GModem::gmodem_packet_size) + 1;
      if (chunk == c_.refused && refusals_ < c_.copies) {
        ++refusals_;
        return answer("fail\n", c_.frame_latency);
      }
      kept[offset] = Bytes(w.begin() + static_cast<std::ptrdiff_t>(header_end + 1), w.end() - 3);
      return answer("success\n", c_.frame_latency);
    }
    ADD_FAILURE() << "a line the firmware cannot read, " << w.size() << " bytes";
    return {};
  }

  std::map<std::size_t, Bytes> kept;

 private:
  Answer answer(const std::string& line, int latency) const {
    return {to_bytes(c_.twice ? line + "success\n" : line), latency};
  }
  const StaleCase& c_;
  int refusals_ = 0;
};

class StaleAnswers : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleAnswers, NeverCountForTheFrameWrittenNext) {
  const auto& c = GetParam();
  const Bytes image = test_image(blocks * 1024 - 300);
  std::istringstream stream(to_string(image));
  Loader loader(c);
  Firmware firmware(c);
  AnsweringChannel ch(to_bytes(c.waiting), [&](const Bytes& w) { return c.gmodem ? firmware(w) : loader(w); });
  std::string error;
  try {
    // A one-hour tick: the receivers always answer, so only the answers decide.
    if (c.gmodem)
      GModem(ch.getl(), ch.putc(), 1h, ch.discard()).send(stream, image.size(), ch.trace());
    else
      YModem(ch.getc(), ch.putc(), 0x00, 0x1A, 1h, ch.discard()).send(stream, image.size(), ch.trace());
  } catch (const Failure& f) {
    error = f.what();
  }
  ASSERT_EQ(error, "") << "these receivers take every block in the end";

  Bytes held;
  if (c.gmodem) {
    for (const auto& [offset, data] : firmware.kept) {
      EXPECT_EQ(offset, held.size()) << "a chunk is missing";
      held.insert(held.end(), data.begin(), data.end());
    }
    EXPECT_EQ(held.size(), image.size());
    EXPECT_TRUE(held == image) << "the firmware holds other bytes";
  } else {
    for (const auto& [number, data] : loader.kept) {
      EXPECT_EQ(number, static_cast<int>(held.size() / 1024) + 1) << "a block is missing";
      held.insert(held.end(), data.begin(), data.end());
    }
    Bytes expected = image;
    expected.resize(blocks * 1024, 0x1A);
    EXPECT_EQ(held.size(), expected.size());
    EXPECT_TRUE(held == expected) << "the loader holds other bytes";
    EXPECT_TRUE(loader.ended) << "the sender stopped before the loader took the EOT";
  }
  EXPECT_EQ(ch.written.size(), static_cast<std::size_t>(blocks + c.copies + 1 + (c.gmodem ? 0 : 2)))
      << "each frame once, the refused one again for every refusal; block 0 and both EOTs";
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, StaleAnswers,
    ::testing::Values(
        StaleCase{"ymodem_every_frame_acknowledged_twice", false, "C", true, 7, 2, 0, 0},
        StaleCase{"ymodem_asked_twice_before_block_0_and_late_answers", false, "CC", false, blocks, 1, 1, 2},
        StaleCase{"gmodem_every_line_answered_twice", true, "", true, 7, 2, 0, 0},
        StaleCase{"gmodem_a_start_up_line_with_fail_and_late_answers", true, "storage init fail\n", false, blocks, 1,
                  1, 2}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qfu::test
