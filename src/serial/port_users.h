#pragma once
// The in-use count and the closing flag that a port type keeps beside its device, under the
// port's own mutex: every call that uses the device counts itself in and out, and a close wakes
// the calls in progress, waits until none is in, and only then releases the device.

#include <condition_variable>
#include <mutex>

#include "platform/failure.h"

namespace qfu {

class PortUsers {
 public:
  // A call begins to use the device; fails with "serial port is not open" when there is none or
  // it is being closed. With the port's mutex held.
  void enter(bool holds_device) {
    if (!holds_device || closing_) throw Failure("serial port is not open");
    ++users_;
  }
  // The call has ended. With the port's mutex held.
  void leave() {
    if (--users_ == 0) idle_.notify_all();
  }
  bool closing() const { return closing_; }

  // The close of a port, with `lock` held on its mutex: wake() makes the calls in progress end,
  // release() gives the device back once none is in. A second close meanwhile returns when the
  // first has ended; a port that holds no device is left alone.
  template <class Wake, class Release>
  void close(std::unique_lock<std::mutex>& lock, bool holds_device, Wake wake, Release release) {
    if (closing_) {
      idle_.wait(lock, [&] { return !closing_; });
      return;
    }
    if (!holds_device) return;
    closing_ = true;
    wake();
    idle_.wait(lock, [&] { return users_ == 0; });
    release();
    closing_ = false;
    idle_.notify_all();
  }

 private:
  std::condition_variable idle_;
  bool closing_ = false;
  int users_ = 0;
};

}  // namespace qfu
