#include "protocol/reply_timer.h"

#include <utility>

namespace qfu {

Ticker::Ticker(std::chrono::milliseconds tick)
    : tick_(tick), thread_([this](std::stop_token token) { run(std::move(token)); }) {}

Ticker::~Ticker() {
  thread_.request_stop();
  thread_.join();
}

// A thread that is waiting for the previous wait's next tick needs no wake-up: that moment is
// earlier than the new one, and at it the thread sees the change and waits on. Only an idle thread
// is woken, so that back-to-back waits cost a lock each and no thread switch.
void Ticker::attach(std::atomic<int>* counter) {
  bool idle;
  {
    std::lock_guard lock(mutex_);
    counter_ = counter;
    next_ = std::chrono::steady_clock::now() + tick_;
    ++generation_;
    idle = idle_;
  }
  if (idle) wake_.notify_all();
}

void Ticker::detach(std::atomic<int>* counter) {
  std::lock_guard lock(mutex_);
  if (counter_ != counter) return;
  counter_ = nullptr;
  ++generation_;
}

void Ticker::run(std::stop_token token) {
  // The stop wakes whichever wait is in progress; taking the mutex first means that a wait which
  // has not yet seen the stop is already waiting when the notice comes. Made before the lock is
  // taken, as it runs at once here when the stop came first.
  std::stop_callback wake_on_stop(token, [this] {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  });
  std::unique_lock lock(mutex_);
  while (!token.stop_requested()) {
    if (!counter_) {
      idle_ = true;
      wake_.wait(lock, [&] { return token.stop_requested() || counter_ != nullptr; });
      idle_ = false;
      continue;
    }
    const unsigned generation = generation_;
    if (wake_.wait_until(lock, next_, [&] { return token.stop_requested() || generation_ != generation; })) continue;
    counter_->fetch_add(1);
    next_ += tick_;
  }
}

ReplyTimer::ReplyTimer(Ticker& ticker) : ticker_(&ticker) { ticker_->attach(&count_); }

ReplyTimer::~ReplyTimer() { stop(); }

void ReplyTimer::stop() {
  if (ticker_) ticker_->detach(&count_);
  ticker_ = nullptr;
}

}  // namespace qfu
