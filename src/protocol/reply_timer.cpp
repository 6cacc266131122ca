#include "protocol/reply_timer.h"

namespace qfu {

Ticker::Ticker(std::chrono::milliseconds tick) : tick_(tick), thread_([this] { run(); }) {}

Ticker::~Ticker() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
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

void Ticker::run() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (!counter_) {
      idle_ = true;
      wake_.wait(lock, [this] { return ending_ || counter_ != nullptr; });
      idle_ = false;
      continue;
    }
    const unsigned generation = generation_;
    if (wake_.wait_until(lock, next_, [&] { return ending_ || generation_ != generation; })) continue;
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
