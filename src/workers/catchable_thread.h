#pragma once
// A worker that runs one operation once, at once, on a background thread of its own, for a run
// that must outlive its starter (a window's command that returns while its worker goes on): the
// running thread keeps its worker alive, and nobody joins it. A worker that its owner can end and
// wait for is a std::jthread member instead. A failure that escapes the operation is kept on the
// worker and, when a host is attached, queued there. Made with std::make_shared.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "workers/worker_failure.h"

namespace qfu {

class CatchableThread : public WorkerRecord, public std::enable_shared_from_this<CatchableThread> {
 public:
  explicit CatchableThread(std::function<void()> func);

  // True exactly while the operation runs.
  bool is_run() const;
  // Runs the operation once on a new thread that nobody joins, which never holds the program open.
  // Fails (std::system_error) when no thread can be started; the operation then never runs.
  void start();

  // Returns once is_run() is false (at once when it already is); waits without spinning.
  void wait_until_not_run() const;
  // The same, bounded: false when the operation still runs after `bound`.
  bool wait_until_not_run_for(std::chrono::milliseconds bound) const;

 private:
  void run();

  std::function<void()> func_;
  mutable std::mutex run_mutex_;
  mutable std::condition_variable run_changed_;
  bool is_run_ = false;
};

}  // namespace qfu
