// The reply limits a real machine depends on, measured in ticks of a shortened reply timer: a
// silent receiver is given up no sooner than its limit allows (lower bound, exact) and long before
// a limit ten times larger would (loose upper bound, about a second of slack: not a speed test);
// and a refusal that comes late, but within the limit, is retried with the limit counted anew.
#include <chrono>
#include <cstdint>
#include <deque>
#include <sstream>
#include <thread>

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

// A receiver that answers every write from a list, a slow answer `delay` after the write, any
// other at once; what it has to say before the first write is there at once.
class SlowReceiver {
 public:
  struct Answer {
    Bytes bytes;
    bool slow;
  };
  SlowReceiver(Bytes first, std::vector<Answer> answers, Clock::duration delay)
      : pending_(std::move(first)), answers_(answers.begin(), answers.end()), delay_(delay) {}

  GetC getc() {
    return [this](std::size_t size) { return take(size); };
  }
  GetL getl() {
    return [this] { return take(SIZE_MAX); };
  }
  PutC putc() {
    return [this](const Bytes& data) {
      written.push_back(data);
      if (answers_.empty()) return;
      pending_ = std::move(answers_.front().bytes);
      due_ = answers_.front().slow ? Clock::now() + delay_ : Clock::now();
      answers_.pop_front();
    };
  }

  std::vector<Bytes> written;

 private:
  // What is due, up to `size` bytes (a whole answer is one line); otherwise a short read time-out.
  Bytes take(std::size_t size) {
    if (!pending_.empty() && Clock::now() >= due_) {
      const std::size_t n = std::min(size, pending_.size());
      Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      return out;
    }
    std::this_thread::sleep_for(1ms);
    return {};
  }

  Bytes pending_;
  std::deque<Answer> answers_;
  Clock::duration delay_;
  Clock::time_point due_{};
};

struct SlowCase {
  std::string name;
  bool gmodem;
  int limit;  // in ticks, of the wait for a block's or chunk's answer
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowRefusal : public ::testing::TestWithParam<SlowCase> {};

// Each refusal, and the acceptance after two of them, comes one tick before the limit would give
// the wait up: each copy written again has a wait of its own, so the block still goes through.
TEST_P(SlowRefusal, IsRetriedWithAWaitOfItsOwn) {
  const auto& c = GetParam();
  constexpr auto slow_tick = 200ms;
  const auto delay = (c.limit - 1) * slow_tick;
  const Bytes image(1024, 0x55);
  std::istringstream stream(std::string(image.begin(), image.end()));
  std::string error;
  try {
    if (c.gmodem) {
      SlowReceiver receiver({},
                            {{to_bytes("fail\n"), false},
                             {to_bytes("fail\n"), true},
                             {to_bytes("fail\n"), true},
                             {to_bytes("success\n"), true}},
                            delay);
      GModem(receiver.getl(), receiver.putc(), slow_tick).send(stream, image.size(), [](const std::string&) {});
      EXPECT_EQ(receiver.written.size(), 4u);  // the opening line, then the chunk three times
    } else {
      SlowReceiver receiver({YModem::CRC},
                            {{{YModem::ACK, YModem::CRC}, false},
                             {{YModem::NAK}, true},
                             {{YModem::NAK}, true},
                             {{YModem::ACK}, true},
                             {{YModem::ACK}, false}},
                            delay);
      YModem(receiver.getc(), receiver.putc(), 0x00, 0x1A, slow_tick).send(stream, image.size(), [](const std::string&) {});
      EXPECT_EQ(receiver.written.size(), 5u);  // block 0, the block three times, EOT
    }
  } catch (const Failure& f) {
    error = f.what();
  }
  EXPECT_EQ(error, "");
}

// The limits written out, as above.
INSTANTIATE_TEST_SUITE_P(Waits, SlowRefusal,
                         ::testing::Values(SlowCase{"ymodem_nak", false, 3}, SlowCase{"gmodem_fail", true, 5}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qfu::test
