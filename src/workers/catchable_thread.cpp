#include "workers/catchable_thread.h"

#include <thread>

namespace qfu {

CatchableThread::CatchableThread(std::function<void()> func) : func_(std::move(func)) {}

bool CatchableThread::is_run() const {
  std::lock_guard lock(run_mutex_);
  return is_run_;
}

void CatchableThread::start() {
  // The program's one detach: every other thread is joined by its owner, or runs here, on a
  // CatchableThread (as CatchableTimer does). The thread holds the worker until it ends.
  std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void CatchableThread::wait_until_not_run() const {
  std::unique_lock lock(run_mutex_);
  run_changed_.wait(lock, [this] { return !is_run_; });
}

bool CatchableThread::wait_until_not_run_for(std::chrono::milliseconds bound) const {
  std::unique_lock lock(run_mutex_);
  return run_changed_.wait_for(lock, bound, [this] { return !is_run_; });
}

void CatchableThread::run() {
  {
    std::lock_guard lock(run_mutex_);
    is_run_ = true;
  }
  auto ended = [this] {
    {
      std::lock_guard lock(run_mutex_);
      is_run_ = false;
    }
    run_changed_.notify_all();
  };
  // is_run() turns false before the failure is recorded, as a waiter may already go on.
  bool failed = false;
  std::exception_ptr failure;
  try {
    func_();
  } catch (...) {
    failed = true;
    failure = std::current_exception();
  }
  ended();
  if (failed) run_guarded([&] { std::rethrow_exception(failure); });
}

}  // namespace qfu
