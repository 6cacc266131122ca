#pragma once
// A receiver played from a script: each read takes the next entry; every write, discard, trace
// and progress call is recorded. Script letters: 'C' the letter C, 'A' ACK, 'N' NAK, 'X' CAN,
// '.' a read on which nothing arrives; any other character is sent as that byte.
//
// And a receiver played by a function, with input that waits on the line (AnsweringChannel).

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/failure.h"
#include "protocol/byte_channel.h"

namespace qfu::test {

class ScriptedChannel {
 public:
  // With `silent_when_done`, reads after the script behave like a silent receiver; otherwise they
  // fail, so that a case whose sender wants more than the script holds ends at once.
  explicit ScriptedChannel(std::deque<Bytes> replies, bool silent_when_done = false)
      : replies_(std::move(replies)), silent_when_done_(silent_when_done) {}

  // One single-byte read per letter (see above).
  static std::deque<Bytes> bytes_script(const std::string& letters) {
    std::deque<Bytes> out;
    for (char c : letters) {
      switch (c) {
        case 'A': out.push_back({0x06}); break;
        case 'N': out.push_back({0x15}); break;
        case 'X': out.push_back({0x18}); break;
        case '.': out.push_back({}); break;
        default: out.push_back({static_cast<std::uint8_t>(c)});
      }
    }
    return out;
  }
  // One line read per entry; an empty entry is a read on which nothing arrives.
  static std::deque<Bytes> line_script(const std::vector<std::string>& lines) {
    std::deque<Bytes> out;
    for (const auto& l : lines) out.push_back(to_bytes(l));
    return out;
  }

  GetC getc() {
    return [this](std::size_t size) {
      Bytes b = next();
      if (b.size() > size) throw std::logic_error("script entry longer than the read");
      return b;
    };
  }
  GetL getl() {
    return [this] { return next(); };
  }
  PutC putc() {
    return [this](const Bytes& data) {
      written.push_back(data);
      discarded_before.push_back(discard_pending_);
      discard_pending_ = false;
    };
  }
  // Each entry of the script stands for what arrives after the sender's last write, so a discard
  // drops nothing here; it is only recorded.
  Discard discard() {
    return [this] {
      if (discard_pending_) ++stray_discards_;
      discard_pending_ = true;
    };
  }
  TraceFunc trace() {
    return [this](const std::string& text) { traces.push_back(text); };
  }
  ProgressFunc progress() {
    return [this](int total, int done) { progress_calls.emplace_back(total, done); };
  }

  std::vector<Bytes> written;
  // For each write: whether the input was discarded right before it, with no read in between.
  std::vector<bool> discarded_before;
  std::vector<std::string> traces;
  std::vector<std::pair<int, int>> progress_calls;
  std::size_t left() const { return replies_.size(); }
  // Discards that no write followed at once (a read came first, or nothing came).
  int stray_discards() const { return stray_discards_ + (discard_pending_ ? 1 : 0); }

 private:
  Bytes next() {
    if (discard_pending_) {
      ++stray_discards_;
      discard_pending_ = false;
    }
    if (!replies_.empty()) {
      Bytes b = std::move(replies_.front());
      replies_.pop_front();
      return b;
    }
    if (!silent_when_done_) throw std::runtime_error("receiver script exhausted");
    // A miniature read time-out: nothing came.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return {};
  }

  std::deque<Bytes> replies_;
  bool silent_when_done_;
  bool discard_pending_ = false;
  int stray_discards_ = 0;
};

// A receiver played by a function, on a line with its own clock: each write is handed to the
// receiver, whose answer arrives `latency` steps later; a read that finds nothing there is one
// step (a read time-out) and returns nothing. Reads take what has arrived, a discard drops it and
// leaves alone what is still on its way. So a stray or repeated answer waits in the input as it
// would on a real line, and a late answer can land on a later frame. `waiting` is in the input
// before the sender begins.
class AnsweringChannel {
 public:
  struct Answer {
    Bytes bytes;
    int latency = 0;
  };
  using Receiver = std::function<Answer(const Bytes& written)>;

  AnsweringChannel(Bytes waiting, Receiver receiver)
      : input_(waiting.begin(), waiting.end()), receiver_(std::move(receiver)) {}

  GetC getc() {
    return [this](std::size_t size) {
      arrive();
      if (input_.empty()) return pass_a_step();
      const std::size_t n = std::min(size, input_.size());
      Bytes out(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
      input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
      return out;
    };
  }
  // A line up to and including its line feed, or what has arrived of it.
  GetL getl() {
    return [this] {
      arrive();
      if (input_.empty()) return pass_a_step();
      auto end = std::find(input_.begin(), input_.end(), std::uint8_t{'\n'});
      if (end != input_.end()) ++end;
      Bytes out(input_.begin(), end);
      input_.erase(input_.begin(), end);
      return out;
    };
  }
  PutC putc() {
    return [this](const Bytes& data) {
      written.push_back(data);
      Answer answer = receiver_(data);
      if (answer.bytes.empty()) return;
      const long due = now_ + answer.latency;
      auto at = std::find_if(on_the_way_.begin(), on_the_way_.end(), [&](const auto& a) { return a.first > due; });
      on_the_way_.insert(at, {due, std::move(answer.bytes)});
    };
  }
  Discard discard() {
    return [this] {
      ++discards;
      arrive();
      input_.clear();
    };
  }
  TraceFunc trace() {
    return [this](const std::string& text) { traces.push_back(text); };
  }

  std::vector<Bytes> written;
  std::vector<std::string> traces;
  int discards = 0;

 private:
  void arrive() {
    while (!on_the_way_.empty() && on_the_way_.front().first <= now_) {
      const Bytes& bytes = on_the_way_.front().second;
      input_.insert(input_.end(), bytes.begin(), bytes.end());
      on_the_way_.pop_front();
    }
  }
  Bytes pass_a_step() {
    // A sender that waits on a receiver with nothing more to say would wait for ever here.
    if (on_the_way_.empty() && ++idle_reads_ > 1000) throw std::runtime_error("the receiver has nothing more to say");
    ++now_;
    return {};
  }

  std::deque<std::uint8_t> input_;
  std::deque<std::pair<long, Bytes>> on_the_way_;  // by arrival step, then in the order written
  Receiver receiver_;
  long now_ = 0;
  int idle_reads_ = 0;
};

// A test image whose bytes differ from block to block and from the fill bytes.
inline Bytes test_image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + i / 1024) % 251);
  return image;
}

// Runs one case of a scripted-receiver table and checks what every such case states: the
// sender's failure text (empty when it succeeded), what it wrote (as named by `names_of`), its
// traces when the case lists them, that it read the whole script, and one progress call per
// accepted block or chunk.
template <class Case, class Send, class Names>
void check_scripted_case(const Case& c, const ScriptedChannel& ch, Send send, Names names_of) {
  std::string error;
  try {
    send();
  } catch (const Failure& f) {
    error = f.what();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(names_of(ch.written), c.written);
  if (!c.traces.empty()) {
    EXPECT_EQ(ch.traces, c.traces);
  }
  if (!c.silent_when_done) {
    EXPECT_EQ(ch.left(), 0u) << "the sender stopped reading before the script's end";
  }
  const int total = static_cast<int>((c.image_size + 1023) / 1024);
  std::vector<std::pair<int, int>> progress;
  for (int i = 1; i <= c.accepted; ++i) progress.emplace_back(total, i);
  EXPECT_EQ(ch.progress_calls, progress);
}

}  // namespace qfu::test
