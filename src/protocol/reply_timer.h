#pragma once
// The reply timer bounds a sender's wait for an answer. A ticker thread of its own advances an
// atomic counter by one every tick; the wait compares the counter with its limit before each
// read. One timer serves one wait: it ticks from construction and stops, promptly, when it is
// stopped or destroyed, so every way out of a wait ends its ticker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qfu {

class ReplyTimer {
 public:
  // `tick` is the counter's period; the product uses one second.
  explicit ReplyTimer(std::chrono::milliseconds tick);
  ~ReplyTimer();
  ReplyTimer(const ReplyTimer&) = delete;
  ReplyTimer& operator=(const ReplyTimer&) = delete;

  int count() const { return count_.load(); }
  // True once the counter has gone beyond `limit`.
  bool exceeded(int limit) const { return count() > limit; }
  // Starts the count anew, as after a refused packet was written again.
  void clear() { count_.store(0); }
  // Ends the ticker thread and waits for it; the counter then stays where it is. Idempotent.
  void stop();

 private:
  void run(std::chrono::milliseconds tick);

  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace qfu
