// The reply limits a real machine depends on, measured in ticks of a shortened reply timer: a
// silent receiver is given up no sooner than its limit allows (lower bound, exact) and long before
// a limit ten times larger would (loose upper bound, about a second of slack: not a speed test).
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "protocol/gmodem.h"
#include "protocol/ymodem.h"
#include "scripted_channel.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto tick = 100ms;
constexpr auto slack = 1000ms;

struct LimitCase {
  std::string name;
  bool gmodem;
  std::string script;  // YModem letters, or GModem lines joined by '|'
  int limit;           // in ticks
  std::string error;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ReplyLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReplyLimit, ASilentReceiverIsGivenUpAfterItsLimit) {
  const auto& c = GetParam();
  std::deque<Bytes> replies;
  if (c.gmodem) {
    std::vector<std::string> lines;
    std::stringstream in(c.script);
    for (std::string line; std::getline(in, line, '|');) lines.push_back(line + "\n");
    replies = ScriptedChannel::line_script(lines);
  } else {
    replies = ScriptedChannel::bytes_script(c.script);
  }
  ScriptedChannel ch(replies, true);
  // The wait that runs into the silence begins with the sender's last write (or with the send).
  Clock::time_point wait_began = Clock::now();
  auto putc = ch.putc();
  PutC timed_putc = [&](const Bytes& data) {
    putc(data);
    wait_began = Clock::now();
  };
  const Bytes image(1500, 0x55);
  std::istringstream stream(std::string(image.begin(), image.end()));
  std::string error;
  try {
    if (c.gmodem)
      GModem(ch.getl(), timed_putc, tick).send(stream, image.size(), ch.trace(), 8, ch.progress());
    else
      YModem(ch.getc(), timed_putc, 0x00, 0x1A, tick).send(stream, image.size(), ch.trace(), 8, ch.progress());
  } catch (const Failure& f) {
    error = f.what();
  }
  const auto waited = Clock::now() - wait_began;
  EXPECT_EQ(error, c.error);
  // Given up at the first look after the counter went past the limit: limit + 1 ticks at least.
  EXPECT_GE(waited, (c.limit + 1) * tick);
  EXPECT_LT(waited, (c.limit + 1) * tick + slack);
}

// The limits are the machine's, written out here: read from the senders, a changed limit would
// move the expectation with it.
INSTANTIATE_TEST_SUITE_P(
    Waits, ReplyLimit,
    ::testing::Values(
        LimitCase{"ymodem_first_c", false, "", 2, "First character received timeout! perhaps you are using wrong port!"},
        LimitCase{"ymodem_block0_answer", false, "C", 5, "Second character received timeout!"},
        LimitCase{"ymodem_block_answer", false, "CAC", 3, "Received timeout!"},
        LimitCase{"gmodem_opening_answer", true, "", 5, "Received timeout!"},
        LimitCase{"gmodem_chunk_answer", true, "fail", 5, "Received timeout!"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qfu::test
