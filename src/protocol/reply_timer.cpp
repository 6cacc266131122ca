#include "protocol/reply_timer.h"

namespace qfu {

ReplyTimer::ReplyTimer(std::chrono::milliseconds tick) : ticker_([this, tick] { run(tick); }) {}

ReplyTimer::~ReplyTimer() { stop(); }

void ReplyTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ReplyTimer::run(std::chrono::milliseconds tick) {
  std::unique_lock lock(mutex_);
  auto next = std::chrono::steady_clock::now() + tick;
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    count_.fetch_add(1);
    next += tick;
  }
}

}  // namespace qfu
