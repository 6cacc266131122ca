// The YModem sender against scripted receivers: traces, failures, written bytes, progress.

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "protocol/crc16.h"
#include "protocol/scripted_channel.h"
#include "protocol/ymodem.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::ScriptedChannel;

// What a written frame is: "B0" block 0, "D<n>" a data block numbered n, "EOT", "CAN".
std::string name_of(const Bytes& w) {
  if (w == Bytes{YModem::EOT}) return "EOT";
  if (w == Bytes{YModem::CAN}) return "CAN";
  if (w.size() == 133 && w[0] == YModem::SOH && w[1] == 0) return "B0";
  if (w.size() == 1029 && w[0] == YModem::STX) return "D" + std::to_string(w[1]);
  return "?" + std::to_string(w.size());
}

std::vector<std::string> names_of(const std::vector<Bytes>& written) {
  std::vector<std::string> out;
  for (const auto& w : written) out.push_back(name_of(w));
  return out;
}

// A receiver that accepts everything: C, ACK C after block 0, one ACK per block, ACK to the EOT.
std::string accepting(int blocks) { return "CAC" + std::string(static_cast<std::size_t>(blocks), 'A') + "A"; }

std::vector<std::string> seq(std::initializer_list<std::string> parts) { return parts; }

struct YCase {
  std::string name;
  std::size_t image_size;
  std::string script;
  std::vector<std::string> written;  // frame names in order
  std::string error;                 // empty: send returns normally
  std::vector<std::string> traces;   // empty: not compared
  int accepted;                      // blocks acknowledged, so progress calls
  bool silent_when_done = false;     // the receiver falls silent after the script
  bool request_taken = false;        // the first C was read before send (request_taken)
};

void PrintTo(const YCase& c, std::ostream* os) { *os << c.name; }

const std::string nak8 = "NNNNNNNN";

