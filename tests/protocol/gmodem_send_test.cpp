// The GModem sender against scripted receivers: traces, failures, written frames, progress.

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "protocol/crc16.h"
#include "protocol/gmodem.h"
#include "protocol/scripted_channel.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::ScriptedChannel;

struct Frame {
  std::size_t offset = 0;
  Bytes data;
};

// Reads a frame the way the machine does: header, as many data bytes as it names, CRC, line
// feed. Fails the test on anything malformed.
std::optional<Frame> parse_frame(const Bytes& w) {
  const std::string prefix = "M2100 SD1 LCD.bin;";
  const std::string text = to_string(w);
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  const auto header_end = text.find('\n');
  std::size_t offset = 0, length = 0;
  char tail[3] = {};
  if (std::sscanf(text.substr(prefix.size(), header_end - prefix.size() + 1).c_str(), "%zu;%zu;%2c", &offset,
                  &length, tail) != 3 ||
      tail[0] != '\n')
    return std::nullopt;
  if (w.size() != header_end + 1 + length + 3) return std::nullopt;
  const Bytes covered(w.begin(), w.end() - 3);
  if (crc16_genibus(covered) != (w[w.size() - 3] << 8 | w[w.size() - 2]) || w.back() != '\n')
    return std::nullopt;
  return Frame{offset, Bytes(w.begin() + static_cast<std::ptrdiff_t>(header_end + 1), w.end() - 3)};
}

std::vector<std::string> names_of(const std::vector<Bytes>& written) {
  std::vector<std::string> out;
  for (const auto& w : written) {
    if (w == to_bytes("M2100\n"))
      out.push_back("OPEN");
    else if (auto f = parse_frame(w))
      out.push_back("F" + std::to_string(f->offset));
    else
      out.push_back("?");
  }
  return out;
}

std::vector<std::string> repeat(const std::string& s, int n) { return std::vector<std::string>(n, s); }
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> interleave(const std::string& a, const std::string& b, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(a);
    out.push_back(b);
  }
  return out;
}

struct GCase {
  std::string name;
  std::size_t image_size;
  std::vector<std::string> replies;  // one line read each; "" nothing arrives
  std::vector<std::string> written;
  std::string error;
  std::vector<std::string> traces;  // empty: not compared
  int accepted;
  bool silent_when_done = false;
};

void PrintTo(const GCase& c, std::ostream* os) { *os << c.name; }

std::vector<GCase> cases() {
  const std::string unexpected_open = "Error, expected fail\uFF0C but received ";
  const std::string unexpected_chunk = "Error, expected success or fail, but received ";
  return {
      {"two chunks accepted", 1500, {"M2100 fail\n", "success\n", "ok success\n"}, {"OPEN", "F0", "F1024"}, "",
       {">>> Packet 0", "<<< success", ">>> Packet 1", "<<< success", ">>> Packet 2", "<<< success"}, 2},
      {"opening answered by success is unexpected", 10, {"success\n", "", "fail\n", "success\n"}, {"OPEN", "F0"}, "",
       {">>> Packet 0", unexpected_open + "success\n", "<<< success", ">>> Packet 1", "<<< success"}, 1},
      {"opening answered by a line with both words", 10, {"success fail\n", "success\n"}, {"OPEN", "F0"}, "", {}, 1},
      {"success and fail in one line count as success", 10, {"fail\n", "fail, no: success\n"}, {"OPEN", "F0"}, "",
       {">>> Packet 0", "<<< success", ">>> Packet 1", "<<< success"}, 1},
      {"fail eight times then success", 2048, join({{"fail\n", "success\n"}, repeat("fail\n", 8), {"success\n"}}),
       join({{"OPEN", "F0"}, repeat("F1024", 9)}), "", {}, 2},
      {"the fail count starts anew for every chunk", 2048,
       join({{"fail\n"}, repeat("fail\n", 8), {"success\n"}, repeat("fail\n", 8), {"success\n"}}),
       join({{"OPEN"}, repeat("F0", 9), repeat("F1024", 9)}), "", {}, 2},
      {"a ninth fail", 10, join({{"fail\n"}, repeat("fail\n", 9)}), join({{"OPEN"}, repeat("F0", 9)}),
       "Reach to max tried!",
       join({{">>> Packet 0", "<<< success", ">>> Packet 1"}, interleave("<<< fail", ">>> Packet 1", 8), {"<<< fail"}}),
       0},
      {"another line answers a chunk", 10, {"fail\n", "busy\n", "success\n"}, {"OPEN", "F0"}, "",
       {">>> Packet 0", "<<< success", ">>> Packet 1", unexpected_chunk + "busy\n", "<<< success"}, 1},
      {"a reply cut short without its line feed", 10, {"fail", "succ", "success"}, {"OPEN", "F0"}, "",
       {">>> Packet 0", "<<< success", ">>> Packet 1", unexpected_chunk + "succ", "<<< success"}, 1},
      {"silence after the opening line", 10, {}, {"OPEN"}, "Received timeout!", {">>> Packet 0"}, 0, true},
      {"other lines for ever after the opening line", 10, repeat("ok\n", 3000), {"OPEN"}, "Received timeout!", {},
       0, true},
      {"silence after a chunk", 10, {"fail\n"}, {"OPEN", "F0"}, "Received timeout!",
       {">>> Packet 0", "<<< success", ">>> Packet 1"}, 0, true},
      {"silence after a refused chunk", 10, {"fail\n", "fail\n"}, {"OPEN", "F0", "F0"}, "Received timeout!", {}, 0,
       true},
      {"invalid UTF-8 answering the opening", 10, {"\xC0\xAF" "fail\n"}, {"OPEN"}, "Reply is not valid UTF-8 (byte 0)",
       {">>> Packet 0"}, 0},
      {"invalid UTF-8 answering a chunk", 10, {"fail\n", "succ\xED\xA0\x80\n"}, {"OPEN", "F0"},
       "Reply is not valid UTF-8 (byte 4)", {">>> Packet 0", "<<< success", ">>> Packet 1"}, 0},
      {"empty image", 0, {"fail\n"}, {"OPEN"}, "", {">>> Packet 0", "<<< success"}, 0},
      {"exactly 1024 bytes", 1024, {"fail\n", "success\n"}, {"OPEN", "F0"}, "", {}, 1},
      {"1025 bytes", 1025, {"fail\n", "success\n", "success\n"}, {"OPEN", "F0", "F1024"}, "", {}, 2},
  };
}

