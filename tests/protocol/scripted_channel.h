#pragma once
// A receiver played from a script: each read takes the next entry; every write, trace and
// progress call is recorded. Script letters: 'C' the letter C, 'A' ACK, 'N' NAK, 'X' CAN,
// '.' a read on which nothing arrives; any other character is sent as that byte.

#include <chrono>
#include <deque>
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
    return [this](const Bytes& data) { written.push_back(data); };
  }
  TraceFunc trace() {
    return [this](const std::string& text) { traces.push_back(text); };
  }
  ProgressFunc progress() {
    return [this](int total, int done) { progress_calls.emplace_back(total, done); };
  }

  std::vector<Bytes> written;
  std::vector<std::string> traces;
  std::vector<std::pair<int, int>> progress_calls;
  std::size_t left() const { return replies_.size(); }

 private:
  Bytes next() {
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
