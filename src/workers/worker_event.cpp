#include "workers/worker_event.h"

namespace qfu {

void WorkerEventQueue::push(worker_event event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  ready_.notify_one();
}

std::optional<worker_event> WorkerEventQueue::pop() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return closed_ || !events_.empty(); });
  if (closed_) return std::nullopt;
  worker_event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void WorkerEventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t WorkerEventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace qfu