std::vector<YCase> cases() {
  const std::string expected_ack_nak_can = "Error, expected ACK\u3001NAK or CAN, but received ";
  return {
      {"all accepted", 2500, accepting(3), seq({"B0", "D1", "D2", "D3", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 3", ">>> Packet 1", "<<< ACK",
            ">>> Packet 2", "<<< ACK", ">>> Packet 3", "<<< ACK", ">>> EOT"}),
       3},
      {"C after garbage", 10, "\x1a\x7f" + accepting(1), seq({"B0", "D1", "EOT"}), "",
       seq({"Error, expected CRC or CAN, but received 1A", "Error, expected CRC or CAN, but received 7F",
            "<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 1", ">>> Packet 1", "<<< ACK",
            ">>> EOT"}),
       1},
      {"ACK to block 0 and then no C", 10, "CA.AA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "Total packets: 1", ">>> Packet 1", "<<< ACK", ">>> EOT"}), 1},
      {"ACK to block 0 and then another byte, which is dropped", 10, "CAzAA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "Total packets: 1", ">>> Packet 1", "<<< ACK", ">>> EOT"}), 1},
      {"C alone answers block 0", 10, "CCAA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< CRC", "Total packets: 1", ">>> Packet 1", "<<< ACK", ">>> EOT"}), 1},
      {"garbage after block 0", 10, "C.\x15" "ACAA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "Error, expected CRC or CAN, but received 15", "<<< ACK", "<<< CRC",
            "Total packets: 1", ">>> Packet 1", "<<< ACK", ">>> EOT"}),
       1},
      {"NAK eight times then ACK", 2048, "CAC" "A" + nak8 + "AA", seq({"B0", "D1", "D2", "D2", "D2", "D2", "D2",
                                                                        "D2", "D2", "D2", "D2", "EOT"}),
       "", {}, 2},
      {"the refusal count starts anew for every block", 2048, "CAC" + nak8 + "A" + nak8 + "AA",
       seq({"B0", "D1", "D1", "D1", "D1", "D1", "D1", "D1", "D1", "D1", "D2", "D2", "D2", "D2", "D2", "D2", "D2",
            "D2", "D2", "EOT"}),
       "", {}, 2},
      {"a ninth NAK", 2048, "CAC" + nak8 + "N",
       seq({"B0", "D1", "D1", "D1", "D1", "D1", "D1", "D1", "D1", "D1", "CAN", "CAN"}), "Reached to max tried!",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 2", ">>> Packet 1", "<<< NAK",
            ">>> Packet 1", "<<< NAK", ">>> Packet 1", "<<< NAK", ">>> Packet 1", "<<< NAK", ">>> Packet 1",
            "<<< NAK", ">>> Packet 1", "<<< NAK", ">>> Packet 1", "<<< NAK", ">>> Packet 1", "<<< NAK",
            ">>> Packet 1", "<<< NAK"}),
       0},
      {"CAN while waiting for the first C", 10, "X", {}, "Remote end stop the process!", seq({"<<< CAN"}), 0},
      {"CAN after block 0", 10, "CX", seq({"B0"}), "Remote end stop the process!",
       seq({"<<< CRC", ">>> Packet 0", "<<< CAN"}), 0},
      {"CAN after a data block", 2048, "CACAX", seq({"B0", "D1", "D2"}), "Remote end stop the process",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 2", ">>> Packet 1", "<<< ACK",
            ">>> Packet 2", "<<< CAN"}),
       1},
      {"unexpected byte after a data block", 10, "CAC.CAA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 1", ">>> Packet 1",
            expected_ack_nak_can + "43", "<<< ACK", ">>> EOT"}),
       1},
      {"silence while waiting for the first C", 10, "", {},
       "First character received timeout! perhaps you are using wrong port!", {}, 0, true},
      {"garbage for ever while waiting for the first C", 10, std::string(2000, '\x00'), {},
       "First character received timeout! perhaps you are using wrong port!", {}, 0, true},
      {"silence after block 0", 10, "C", seq({"B0"}), "Second character received timeout!",
       seq({"<<< CRC", ">>> Packet 0"}), 0, true},
      {"silence after a data block", 10, "CAC", seq({"B0", "D1"}), "Received timeout!",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 1", ">>> Packet 1"}), 0, true},
      {"silence after a refusal", 10, "CACN", seq({"B0", "D1", "D1"}), "Received timeout!", {}, 0, true},
      {"EOT refused then accepted", 10, "CACAN" "A", seq({"B0", "D1", "EOT", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 1", ">>> Packet 1", "<<< ACK",
            ">>> EOT", ">>> EOT"}),
       1},
      {"EOT unanswered once then accepted", 10, "CACA.A", seq({"B0", "D1", "EOT", "EOT"}), "", {}, 1},
      {"EOT never accepted", 10, "CACA" "NNNNNNNN" "N",
       seq({"B0", "D1", "EOT", "EOT", "EOT", "EOT", "EOT", "EOT", "EOT", "EOT", "EOT", "CAN", "CAN"}),
       "Reached to max tried!", {}, 1},
      {"empty image", 0, "CACA", seq({"B0", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 0", ">>> EOT"}), 0},
      {"exactly 1024 bytes", 1024, accepting(1), seq({"B0", "D1", "EOT"}), "", {}, 1},
      {"1025 bytes", 1025, accepting(2), seq({"B0", "D1", "D2", "EOT"}), "", {}, 2},
      {"first C taken before the send", 10, "ACAA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< ACK", "<<< CRC", "Total packets: 1", ">>> Packet 1", "<<< ACK",
            ">>> EOT"}),
       1, false, true},
      {"first C taken, then a C answers block 0", 10, "CAA", seq({"B0", "D1", "EOT"}), "",
       seq({"<<< CRC", ">>> Packet 0", "<<< CRC", "Total packets: 1", ">>> Packet 1", "<<< ACK", ">>> EOT"}), 1,
       false, true},
      {"first C taken, silence after block 0", 10, "", seq({"B0"}), "Second character received timeout!",
       seq({"<<< CRC", ">>> Packet 0"}), 0, true, true},
  };
}

class YModemSend : public ::testing::TestWithParam<YCase> {};

