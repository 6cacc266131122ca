#pragma once
// The life of the network manager as its worker threads see it. Every worker holds this state
// (not the manager) and enters it before it touches the manager; the manager's destructor stops
// new entries and waits, without spinning, until the workers inside have left.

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
  void wait_until_empty() {
    std::unique_lock lock(mutex_);
    left_.wait(lock, [this] { return inside_ == 0; });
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
