#pragma once
// What a worker keeps of a failure that escaped its operation, and how it reports it to a host.

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "workers/worker_event.h"

namespace qfu {

// The fields that both worker kinds share: the attached host queue and the failure record.
class WorkerRecord {
 public:
  void attach_to_queue(std::shared_ptr<WorkerEventQueue> q);
  void detach_from_host();

  int exit_code() const;
  std::exception_ptr exception() const;
  std::string exc_traceback() const;

 protected:
  // Runs func; a failure that escapes it is kept and, when a host is attached, queued there.
  // Must be called from the worker's own thread.
  template <class F>
  void run_guarded(F&& func) {
    try {
      func();
    } catch (...) {
      record_current_failure();
    }
  }

 private:
  void record_current_failure();

  mutable std::mutex mutex_;
  std::shared_ptr<WorkerEventQueue> q_;
  int exit_code_ = 0;
  std::exception_ptr exception_;
  std::string exc_traceback_;
};

// The text of a failure as the user sees it.
std::string failure_text(const std::exception_ptr& failure);

}  // namespace qfu
