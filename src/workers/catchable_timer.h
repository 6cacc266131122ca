#pragma once
// A worker that runs one operation once, after a delay, unless it is cancelled first. The wait is
// on a condition variable, so a cancel ends it at once. Failures are kept and queued like those
// of a CatchableThread, on the timer itself. Made with std::make_shared: the running thread keeps
// its timer alive.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "workers/worker_failure.h"

namespace qfu {

class CatchableTimer : public WorkerRecord, public std::enable_shared_from_this<CatchableTimer> {
 public:
  CatchableTimer(std::chrono::milliseconds itvl, std::function<void()> func);

  std::chrono::milliseconds itvl() const { return itvl_; }
  // Sets `finished`: a timer still waiting ends without calling; a call already begun completes.
  void cancel();
  bool finished() const;
  // Runs the timer once on a CatchableThread of its own, which never holds the program open.
  // Fails (std::system_error) when no thread can be started; the operation then never runs.
  void start();

 private:
  void run();

  std::chrono::milliseconds itvl_;
  std::function<void()> func_;
  mutable std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
};

}  // namespace qfu
