#pragma once
// A value that one thread replaces whole while others read it: a reader gets the old or the
// new value, never a mix. Empty (nullptr) until first set.

#include <memory>
#include <mutex>

namespace qfu {

template <class T>
class SharedValue {
 public:
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace qfu
