#include "workers/catchable_timer.h"

#include "workers/catchable_thread.h"

namespace qfu {

CatchableTimer::CatchableTimer(std::chrono::milliseconds itvl, std::function<void()> func)
    : itvl_(itvl), func_(std::move(func)) {}

void CatchableTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finished_changed_.notify_all();
}

bool CatchableTimer::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void CatchableTimer::start() {
  // The operation's failures are the timer's own: none escapes run() to the thread's record.
  std::make_shared<CatchableThread>([self = shared_from_this()] { self->run(); })->start();
}

void CatchableTimer::run() {
  bool cancelled;
  {
    std::unique_lock lock(mutex_);
    cancelled = finished_changed_.wait_for(lock, itvl_, [this] { return finished_; });
  }
  if (!cancelled) run_guarded(func_);
  cancel();
}

}  // namespace qfu
