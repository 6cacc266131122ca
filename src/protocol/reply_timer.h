#pragma once
// The reply timer bounds a sender's wait for an answer: a counter that starts at 0 when the wait
// begins and is advanced by 1 every tick; the wait compares it with its limit before each read.
//
// The ticks come from a Ticker, a thread of its own that a sender keeps for the length of one
// transfer and that ticks the counter of the one wait in progress. Each wait has its own
// ReplyTimer (its own counter, its first tick one full period after the wait began); the ticker
// stops ticking it on every way out of the wait, and the ticker's thread ends, promptly, when the
// transfer ends. Waiting on a condition variable rather than sleeping lets both happen at once.
// (Starting one thread per wait instead costs tens of microseconds per block, which shows at
// the line rates of a USB serial port.)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qfu {

class Ticker {
 public:
  // `tick` is the period; the product uses one second.
  explicit Ticker(std::chrono::milliseconds tick);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  friend class ReplyTimer;
  // Ticks `counter` from now on, the first tick one period from now.
  void attach(std::atomic<int>* counter);
  // Stops ticking; once this returns the ticker no longer touches the counter.
  void detach(std::atomic<int>* counter);
  void run(std::stop_token token);

  const std::chrono::milliseconds tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<int>* counter_ = nullptr;
  std::chrono::steady_clock::time_point next_{};
  unsigned generation_ = 0;
  bool idle_ = false;  // the thread waits for a counter to tick, with no deadline
  std::jthread thread_;  // last: it starts once the rest is made, and ends before the rest goes
};

class ReplyTimer {
 public:
  // Starts the count at 0 and has `ticker` advance it.
  explicit ReplyTimer(Ticker& ticker);
  ~ReplyTimer();
  ReplyTimer(const ReplyTimer&) = delete;
  ReplyTimer& operator=(const ReplyTimer&) = delete;

  int count() const { return count_.load(); }
  // True once the counter has gone beyond `limit`.
  bool exceeded(int limit) const { return count() > limit; }
  // Starts the count anew, as after a refused packet was written again.
  void clear() { count_.store(0); }
  // Stops the ticks; the counter then stays where it is. Idempotent.
  void stop();

 private:
  Ticker* ticker_;
  std::atomic<int> count_{0};
};

}  // namespace qfu