TEST_P(YModemSend, AgainstScriptedReceiver) {
  const YCase& c = GetParam();
  // A receiver that answers at once never meets a one-hour tick; silent cases need the timer.
  ScriptedChannel ch(ScriptedChannel::bytes_script(c.script), c.silent_when_done);
  YModem ymodem(ch.getc(), ch.putc(), 0x00, 0x1A, c.silent_when_done ? 5ms : std::chrono::milliseconds(3600000),
                ch.discard());
  if (c.request_taken) ymodem.request_taken();
  const Bytes image = test::test_image(c.image_size);
  std::istringstream stream(to_string(image));

  check_scripted_case(c, ch, [&] { ymodem.send(stream, image.size(), ch.trace(), 8, ch.progress()); }, names_of);

  // The input is discarded right before every frame that is answered: block 0, each data block
  // and each EOT, every copy of them (block 0 too when its C was taken before the send); never
  // before a read (the first C is waited for without), nor before a CAN.
  for (std::size_t i = 0; i < ch.written.size(); ++i)
    EXPECT_EQ(ch.discarded_before[i], name_of(ch.written[i]) != "CAN") << "write " << i << ": " << name_of(ch.written[i]);
  EXPECT_EQ(ch.stray_discards(), 0);

  // Every data block is well-formed, a refused one is written again unchanged, and the blocks
  // carry the image filled with 0x1A to whole blocks.
  Bytes carried;
  const Bytes* previous = nullptr;
  for (const auto& w : ch.written) {
    if (w.size() != 1029) continue;
    EXPECT_EQ(w[2], 0xFF - w[1]);
    EXPECT_EQ(crc16_xmodem(Bytes(w.begin() + 3, w.end())), 0) << "CRC of block " << int(w[1]);
    if (previous && (*previous)[1] == w[1]) {
      EXPECT_EQ(*previous, w);
      continue;
    }
    carried.insert(carried.end(), w.begin() + 3, w.end() - 2);
    previous = &w;
  }
  if (c.error.empty()) {
    Bytes expected = image;
    expected.resize((image.size() + 1023) / 1024 * 1024, 0x1A);
    EXPECT_EQ(carried, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Receivers, YModemSend, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST(YModemSendNumbers, BlockNumbersWrapFrom255To0) {
  const int blocks = 300;
  ScriptedChannel ch(ScriptedChannel::bytes_script(accepting(blocks)));
  YModem ymodem(ch.getc(), ch.putc(), 0x00, 0x1A, std::chrono::hours(1));
  const Bytes image = test::test_image(blocks * 1024);
  std::istringstream stream(to_string(image));
  ymodem.send(stream, image.size(), ch.trace(), 8, ch.progress());

  std::vector<std::string> expected = {"B0"};
  for (int i = 1; i <= blocks; ++i) expected.push_back("D" + std::to_string(i % 256));
  expected.push_back("EOT");
  EXPECT_EQ(names_of(ch.written), expected);
  EXPECT_THAT(ch.traces, ::testing::Contains(">>> Packet 255"));
  const auto p255 = std::find(ch.traces.begin(), ch.traces.end(), ">>> Packet 255");
  ASSERT_LT(p255 + 2, ch.traces.end());
  EXPECT_EQ(*(p255 + 2), ">>> Packet 0");
  EXPECT_EQ(ch.progress_calls.back(), std::make_pair(blocks, blocks));
}

TEST(YModemSendLength, ShortLengthStillSendsTheWholeStream) {
  ScriptedChannel ch(ScriptedChannel::bytes_script(accepting(3)));
  YModem ymodem(ch.getc(), ch.putc(), 0x00, 0x1A, std::chrono::hours(1));
  std::istringstream stream(to_string(test::test_image(3000)));
  ymodem.send(stream, 1024, ch.trace(), 8, ch.progress());
  EXPECT_THAT(ch.progress_calls, ::testing::ElementsAre(std::make_pair(1, 1), std::make_pair(1, 2),
                                                        std::make_pair(1, 3)));
}

TEST(YModemSendSilence, OneMillisecondTicksGiveUpOnASilentReceiverAtOnce) {
  std::vector<Bytes> written;
  YModem ymodem([](std::size_t) { return Bytes{}; }, [&](const Bytes& b) { written.push_back(b); }, 0x00, 0x1A, 1ms);
  std::istringstream stream("abc");
  try {
    ymodem.send(stream, 3, [](const std::string&) {});
    FAIL() << "send returned";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "First character received timeout! perhaps you are using wrong port!");
  }
  EXPECT_TRUE(written.empty());
}

TEST(YModemSendChannel, ChannelErrorsPassThroughUnchanged) {
  YModem ymodem([](std::size_t) -> Bytes { throw std::runtime_error("port gone"); }, [](const Bytes&) {});
  std::istringstream stream("abc");
  try {
    ymodem.send(stream, 3, [](const std::string&) {});
    FAIL() << "send returned";
  } catch (const Failure&) {
    FAIL() << "the channel's error was replaced";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "port gone");
  }
}

TEST(YModemAbort, WritesCanOneBytePerWrite) {
  std::vector<Bytes> written;
  YModem ymodem([](std::size_t) { return Bytes{}; }, [&](const Bytes& b) { written.push_back(b); });
  ymodem.abort(3);
  EXPECT_EQ(written, (std::vector<Bytes>{{0x18}, {0x18}, {0x18}}));
}

}  // namespace
}  // namespace qfu
