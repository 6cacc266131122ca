#pragma once
// The life of the background services as their worker threads see it. Every worker enters it
// before it does its work; stopping refuses new entries, and the owner can wait, without
// spinning, until the workers inside have left.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qfu {

class ServiceLife {
 public:
  bool enter() {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ++inside_;
    return true;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --inside_;
    }
    left_.notify_all();
  }
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }
  void begin_stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  bool wait_until_empty_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return left_.wait_for(lock, bound, [this] { return inside_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable left_;
  bool stopping_ = false;
  int inside_ = 0;
};

// Entry into a ServiceLife for one scope; false when the manager is going away.
class LifeTicket {
 public:
  explicit LifeTicket(ServiceLife& life) : life_(life), entered_(life.enter()) {}
  ~LifeTicket() {
    if (entered_) life_.leave();
  }
  LifeTicket(const LifeTicket&) = delete;
  LifeTicket& operator=(const LifeTicket&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  ServiceLife& life_;
  bool entered_;
};

}  // namespace qfu