class GModemSend : public ::testing::TestWithParam<GCase> {};

TEST_P(GModemSend, AgainstScriptedReceiver) {
  const GCase& c = GetParam();
  ScriptedChannel ch(ScriptedChannel::line_script(c.replies), c.silent_when_done);
  GModem gmodem(ch.getl(), ch.putc(), c.silent_when_done ? 5ms : std::chrono::milliseconds(3600000), ch.discard());
  const Bytes image = test::test_image(c.image_size);
  std::istringstream stream(to_string(image));

  check_scripted_case(c, ch, [&] { gmodem.send(stream, image.size(), ch.trace(), 8, ch.progress()); }, names_of);

  // The input is discarded right before every line written (the opening line and every copy of
  // every chunk), never before a read.
  EXPECT_EQ(ch.discarded_before, std::vector<bool>(ch.written.size(), true));
  EXPECT_EQ(ch.stray_discards(), 0);

  // Refused frames are written again unchanged; accepted ones carry the image, never filled up.
  Bytes carried;
  const Bytes* previous = nullptr;
  for (const auto& w : ch.written) {
    auto f = parse_frame(w);
    if (!f) continue;
    if (previous && *previous == w) continue;
    EXPECT_TRUE(!previous || parse_frame(*previous)->offset != f->offset) << "a refused frame changed";
    EXPECT_EQ(f->offset, carried.size());
    carried.insert(carried.end(), f->data.begin(), f->data.end());
    previous = &w;
  }
  if (c.error.empty()) {
    EXPECT_EQ(carried, image);
  }
}

INSTANTIATE_TEST_SUITE_P(Receivers, GModemSend, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST(GModemSendNumbers, ChunkNumbersWrapWhileOffsetsGrow) {
  const int chunks = 300;
  auto replies = join({{"fail\n"}, repeat("success\n", chunks)});
  ScriptedChannel ch(ScriptedChannel::line_script(replies));
  GModem gmodem(ch.getl(), ch.putc(), std::chrono::hours(1));
  const Bytes image = test::test_image(chunks * 1024 - 100);
  std::istringstream stream(to_string(image));
  gmodem.send(stream, image.size(), ch.trace(), 8, ch.progress());

  std::vector<std::string> expected = {"OPEN"};
  for (int i = 0; i < chunks; ++i) expected.push_back("F" + std::to_string(i * 1024));
  EXPECT_EQ(names_of(ch.written), expected);
  const auto p255 = std::find(ch.traces.begin(), ch.traces.end(), ">>> Packet 255");
  ASSERT_LT(p255 + 2, ch.traces.end());
  EXPECT_EQ(*(p255 + 2), ">>> Packet 0");
  EXPECT_EQ(parse_frame(ch.written.back())->data.size(), 924u);
  EXPECT_EQ(ch.progress_calls.back(), std::make_pair(chunks, chunks));
}

TEST(GModemSendSilence, OneMillisecondTicksGiveUpOnASilentReceiverAtOnce) {
  std::vector<Bytes> written;
  GModem gmodem([] { return Bytes{}; }, [&](const Bytes& b) { written.push_back(b); }, 1ms);
  std::istringstream stream("abc");
  try {
    gmodem.send(stream, 3, [](const std::string&) {});
    FAIL() << "send returned";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Received timeout!");
  }
  EXPECT_EQ(written, std::vector<Bytes>{to_bytes("M2100\n")});
}

TEST(GModemSendChannel, ChannelErrorsPassThroughUnchanged) {
  GModem gmodem([]() -> Bytes { throw std::runtime_error("port gone"); }, [](const Bytes&) {});
  std::istringstream stream("abc");
  try {
    gmodem.send(stream, 3, [](const std::string&) {});
    FAIL() << "send returned";
  } catch (const Failure&) {
    FAIL() << "the channel's error was replaced";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "port gone");
  }
}

}  // namespace
}  // namespace qfu
